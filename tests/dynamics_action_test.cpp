// The avalanche dynamics: hand-made pulses with known statistics, and a real
// sweep measured against the flips recorded one by one.
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HysteresisFiles/AvalancheDynamicsAction.h"
#include "HysteresisFiles/CheckSpanningAction.h"
#include "HysteresisFiles/SortedListHysteresisSimulation.h"
#include "TestSupport.h"

using namespace rfim;

namespace {

constexpr int G = AvalancheDynamicsAction::SHAPE_POINTS;

// Plays avalanches given as flips per time step, on a line of L sites (D = 1)
// that none of them spans, or across the whole line for a spanning one.
class PulseEngine : public HysteresisSimulation {
public:
    explicit PulseEngine(int L) : HysteresisSimulation(1.0, 1, L) {}
    void FlipNext() override {}
    bool operator()(const int*) const override { return false; }

    void Avalanche(const std::vector<int>& pulse)
    {
        int site = 0;
        for (size_t t = 0; t < pulse.size(); ++t) {
            shells = static_cast<int>(t);
            for (int k = 0; k < pulse[t]; ++k, ++site) {
                M += 2;
                NotifyFlip(&site);
            }
        }
        shells = static_cast<int>(pulse.size());
        NotifyEndAvalanche();
    }
};

// The series of the action by name.
std::map<std::string, const XYData*> ByName(const AvalancheDynamicsAction& action)
{
    std::map<std::string, const XYData*> series;
    for (const XYData* x : action.Series())
        series[x->GetName()] = x;
    return series;
}

// The mean of a pulse over cell j of `cells` equal parts of its duration, by
// sampling it at the midpoints of intervals of 1 / cells of a step: every
// boundary of steps and of cells falls on that grid, so the sampling is exact.
double CellMean(const std::vector<int>& pulse, int j, int cells)
{
    const int T = static_cast<int>(pulse.size());
    double sum = 0.0;
    for (int m = j * T; m < (j + 1) * T; ++m)
        sum += pulse[m / cells];
    return sum / T;
}

}  // namespace

TEST(AvalancheDynamics, HandMadePulses)
{
    PulseEngine engine(1000);
    CheckSpanningAction check;
    AvalancheDynamicsAction dynamics(&check, engine.N);
    engine.AddAction(check);
    engine.AddAction(dynamics);
    // Durations 1, 3, 3 and 7 (sizes 1, 4, 6, 12); a step of no flips inside
    // the last one (a step of sites queued twice) still counts.
    const std::vector<std::vector<int>> pulses = {{1}, {1, 2, 1}, {2, 3, 1}, {1, 2, 3, 0, 3, 2, 1}};
    for (const auto& p : pulses)
        engine.Avalanche(p);
    auto series = ByName(dynamics);

    // Durations 1, 3, 3, 7: bins {1}, {3}, {7} of the quarter-octave bins.
    const XYData& histo = *series["DurationHisto"];
    std::map<double, double> counts;
    for (int i = 0; i < histo.GetNumPoints(); ++i)
        counts[histo.GetX(i)] = histo.GetY(i) * 1000;
    EXPECT_DOUBLE_EQ(counts[1], 1);
    EXPECT_DOUBLE_EQ(counts[2], 0);
    EXPECT_DOUBLE_EQ(counts[3], 2);
    EXPECT_DOUBLE_EQ(counts[7], 1);
    EXPECT_EQ(histo.GetX(histo.GetNumPoints() - 1), 7);

    // <S>(T) stops at the first empty duration bin (T = 2).
    const XYData& sizeOfT = *series["SizeGivenDuration"];
    ASSERT_EQ(sizeOfT.GetNumPoints(), 1);
    EXPECT_EQ(sizeOfT.GetY(0), 1);

    // Shape bins of durations 3 and 6..7 (half octaves: 1, 2, 3, 4, 6, 8, ...).
    const XYData& three = *series["PulseShapeT3"];
    ASSERT_EQ(three.GetNumPoints(), G);
    for (int j = 0; j < G; ++j) {
        EXPECT_DOUBLE_EQ(three.GetX(j), (j + 0.5) / G);
        EXPECT_NEAR(three.GetY(j), (CellMean(pulses[1], j, G) + CellMean(pulses[2], j, G)) / 2,
                    1e-12)
            << j;
    }
    const XYData& six = *series["PulseShapeT6"];
    double area = 0;
    for (int j = 0; j < G; ++j) {
        EXPECT_NEAR(six.GetY(j), CellMean(pulses[3], j, G), 1e-12) << j;
        area += six.GetY(j) / G;
    }
    EXPECT_NEAR(area * 7, 12, 1e-12);  // the shape integrates to S / T
    EXPECT_EQ(series["PulseShapeT4"]->GetNumPoints(), 0);
    EXPECT_EQ(series["ShapeDurations"]->GetNumPoints(), 1);  // T bins 1, then 2 (empty)
    EXPECT_EQ(series["ShapeDurations"]->GetY(0), 1);

    // V(t | S): sizes 4..7 are the two pulses of duration 3, padded to 3 steps.
    const XYData& bySize = *series["PulseShapeS4"];
    ASSERT_EQ(bySize.GetNumPoints(), 3);
    EXPECT_EQ(bySize.GetX(0), 0.5);
    EXPECT_EQ(bySize.GetY(0), 1.5);
    EXPECT_EQ(bySize.GetY(1), 2.5);
    EXPECT_EQ(bySize.GetY(2), 1.0);
    EXPECT_EQ(series["PulseShapeS8"]->GetY(3), 0.0);

    // Registration with the next run's engine starts afresh.
    PulseEngine next(1000);
    next.AddAction(check);
    next.AddAction(dynamics);
    for (const XYData* x : dynamics.Series())
        EXPECT_EQ(x->GetNumPoints(), 0) << x->GetName();

    // A last step that flipped nothing (sites queued twice) is no part of the
    // duration: {2, 1, 0} lasts 2 steps, its shape is that of {2, 1}.
    next.Avalanche({2, 1, 0});
    series = ByName(dynamics);
    ASSERT_EQ(series["DurationHisto"]->GetNumPoints(), 2);
    EXPECT_DOUBLE_EQ(series["DurationHisto"]->GetX(1), 2);
    const XYData& two = *series["PulseShapeT2"];
    ASSERT_EQ(two.GetNumPoints(), G);
    for (int j = 0; j < G; ++j)
        EXPECT_DOUBLE_EQ(two.GetY(j), j < G / 2 ? 2 : 1) << j;
}

