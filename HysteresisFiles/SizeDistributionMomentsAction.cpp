// Power sums of avalanche sizes per spanning class.
#include "HysteresisFiles/SizeDistributionMomentsAction.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "HysteresisFiles/CheckSpanningAction.h"
#include "HysteresisFiles/HysteresisSimulation.h"
#include "HysteresisFiles/SizeDistributionAction.h"

namespace rfim {

namespace {

std::string ClassName(int d)
{
    return d == 0 ? "FiniteMoments" : "Infinite" + std::to_string(d) + "DMoments";
}

}  // namespace

SizeDistributionMomentsAction::InfiniteNDMomentData::InfiniteNDMomentData(
    const char* name, const SizeDistributionMomentsAction* owner_, int dSpanning_)
    : XYData(name), owner(owner_), dSpanning(dSpanning_)
{
}

int SizeDistributionMomentsAction::InfiniteNDMomentData::GetNumPoints() const
{
    return owner->numMoments;
}

// The divisor for class 0 counts the flips of all avalanches, spanning ones included, so the k = 1
// value is the share of flipped spins that went in non-spanning avalanches.
double SizeDistributionMomentsAction::InfiniteNDMomentData::GetY(int k) const
{
    // Non-spanning sums per flipped spin; spanning ones per N^k, the scale of
    // an avalanche that fills the lattice.
    if (dSpanning == 0)
        return owner->Sum(0, k) / owner->sizeDistribution->GetTotalFlipped();
    // With N = 100, one spanning avalanche of size 50 gives 2500 / 10000 = 0.25 at k = 2; at k = 0
    // the divisor is 1 and the plain count remains.
    return owner->Sum(dSpanning, k) / std::pow(double(owner->numSpins), double(k));
}

SizeDistributionMomentsAction::AllSpanningMomentData::AllSpanningMomentData(
    const SizeDistributionMomentsAction* owner_)
    : XYData("AllSpanningMoments"), owner(owner_)
{
}

int SizeDistributionMomentsAction::AllSpanningMomentData::GetNumPoints() const
{
    return owner->numMoments;
}

double SizeDistributionMomentsAction::AllSpanningMomentData::GetY(int k) const
{
    double total = 0.0;
    // Row 0 holds the non-spanning avalanches and is left out.
    for (int d = 1; d <= owner->dimension; ++d)
        total += owner->Sum(d, k);
    return total / std::pow(double(owner->numSpins), double(k));
}

SizeDistributionMomentsAction::SizeDistributionMomentsAction(
    const SizeDistributionAction* sizeDistribution_, const CheckSpanningAction* check_,
    int maxMoment)
    : XYData("Aval_moments"),
      allSpanningData(std::make_unique<AllSpanningMomentData>(this)),
      numMoments(maxMoment + 1),
      sizeDistribution(sizeDistribution_),
      check(check_)
{
    // Series exist for every class up front, but sums has rows only for 0..D: read no series above
    // the current dimension.
    for (int d = 0; d < MAX_CLASSES; ++d)
        momentData.push_back(std::make_unique<InfiniteNDMomentData>(ClassName(d).c_str(), this, d));
}

void SizeDistributionMomentsAction::SetUpAction()
{
    numSpins = simulation->N;
    // Only D changes the table's shape, as numMoments is fixed at construction.
    if (simulation->D != dimension) {
        dimension = simulation->D;
        sums.assign(static_cast<size_t>(dimension + 1) * numMoments, 0.0);
    }
    std::fill(sums.begin(), sums.end(), 0.0);
}

void SizeDistributionMomentsAction::endAvalanche(double)
{
    // The size stays readable after the distribution's own endAvalanche, which leaves it until the
    // next flip, so either action may end the avalanche first.
    currentSize = sizeDistribution->GetCurrentSize();
    const int d = check->IsSpanning() ? check->DimensionsSpanning() : 0;
    double* row = &sums[static_cast<size_t>(d) * numMoments];
    double x = 1.0;
    // A size of 3 with four moments adds 1, 3, 9 and 27; row[0] thus counts avalanches.
    for (int k = 0; k < numMoments; ++k) {
        row[k] += x;
        x *= double(currentSize);
    }
}

// Sizes 2 and 4 give sums 2, 6, 20, hence means 3 and 10; with no non-spanning avalanche this is
// 0/0, a NaN.
double SizeDistributionMomentsAction::GetY(int i) const { return Sum(0, i + 1) / Sum(0, 0); }

}  // namespace rfim
