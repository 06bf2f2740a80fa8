// Avalanche correlation function and the moments of the distance.
#include "HysteresisFiles/CorrelationFunctionAction.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "HysteresisFiles/CheckSpanningAction.h"
#include "HysteresisFiles/HysteresisSimulation.h"

namespace rfim {

CorrelationFunctionAction::CorrelationFunctionMoments::CorrelationFunctionMoments(
    const CorrelationFunctionAction* owner_)
    : XYData("CorrelMoments"), owner(owner_)
{
}

int CorrelationFunctionAction::CorrelationFunctionMoments::GetNumPoints() const
{
    return owner->numMoments;
}

double CorrelationFunctionAction::CorrelationFunctionMoments::GetY(int i) const
{
    return owner->moments[i] / owner->numSpins;
}

CorrelationFunctionAction::CorrelationFunctionAction(const CheckSpanningAction* check_,
                                                     int maxMoment, int maxDistance_)
    : XYData("Correl"),
      momentsData(std::make_unique<CorrelationFunctionMoments>(this)),
      maxDistance(maxDistance_),
      correlation(maxDistance_),
      avalancheCorrelation(maxDistance_),
      binWidth(maxDistance_),
      check(check_),
      numMoments(maxMoment + 1),
      moments(numMoments, 0.0),
      avalancheMoments(numMoments, 0.0)
{
}

// Every bin written lies at or below the largest distance met: lastUsedBin for
// the accumulated counts, the bin widths computed for it, and the avalanche
// in progress, if any (a spanning avalanche clears its bins, a non-spanning one
// moves them into correlation up to lastUsedBin).
std::size_t CorrelationFunctionAction::BinsWritten() const
{
    return static_cast<std::size_t>(
               std::max({lastUsedBin, binWidthsDoneTo, avalancheLargestDistance, 0})) +
           1;
}

void CorrelationFunctionAction::SetUpAction()
{
    const std::size_t written = BinsWritten();
    correlation.ClearFirst(written);
    binWidth.ClearFirst(written);
    avalancheCorrelation.ClearFirst(written);
    std::fill(moments.begin(), moments.end(), 0.0);
    std::fill(avalancheMoments.begin(), avalancheMoments.end(), 0.0);
    length = simulation->L;
    numSpins = simulation->N;
    if (simulation->D != dimension) {
        dimension = simulation->D;
        firstFlip.assign(dimension, 0);
    }
    binWidthsDoneTo = 0;
    lastUsedBin = 0;
    avalancheLargestDistance = 0;
    newAvalanche = true;
}

void CorrelationFunctionAction::flip(const int* coords)
{
    if (newAvalanche) {
        newAvalanche = false;
        std::copy(coords, coords + dimension, firstFlip.begin());
        return;
    }
    // Coordinates above the empty row below the avalanche are shifted down by
    // L, which makes the projection on every non-spanning axis one unbroken
    // interval: differences are then correct across the periodic boundary.
    // The spanning action must have seen this flip already.
    double s = 0.0;
    for (int i = 0; i < dimension; ++i) {
        const int e = check->EmptyRow(i);
        const int c = coords[i] > e ? coords[i] - length : coords[i];
        const int f = firstFlip[i] > e ? firstFlip[i] - length : firstFlip[i];
        const double delta = f - c;
        s += delta * delta;
    }
    const int d = static_cast<int>(std::sqrt(s) + 0.5);
    if (d < maxDistance) {
        avalancheLargestDistance = std::max(avalancheLargestDistance, d);
        avalancheCorrelation[d] += 1;
    }
    double power = 1.0;
    for (int k = 0; k < numMoments; ++k) {
        avalancheMoments[k] += power;
        power *= d;
    }
}

void CorrelationFunctionAction::endAvalanche(double)
{
    if (check->IsSpanning()) {
        std::fill(avalancheCorrelation.data() + 1,
                  avalancheCorrelation.data() + avalancheLargestDistance + 1, 0.0);
        std::fill(avalancheMoments.begin(), avalancheMoments.end(), 0.0);
    } else {
        for (int d = 1; d <= avalancheLargestDistance; ++d) {
            correlation[d] += avalancheCorrelation[d];
            avalancheCorrelation[d] = 0;
        }
        for (int k = 0; k < numMoments; ++k) {
            moments[k] += avalancheMoments[k];
            avalancheMoments[k] = 0;
        }
        lastUsedBin = std::max(lastUsedBin, avalancheLargestDistance);
    }
    avalancheLargestDistance = 0;
    newAvalanche = true;
}

double CorrelationFunctionAction::GetCorrelationFunction(int distance) const
{
    // The text of an assertion is part of its message.
    // clang-format off
    assert(distance<=lastUsedBin);
    // clang-format on
    if (binWidthsDoneTo < lastUsedBin)
        UpdateBinWidths();
    return correlation[distance] / binWidth[distance] / numSpins;
}

void CorrelationFunctionAction::UpdateBinWidths() const
{
    binWidth.ClearFirst(static_cast<std::size_t>(binWidthsDoneTo) + 1);
    CountBinWidths(dimension, lastUsedBin, binWidth.data());
    binWidthsDoneTo = lastUsedBin;
}

namespace {

// Largest r with r * r <= n.
std::int64_t IntSqrt(std::int64_t n)
{
    std::int64_t r = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n)));
    while (r * r > n)
        --r;
    while ((r + 1) * (r + 1) <= n)
        ++r;
    return r;
}

}  // namespace

