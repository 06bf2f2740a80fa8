// Spanning detection from the projections of an avalanche on the lattice axes.
#include "HysteresisFiles/CheckSpanningAction.h"

#include "HysteresisFiles/HysteresisSimulation.h"

namespace rfim {

void CheckSpanningAction::SetUpAction()
{
    numSpanning = 0;
    length = simulation->L;
    spanning = false;
    if (simulation->D != dimension) {
        dimension = simulation->D;
        lowerEmptyRow.assign(dimension, 0);
        upperEmptyRow.assign(dimension, 0);
        spanningInDimension.assign(dimension, false);
        extent.assign(dimension, 0);
    }
    newAvalanche = true;
}

void CheckSpanningAction::flip(const int* coords)
{
    if (newAvalanche) {
        spanning = false;
        newAvalanche = false;
        for (int i = 0; i < dimension; ++i) {
            lowerEmptyRow[i] = coords[i] - 1 < 0 ? length - 1 : coords[i] - 1;
            upperEmptyRow[i] = coords[i] + 1 >= length ? 0 : coords[i] + 1;
            extent[i] = 1;
            spanningInDimension[i] = false;
        }
        return;
    }
    // Every later flip neighbours an earlier one, so each projection grows by
    // at most one row at either end.
    const int D = simulation->D;
    for (int i = 0; i < D; ++i) {
        if (spanningInDimension[i])
            continue;
        const int c = coords[i];
        if (c == lowerEmptyRow[i]) {
            ++extent[i];
            if (upperEmptyRow[i] == lowerEmptyRow[i]) {  // the last empty row filled
                spanningInDimension[i] = true;
                spanning = true;
            }
            if (--lowerEmptyRow[i] < 0)
                lowerEmptyRow[i] = length - 1;
        } else if (c == upperEmptyRow[i]) {
            ++extent[i];
            if (++upperEmptyRow[i] >= length)
                upperEmptyRow[i] = 0;
        }
    }
}

void CheckSpanningAction::endAvalanche(double)
{
    if (spanning)
        ++numSpanning;
    newAvalanche = true;
}

int CheckSpanningAction::DimensionsSpanning() const
{
    int count = 0;
    for (int i = 0; i < dimension; ++i)
        count += spanningInDimension[i];
    return count;
}

}  // namespace rfim
