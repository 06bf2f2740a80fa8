// SizeDistributionMomentsAction: per spanning class, the sums of the powers
// 0..maxMoment of the avalanche sizes. The action itself is the series
// "Aval_moments": the moments of the non-spanning avalanche sizes.
#pragma once

#include <memory>
#include <vector>

#include "HysteresisFiles/SpinFlipAction.h"
#include "HysteresisFiles/XYData.h"

namespace rfim {

class CheckSpanningAction;
class SizeDistributionAction;

class SizeDistributionMomentsAction : public SpinFlipAction, public XYData {
public:
    static constexpr int MAX_CLASSES = 65;

    // Power sums of one spanning class: "FiniteMoments", "Infinite%dDMoments".
    class InfiniteNDMomentData : public XYData {
    public:
        InfiniteNDMomentData(const char* name, const SizeDistributionMomentsAction* owner,
                             int dSpanning);
        int GetNumPoints() const override;
        double GetX(int k) const override { return k; }
        double GetY(int k) const override;

    private:
        const SizeDistributionMomentsAction* owner;
        int dSpanning;
    };

    // Power sums of all spanning avalanches together: "AllSpanningMoments".
    class AllSpanningMomentData : public XYData {
    public:
        explicit AllSpanningMomentData(const SizeDistributionMomentsAction* owner);
        int GetNumPoints() const override;
        double GetX(int k) const override { return k; }
        double GetY(int k) const override;

    private:
        const SizeDistributionMomentsAction* owner;
    };

    SizeDistributionMomentsAction(const SizeDistributionAction* sizeDistribution,
                                  const CheckSpanningAction* check, int maxMoment);
    virtual ~SizeDistributionMomentsAction() = default;

    void flip(const int*) override {}
    void endAvalanche(double H) override;
    void SetUpAction() override;

    XYData* GetMomentData(int dSpanning) { return momentData[dSpanning].get(); }
    XYData* GetAllSpanningData() { return allSpanningData.get(); }

    // Mean of size^(i+1) over the non-spanning avalanches, i = 0..maxMoment-1.
    int GetNumPoints() const override { return numMoments - 1; }
    double GetX(int i) const override { return i + 1; }
    double GetY(int i) const override;

private:
    double Sum(int d, int k) const { return sums[static_cast<size_t>(d) * numMoments + k]; }

    std::vector<std::unique_ptr<InfiniteNDMomentData>> momentData;
    std::unique_ptr<AllSpanningMomentData> allSpanningData;
    std::vector<double> sums;  // (D + 1) rows of numMoments power sums
    int dimension = -1;        // no sums yet: the first set-up allocates them
    long long numSpins = 0;
    long long currentSize = 0;
    int numMoments;
    const SizeDistributionAction* sizeDistribution;
    const CheckSpanningAction* check;
};

}  // namespace rfim
