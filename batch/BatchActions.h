// The batch programs' measurements: the actions every run registers, in
// order, and the series the programs write.
#pragma once

#include <memory>
#include <vector>

#include "HysteresisFiles/AvalancheDynamicsAction.h"
#include "HysteresisFiles/CheckSpanningAction.h"
#include "HysteresisFiles/CorrelationFunctionAction.h"
#include "HysteresisFiles/MofHRealAction.h"
#include "HysteresisFiles/SizeDistributionAction.h"
#include "HysteresisFiles/SizeDistributionMomentsAction.h"

namespace rfim {

class XYData;

// The measurements, created and registered in this order: spanning, M(H)
// (rfonce and rfmean only), size distribution, moments, correlation function;
// and the series they write, in the programs' order. DYNAMICS (rfdynamics)
// registers the spanning test and the avalanche dynamics of a lattice of side
// L alone, and writes the dynamics' series.
class BatchActions {
public:
    enum Kind { ONE_RUN, MOMENTS_ONLY, DYNAMICS };
    BatchActions(Kind kind, int D, int L = 0);
    BatchActions(const BatchActions&) = delete;
    BatchActions& operator=(const BatchActions&) = delete;

    std::vector<rfim::SpinFlipAction*> actions;
    std::vector<rfim::XYData*> series;

private:
    rfim::CheckSpanningAction check;
    std::unique_ptr<rfim::MofHRealAction> mofh;
    rfim::SizeDistributionAction sizes;
    rfim::SizeDistributionMomentsAction moments;
    rfim::CorrelationFunctionAction correl;
    std::unique_ptr<rfim::AvalancheDynamicsAction> dynamics;
};

}  // namespace rfim