TEST(AvalancheDynamics, SpanningAvalanchesOnlyInTheSpectrum)
{
    constexpr int W = AvalancheDynamicsAction::SPECTRUM_WINDOW;
    PulseEngine engine(3);
    CheckSpanningAction check;
    AvalancheDynamicsAction dynamics(&check, engine.N);
    engine.AddAction(check);
    engine.AddAction(dynamics);
    // The signal 1, 3, 1, 3, ... (avalanches of one step each) has all its
    // power at f = 1/2: |sum (-1)^n v_n|^2 / W = |(W/2)(1 - 3)|^2 / W = W.
    // The steps of 3 flips span the line and stay out of the statistics.
    for (int n = 0; n < W; ++n)
        engine.Avalanche({n % 2 ? 3 : 1});
    engine.Avalanche({1});  // the start of a window never completed
    auto series = ByName(dynamics);
    const XYData& spectrum = *series["PowerSpectrum"];
    ASSERT_EQ(spectrum.GetNumPoints(), W / 2);
    for (int k = 0; k < W / 2 - 1; ++k)
        ASSERT_NEAR(spectrum.GetY(k), 0.0, 1e-9) << k;
    EXPECT_DOUBLE_EQ(spectrum.GetX(W / 2 - 1), 0.5);
    EXPECT_NEAR(spectrum.GetY(W / 2 - 1), W, 1e-9);
    const XYData& histo = *series["DurationHisto"];
    ASSERT_EQ(histo.GetNumPoints(), 1);
    EXPECT_DOUBLE_EQ(histo.GetY(0) * 3, W / 2 + 1);
}

TEST(AvalancheDynamics, SweepAgreesWithTheRecordedFlips)
{
    SortedListHysteresisSimulation engine(2.2, 3, 16, 7);
    CheckSpanningAction check;
    AvalancheDynamicsAction dynamics(&check, engine.N);
    testing_support::RecordingAction record;
    engine.AddAction(check);
    engine.AddAction(dynamics);
    engine.AddAction(record);
    std::vector<bool> spans;
    while (engine.M < engine.N) {
        engine.FlipNext();
        spans.push_back(check.IsSpanning());
    }
    // From the record: duration, size and pulse of every non-spanning avalanche.
    LogBins durations(AvalancheDynamicsAction::STATISTICS_BINS_PER_OCTAVE, engine.N);
    LogBins shapes(AvalancheDynamicsAction::SHAPE_BINS_PER_OCTAVE, engine.N);
    std::vector<double> count(durations.Count()), sizeSum(durations.Count());
    std::map<int, std::vector<double>> shapeSum;
    std::map<int, int> shapeCount;
    for (size_t a = 0; a < record.avalanches.size(); ++a) {
        const auto& av = record.avalanches[a];
        if (spans[a])
            continue;
        std::vector<int> pulse(av.shells, 0);
        for (int step : av.shellOf)
            ++pulse.at(step);
        const int k = durations.Find(av.shells);
        count[k] += 1;
        sizeSum[k] += av.sites.size();
        const int b = shapes.Find(av.shells);
        shapeSum[b].resize(G);
        ++shapeCount[b];
        for (int j = 0; j < G; ++j)
            shapeSum[b][j] += CellMean(pulse, j, G);
    }
    auto series = ByName(dynamics);
    const XYData& histo = *series["DurationHisto"];
    ASSERT_GT(histo.GetNumPoints(), 10);
    for (int k = 0; k < histo.GetNumPoints(); ++k)
        EXPECT_DOUBLE_EQ(histo.GetY(k) * durations.Width(k) * engine.N, count[k]) << k;
    const XYData& sizeOfT = *series["SizeGivenDuration"];
    ASSERT_GT(sizeOfT.GetNumPoints(), 5);
    for (int k = 0; k < sizeOfT.GetNumPoints(); ++k)
        EXPECT_NEAR(sizeOfT.GetY(k), sizeSum[k] / count[k], 1e-9 * sizeOfT.GetY(k)) << k;
    ASSERT_GT(shapeCount.size(), 5u);
    for (const auto& [b, n] : shapeCount) {
        const XYData& shape = *series["PulseShapeT" + std::to_string(shapes.Lower(b))];
        ASSERT_EQ(shape.GetNumPoints(), G);
        for (int j = 0; j < G; ++j)
            EXPECT_NEAR(shape.GetY(j), shapeSum[b][j] / n, 1e-9 * shapeSum[b][j] / n)
                << b << " " << j;
    }
}