// Counting instead of enumerating the ball: with S = radius^2, let c[s] be the
// number of vectors of Z^(D-1) of squared length s and P its running sum. The
// vectors of Z^D of squared length at most t number A(t) = sum over |i| <=
// sqrt(t) of P[t - i^2]. A squared length s rounds to d exactly when
// d^2 - d < s <= d^2 + d (the bin edges (d +- 1/2)^2 are never integers), so bin
// d holds A(min(d^2 + d, S)) - A(d^2 - d) vectors. For D = 1 and 2 A has a
// closed form or a single sum; from D = 3 on, c is built by pairs of squares and
// then one dimension at a time, in place. Time O(S) for D = 3 and O(S^(3/2))
// per further dimension, memory one array of S + 1 counts, instead of the
// O(radius^D) of visiting every vector.
void CorrelationFunctionAction::CountBinWidths(int D, int radius, std::int64_t* width)
{
    const std::int64_t S = std::int64_t(radius) * radius;
    std::vector<std::int64_t> prefix;  // P, for D >= 3
    if (D >= 3) {
        std::vector<std::int64_t>& count = prefix;
        count.assign(S + 1, 0);
        for (std::int64_t i = 0; i * i <= S; ++i)
            for (std::int64_t j = 0; i * i + j * j <= S; ++j)
                count[i * i + j * j] += (i ? 2 : 1) * (j ? 2 : 1);
        for (int dim = 3; dim < D; ++dim) {
            // Descending, so that count[s - i^2] still holds the old value.
            for (std::int64_t s = S; s >= 0; --s) {
                std::int64_t total = count[s];
                for (std::int64_t i = 1; i * i <= s; ++i)
                    total += 2 * count[s - i * i];
                count[s] = total;
            }
        }
        for (std::int64_t s = 1; s <= S; ++s)
            prefix[s] += prefix[s - 1];
    }
    auto ball = [&](std::int64_t t) -> std::int64_t {  // A(t)
        if (t < 0)
            return 0;
        if (D == 1)
            return 2 * IntSqrt(t) + 1;
        std::int64_t total = 0;
        for (std::int64_t i = -IntSqrt(t); i * i <= t; ++i)
            total += D == 2 ? 2 * IntSqrt(t - i * i) + 1 : prefix[t - i * i];
        return total;
    };
    width[0] = 1;
    for (std::int64_t d = 1; d <= radius; ++d)
        width[d] = ball(std::min(d * d + d, S)) - ball(d * d - d);
}

}  // namespace rfim
