// CorrelationFunctionAction: how far the spins of an avalanche lie from its
// first spin. Distances of non-spanning avalanches are histogrammed in bins of
// rounded Euclidean distance and normalised by the number of lattice vectors
// per bin and by N: the series "Correl". Its moments are "CorrelMoments".
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "HysteresisFiles/SpinFlipAction.h"
#include "HysteresisFiles/XYData.h"
#include "HysteresisFiles/ZeroedTable.h"

namespace rfim {

class CheckSpanningAction;

class CorrelationFunctionAction : public SpinFlipAction, public XYData {
public:
    // "CorrelMoments": sums of distance^k per spin.
    class CorrelationFunctionMoments : public XYData {
    public:
        explicit CorrelationFunctionMoments(const CorrelationFunctionAction* owner);
        int GetNumPoints() const override;
        double GetX(int i) const override { return i; }
        double GetY(int i) const override;

    private:
        const CorrelationFunctionAction* owner;
    };

    CorrelationFunctionAction(const CheckSpanningAction* check, int maxMoment, int maxDistance);
    virtual ~CorrelationFunctionAction() = default;

    void flip(const int* coords) override;
    void endAvalanche(double H) override;
    void SetUpAction() override;

    // Pairs at rounded distance d per lattice vector of that length and per spin.
    double GetCorrelationFunction(int distance) const;
    int GetLargestDistance() const { return lastUsedBin; }
    std::int64_t GetBinWidth(int i) const { return binWidth[i]; }
    XYData* GetMomentsData() { return momentsData.get(); }

    // Distances 1 .. lastUsedBin-1: the largest bin reached is incomplete.
    int GetNumPoints() const override { return lastUsedBin > 1 ? lastUsedBin - 1 : 0; }
    double GetX(int i) const override { return i + 1; }
    double GetY(int i) const override { return GetCorrelationFunction(i + 1); }

    // binWidth[d] for d = 0..radius: the number of vectors v of Z^D with
    // |v| <= radius whose length rounds half up to d.
    static void CountBinWidths(int D, int radius, std::int64_t* binWidth);

private:
    void UpdateBinWidths() const;

    std::unique_ptr<CorrelationFunctionMoments> momentsData;
    int maxDistance;
    // The distance tables have maxDistance bins, of which a lattice reaches
    // only the first few (about sqrt(D) L): only those are ever touched, and
    // set-up clears only those (BinsWritten).
    ZeroedTable<double> correlation;
    ZeroedTable<double> avalancheCorrelation;
    std::vector<int> firstFlip;
    // Lattice vectors per distance bin; counts reach beyond 2^31 in high
    // dimensions, hence 64 bits.
    mutable ZeroedTable<std::int64_t> binWidth;
    // How many leading bins of the three tables may hold something other than zero.
    std::size_t BinsWritten() const;
    int dimension = -1;  // no firstFlip yet: the first set-up allocates it
    int length = 0;
    long long numSpins = 0;
    int lastUsedBin = 0;
    mutable int binWidthsDoneTo = 0;
    const CheckSpanningAction* check;
    bool newAvalanche = true;
    int avalancheLargestDistance = 0;
    int numMoments;
    std::vector<double> moments;
    std::vector<double> avalancheMoments;
};

}  // namespace rfim
