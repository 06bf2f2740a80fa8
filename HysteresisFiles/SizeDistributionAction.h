// SizeDistributionAction: avalanche counts in logarithmic size bins, one
// histogram per spanning class (0 = non-spanning, d = spans d directions).
// The action itself is the series "Aval_histo" of non-spanning avalanches.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "HysteresisFiles/SpinFlipAction.h"
#include "HysteresisFiles/XYData.h"

namespace rfim {

class CheckSpanningAction;

class SizeDistributionAction : public SpinFlipAction, public XYData {
public:
    static constexpr int MAX_CLASSES = 65;  // spanning classes 0..64

    // Histogram of one spanning class: "FiniteSize", "Infinite%dDSize".
    class InfiniteNDSizeData : public XYData {
    public:
        InfiniteNDSizeData(const char* name, const SizeDistributionAction* owner, int dSpanning);
        int GetNumPoints() const override;
        double GetX(int i) const override;
        double GetY(int i) const override;

    private:
        const SizeDistributionAction* owner;
        int dSpanning;
    };

    // binFactor (> 1) is the ratio of successive bin edges.
    SizeDistributionAction(const CheckSpanningAction* check, double binFactor);
    virtual ~SizeDistributionAction() = default;

    void flip(const int* coords) override;
    void endAvalanche(double H) override;
    void SetUpAction() override;

    // Number of the last bin that received an avalanche of the class, counted
    // among the bins of non-zero width from 0.
    int GetLastBin(int dSpanning) const;
    // Centre of the binNum-th non-empty bin.
    double GetAvalancheSize(int binNum) const;
    // Avalanches of the class in that bin, per unit size and per flipped spin.
    double GetAvalancheCount(int binNum, int dSpanning) const;
    long long GetCurrentSize() const { return currentSize; }
    long long GetTotalFlipped() const { return totalFlipped; }
    XYData* GetSizeData(int dSpanning) { return sizeData[dSpanning].get(); }

    int GetNumPoints() const override { return GetLastBin(0) + 1; }
    double GetX(int i) const override { return GetAvalancheSize(i); }
    double GetY(int i) const override { return GetAvalancheCount(i, 0); }

private:
    void CalculateBinWidths();

    std::vector<std::unique_ptr<InfiniteNDSizeData>> sizeData;
    std::vector<int> lastBin;  // per class, the largest bin index used (0 if none)
    int numBins = 0;
    // Sizes and counts pass 2^31 on the bits engine's largest lattices.
    long long currentSize = 0;
    long long totalFlipped = 0;
    std::vector<long long> histogram;  // (D + 1) rows of numBins counts
    double binFactor;
    double logBinFactor;
    double invLogBinFactor;
    const CheckSpanningAction* check;
    std::vector<int> nonEmptyBins;  // indices of the bins of non-zero width
    int numNonEmptyBins = 0;
    std::vector<std::int64_t> binWidth;  // integer sizes per bin
    std::vector<double> binCenter;
    bool newAvalanche = true;
    int dimension = 0;
    long long numSpins = 0;  // 0: no tables yet, so the first set-up allocates them
};

// Writes the "Aval_histo" points, "size count" per line, in the stream's format.
std::ostream& operator<<(std::ostream& out, const SizeDistributionAction& action);

}  // namespace rfim
