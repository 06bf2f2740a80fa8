// CheckSpanningAction: follows the projection of the avalanche in progress onto
// every lattice axis and decides whether, and in how many directions, it spans
// the periodic lattice. Other actions query it in their own endAvalanche.
#pragma once

#include <vector>

#include "HysteresisFiles/SpinFlipAction.h"

namespace rfim {

class CheckSpanningAction : public SpinFlipAction {
public:
    CheckSpanningAction() = default;
    virtual ~CheckSpanningAction() = default;

    void flip(const int* coords) override;
    void endAvalanche(double H) override;
    void SetUpAction() override;

    // These describe the avalanche just ended (valid until the next first flip).
    bool IsSpanning() const { return spanning; }
    int DimensionsSpanning() const;
    int NumSpanning() const { return numSpanning; }
    int SpatialExtent(int d) const { return extent[d]; }
    // The empty row just below the avalanche's projection on axis d; during an
    // avalanche it tells where the periodic coordinates of that axis wrap.
    int EmptyRow(int d) const { return lowerEmptyRow[d]; }

private:
    bool spanning = false;
    // Per axis, the projection of a non-spanning avalanche is the cyclic
    // interval lowerEmptyRow+1 .. upperEmptyRow-1 (mod L) of extent rows.
    std::vector<int> lowerEmptyRow;
    std::vector<int> upperEmptyRow;
    std::vector<bool> spanningInDimension;
    std::vector<int> extent;
    int dimension = -1;  // no arrays yet: the first set-up allocates them
    int length = 0;
    int numSpanning = 0;
    bool newAvalanche = true;
};

}  // namespace rfim
