// BruteForceHysteresisSimulation: the reference engine. Before every avalanche
// it scans the whole lattice for the spin that the smallest change of H makes
// unstable.
#pragma once

#include "HysteresisFiles/StoredFieldHysteresisSimulation.h"

namespace rfim {

class BruteForceHysteresisSimulation : public StoredFieldHysteresisSimulation {
public:
    BruteForceHysteresisSimulation(double R, int D, int L, int seed);

    bool operator()(const int* coords) const override;

    // The next trigger in direction dir, or -1 when every spin already points
    // along dir; sets H when it finds one.
    int FindNext(DIR dir) override;
};

}  // namespace rfim
