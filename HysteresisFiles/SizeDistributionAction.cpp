// Logarithmically binned avalanche size distribution per spanning class.
#include "HysteresisFiles/SizeDistributionAction.h"

#include <cassert>
#include <cmath>
#include <string>

#include "HysteresisFiles/CheckSpanningAction.h"
#include "HysteresisFiles/HysteresisSimulation.h"
#include "common/Fatal.h"

namespace rfim {

namespace {

// Class 0 gives "FiniteSize", class 2 gives "Infinite2DSize".
std::string ClassName(int d)
{
    return d == 0 ? "FiniteSize" : "Infinite" + std::to_string(d) + "DSize";
}

}  // namespace

SizeDistributionAction::InfiniteNDSizeData::InfiniteNDSizeData(const char* name,
                                                               const SizeDistributionAction* owner_,
                                                               int dSpanning_)
    : XYData(name), owner(owner_), dSpanning(dSpanning_)
{
}

// Counts the non-empty bins up to the last one this class has used. A class without avalanches
// still gives one point, since its last bin stays 0.
int SizeDistributionAction::InfiniteNDSizeData::GetNumPoints() const
{
    return owner->GetLastBin(dSpanning) + 1;
}

double SizeDistributionAction::InfiniteNDSizeData::GetX(int i) const
{
    return owner->GetAvalancheSize(i);
}

double SizeDistributionAction::InfiniteNDSizeData::GetY(int i) const
{
    return owner->GetAvalancheCount(i, dSpanning);
}

SizeDistributionAction::SizeDistributionAction(const CheckSpanningAction* check_, double binFactor_)
    : XYData("Aval_histo"),
      binFactor(binFactor_),
      logBinFactor(std::log(binFactor_)),
      invLogBinFactor(1.0 / std::log(binFactor_)),
      check(check_)
{
    for (int d = 0; d < MAX_CLASSES; ++d)
        sizeData.push_back(std::make_unique<InfiniteNDSizeData>(ClassName(d).c_str(), this, d));
}

void SizeDistributionAction::CalculateBinWidths()
{
    // Bin k holds the sizes u(k-1) < s <= u(k), u(k) = floor(factor^(k+1) - 1e-10),
    // so an exact power of the factor starts the next bin.
    // The last edge lies beyond N, and sums of edges pass 2^31 from N near
    // 2^30 on: edges, widths and sums are 64-bit.
    numNonEmptyBins = 0;
    std::int64_t below = 0;  // u(k-1), with u(-1) = 0
    for (int k = 0; k < numBins; ++k) {
        // With factor 2, bin 0 ends at 1 and bin 1 at 3: bin 1 has width 2 and centre (1 + 3 + 1)
        // / 2 = 2.5, the mean of sizes 2 and 3. With factor 1.1, bins 0 and 1 both end at 1, so
        // bin 1 has width 0 and is left out of nonEmptyBins.
        const auto upper = static_cast<std::int64_t>(std::exp(logBinFactor * (k + 1)) - 1e-10);
        binWidth[k] = upper - below;
        binCenter[k] = static_cast<double>(below + upper + 1) * 0.5;
        if (binWidth[k] != 0)
            nonEmptyBins[numNonEmptyBins++] = k;
        below = upper;
    }
}

void SizeDistributionAction::SetUpAction()
{
    totalFlipped = 0;
    currentSize = 0;
    const long long N = simulation->N;
    const int D = simulation->D;
    if (N != numSpins || D != dimension) {
        numSpins = N;
        dimension = D;
        // Enough bins for one avalanche of all N spins.
        numBins = static_cast<int>(std::log(double(N)) * invLogBinFactor) + 1;
        nonEmptyBins.assign(numBins, 0);
        binWidth.assign(numBins, 0);
        binCenter.assign(numBins, 0.0);
        CalculateBinWidths();
        lastBin.assign(D + 1, 0);
        histogram.assign(static_cast<size_t>(D + 1) * numBins, 0);
    }
    std::fill(lastBin.begin(), lastBin.end(), 0);
    std::fill(histogram.begin(), histogram.end(), 0);
    newAvalanche = true;
}

void SizeDistributionAction::flip(const int*)
{
    // The size is reset at the first flip of the next avalanche, not at the end of the last.
    if (newAvalanche) {
        currentSize = 0;
        newAvalanche = false;
    }
    ++currentSize;
    ++totalFlipped;
}

void SizeDistributionAction::endAvalanche(double)
{
    newAvalanche = true;
    const int dSpanning = check->IsSpanning() ? check->DimensionsSpanning() : 0;
    const int k = static_cast<int>(std::log(double(currentSize)) * invLogBinFactor);
    if (k >= numBins) {
        Warn("SizeDistributionAction: Avalanche too large for avalanche size distribution.\n");
        return;
    }
    if (k > lastBin[dSpanning])
        lastBin[dSpanning] = k;
    ++histogram[static_cast<size_t>(dSpanning) * numBins + k];
}

int SizeDistributionAction::GetLastBin(int dSpanning) const
{
    for (int i = 0; i < numNonEmptyBins; ++i)
        if (nonEmptyBins[i] == lastBin[dSpanning])
            return i;
    EndAbnormally(stderr, nullptr);  // counts only ever land in bins of non-zero width
}

double SizeDistributionAction::GetAvalancheSize(int binNum) const
{
    return binCenter[nonEmptyBins[binNum]];
}

double SizeDistributionAction::GetAvalancheCount(int binNum, int dSpanning) const
{
    // The text of an assertion is part of its message.
    // clang-format off
    assert(binNum<=GetLastBin(dSpanning));
    // clang-format on
    const int b = nonEmptyBins[binNum];
    // Avalanches per unit of size and per flipped spin: 6 avalanches in a bin of width 2 after 300
    // flips give 0.01. All classes share the same total, so their values can be added. Before any
    // flip the result is NaN.
    return double(histogram[static_cast<size_t>(dSpanning) * numBins + b]) / binWidth[b] /
           totalFlipped;
}

// Writes only class 0, the avalanches that do not span.
std::ostream& operator<<(std::ostream& out, const SizeDistributionAction& action)
{
    for (int i = 0; i <= action.GetLastBin(0); ++i)
        out << action.GetAvalancheSize(i) << ' ' << action.GetAvalancheCount(i, 0) << '\n';
    return out;
}

}  // namespace rfim
