// Measurement actions fed with hand-made flip sequences through a tiny engine,
// and one full sweep checking invariants across the actions.
#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "HysteresisFiles/CheckSpanningAction.h"
#include "HysteresisFiles/CorrelationFunctionAction.h"
#include "HysteresisFiles/MofHRealAction.h"
#include "HysteresisFiles/SizeDistributionAction.h"
#include "HysteresisFiles/SizeDistributionMomentsAction.h"
#include "HysteresisFiles/SortedListHysteresisSimulation.h"

using namespace rfim;

namespace {

using Coords = std::vector<int>;

// Plays avalanches given as lists of coordinates to the registered actions.
class FakeEngine : public HysteresisSimulation {
public:
    FakeEngine(double R, int D, int L) : HysteresisSimulation(R, D, L) {}
    void FlipNext() override {}
    bool operator()(const int*) const override { return false; }

    void Avalanche(const std::vector<Coords>& flips, double field = 0.0)
    {
        Begin(flips, field);
        NotifyEndAvalanche();
    }
    // The first flips of an avalanche that has not ended.
    void Begin(const std::vector<Coords>& flips, double field = 0.0)
    {
        H = field;
        for (const Coords& c : flips) {
            M += 2;
            NotifyFlip(c.data());
        }
    }
    // An avalanche of `size` spins with distinct made-up coordinates on a
    // lattice big enough not to span.
    void Blob(int size, double field = 0.0)
    {
        std::vector<Coords> flips;
        for (int i = 0; i < size; ++i) {
            Coords c(D, 0);
            c[D - 1] = i;
            flips.push_back(c);
        }
        Avalanche(flips, field);
    }
};

TEST(CheckSpanning, GrowthAcrossThePeriodicBoundarySpansAtTheLastRow)
{
    FakeEngine e(1, 1, 4);
    CheckSpanningAction check;
    e.AddAction(check);
    const int flips[] = {0, 3, 2, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(check.IsSpanning()) << "before flip " << i;
        check.flip(&flips[i]);
    }
    EXPECT_TRUE(check.IsSpanning());
    EXPECT_EQ(check.SpatialExtent(0), 4);
    EXPECT_EQ(check.DimensionsSpanning(), 1);
    check.endAvalanche(0);
    EXPECT_EQ(check.NumSpanning(), 1);
}

TEST(CheckSpanning, SmallAndTinyLattices)
{
    {  // L = 2: two neighbours along axis 1 span that axis only.
        FakeEngine e(1, 2, 2);
        CheckSpanningAction check;
        e.AddAction(check);
        e.Avalanche({{0, 0}, {0, 1}});
        EXPECT_TRUE(check.IsSpanning());
        EXPECT_EQ(check.DimensionsSpanning(), 1);
        EXPECT_EQ(check.SpatialExtent(0), 1);
        EXPECT_EQ(check.SpatialExtent(1), 2);
    }
    {  // L = 1: nothing ever spans.
        FakeEngine e(1, 3, 1);
        CheckSpanningAction check;
        e.AddAction(check);
        e.Avalanche({{0, 0, 0}});
        EXPECT_FALSE(check.IsSpanning());
        EXPECT_EQ(check.EmptyRow(2), 0);
        EXPECT_EQ(check.NumSpanning(), 0);
    }
}

TEST(CheckSpanning, OneSpinAndRevisitedRows)
{
    FakeEngine e(1, 2, 5);
    CheckSpanningAction check;
    e.AddAction(check);
    e.Avalanche({{0, 3}});
    EXPECT_FALSE(check.IsSpanning());
    EXPECT_EQ(check.DimensionsSpanning(), 0);
    EXPECT_EQ(check.SpatialExtent(0), 1);
    EXPECT_EQ(check.SpatialExtent(1), 1);
    EXPECT_EQ(check.EmptyRow(0), 4);  // periodic: 0 - 1
    EXPECT_EQ(check.EmptyRow(1), 2);

    e.Avalanche({{2, 2}, {2, 3}, {1, 3}, {1, 2}, {2, 2}});
    EXPECT_EQ(check.SpatialExtent(0), 2);
    EXPECT_EQ(check.SpatialExtent(1), 2);
    EXPECT_EQ(check.EmptyRow(0), 0);
    EXPECT_EQ(check.NumSpanning(), 0);
}

// An action that records NumSpanning() in its own endAvalanche.
struct SpanningProbe : SpinFlipAction {
    const CheckSpanningAction* check;
    int seen = -1;
    explicit SpanningProbe(const CheckSpanningAction* c) : check(c) {}
    void flip(const int*) override {}
    void endAvalanche(double) override { seen = check->NumSpanning(); }
};

TEST(CheckSpanning, CountSeenByLaterActionsIncludesTheAvalancheJustEnded)
{
    FakeEngine e(1, 1, 2);
    CheckSpanningAction check;
    SpanningProbe before(&check), after(&check);
    e.AddAction(before);
    e.AddAction(check);
    e.AddAction(after);
    e.Avalanche({{0}, {1}});
    EXPECT_EQ(before.seen, 0);
    EXPECT_EQ(after.seen, 1);
}

struct SizeFixture {
    FakeEngine engine;
    CheckSpanningAction check;
    SizeDistributionAction sizes;
    SizeFixture(double factor, int D = 1, int L = 100000) : engine(1, D, L), sizes(&check, factor)
    {
        engine.AddAction(check);
        engine.AddAction(sizes);
    }
};

// Where an avalanche of each size lands: the x of its point.
TEST(SizeDistribution, LogarithmicBinsWithFactorOnePointOne)
{
    const struct {
        int size;
        double x;
    } cases[] = {
        {1, 1},     {2, 2},     {3, 3},   {11, 11}, {12, 12.5}, {13, 12.5},
        {16, 16.5}, {17, 16.5}, {26, 27}, {28, 27}, {31, 32.5}, {34, 32.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        SizeFixture f(1.1);
        f.engine.Blob(c.size);
        const int last = f.sizes.GetNumPoints() - 1;
        EXPECT_EQ(f.sizes.GetX(last), c.x);
        EXPECT_GT(f.sizes.GetY(last), 0.0);
        for (int i = 0; i < last; ++i)
            EXPECT_EQ(f.sizes.GetY(i), 0.0);
    }
    SizeFixture f(1.1);
    f.engine.Blob(2);
    ASSERT_EQ(f.sizes.GetNumPoints(), 2);  // size 2 is the second point
    EXPECT_EQ(f.sizes.GetX(0), 1);
}

TEST(SizeDistribution, FactorTwoBinsAndNormalisation)
{
    SizeFixture f(2.0);
    // Exact powers of the factor may fall either side of an edge: avoid them.
    for (int size : {1, 5, 7, 6, 9})
        f.engine.Blob(size);
    ASSERT_EQ(f.sizes.GetNumPoints(), 4);
    const double centres[] = {1, 2.5, 5.5, 11.5};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f.sizes.GetX(i), centres[i]);
    // Counts per unit size (bin widths 1, 2, 4, 8) per flipped spin (28).
    EXPECT_EQ(f.sizes.GetY(0), 1.0 / 1 / 28);
    EXPECT_EQ(f.sizes.GetY(1), 0.0);
    EXPECT_EQ(f.sizes.GetY(2), 3.0 / 4 / 28);
    EXPECT_EQ(f.sizes.GetY(3), 1.0 / 8 / 28);
    std::ostringstream out;
    out << f.sizes;
    EXPECT_EQ(out.str(), "1 0.0357143\n2.5 0\n5.5 0.0267857\n11.5 0.00446429\n");
}

TEST(SizeDistribution, SpanningClassesAndEmptyClasses)
{
    SizeFixture f(1.1, 2, 3);
    f.engine.Avalanche({{0, 0}});
    f.engine.Avalanche({{1, 0}, {1, 1}, {1, 2}});  // spans axis 1
    XYData* finite = f.sizes.GetSizeData(0);
    XYData* one = f.sizes.GetSizeData(1);
    XYData* two = f.sizes.GetSizeData(2);
    EXPECT_STREQ(finite->GetName(), "FiniteSize");
    EXPECT_STREQ(two->GetName(), "Infinite2DSize");
    EXPECT_STREQ(f.sizes.GetSizeData(64)->GetName(), "Infinite64DSize");
    ASSERT_EQ(finite->GetNumPoints(), 1);
    EXPECT_EQ(finite->GetY(0), 1.0 / 4);
    ASSERT_EQ(one->GetNumPoints(), 3);
    EXPECT_EQ(one->GetX(2), 3);
    EXPECT_EQ(one->GetY(2), 1.0 / 4);
    ASSERT_EQ(two->GetNumPoints(), 1);  // no avalanche: size 1, y = 0
    EXPECT_EQ(two->GetX(0), 1);
    EXPECT_EQ(two->GetY(0), 0.0);
}

TEST(SizeDistribution, EverySizeOneGivesOnePointOfOne)
{
    SizeFixture f(1.1, 1, 50);
    for (int i = 0; i < 50; ++i)
        f.engine.Avalanche({{i}});
    ASSERT_EQ(f.sizes.GetNumPoints(), 1);
    EXPECT_EQ(f.sizes.GetX(0), 1);
    EXPECT_EQ(f.sizes.GetY(0), 1);
}

TEST(SizeDistribution, SetUpClearsCountsAndFollowsNewLatticeSizes)
{
    SizeFixture f(1.1, 1, 1000);
    f.engine.Blob(1000);  // the largest avalanche still has a bin
    XYData* spanning = f.sizes.GetSizeData(1);
    EXPECT_NEAR(spanning->GetX(spanning->GetNumPoints() - 1), 1000, 60);
    FakeEngine again(1, 1, 1000);
    again.AddAction(f.check);
    again.AddAction(f.sizes);
    EXPECT_EQ(f.sizes.GetNumPoints(), 1);
    EXPECT_EQ(f.sizes.GetTotalFlipped(), 0);
    FakeEngine bigger(1, 1, 4000);
    bigger.AddAction(f.check);
    bigger.AddAction(f.sizes);
    bigger.Blob(4000);
    EXPECT_GT(spanning->GetX(spanning->GetNumPoints() - 1), 3000);
}

// On the largest lattices the top edges and the sums of edges pass 2^31: every
// bin centre is the midpoint of its integer sizes, computed here in 64 bits
// from the edges u(k) = floor(factor^(k+1) - 1e-10) of bins 0 .. ln N / ln factor.
TEST(SizeDistribution, BinCentresOfTheLargestLattices)
{
    for (double factor : {1.1, 3.0}) {
        for (int N : {1073741824, 2147483647}) {
            SCOPED_TRACE("factor " + std::to_string(factor) + " N " + std::to_string(N));
            SizeFixture f(factor, 1, N);
            const int bins = static_cast<int>(std::log(N) / std::log(factor)) + 1;
            std::vector<double> centres;
            std::int64_t below = 0;
            for (int k = 0; k < bins; ++k) {
                const auto upper =
                    static_cast<std::int64_t>(std::exp(std::log(factor) * (k + 1)) - 1e-10);
                if (upper > below)
                    centres.push_back(0.5 * static_cast<double>(below + 1 + upper));
                below = upper;
            }
            ASSERT_GT(below, N);  // the last bin holds an avalanche of all N spins
            for (std::size_t i = 0; i < centres.size(); ++i)
                ASSERT_EQ(f.sizes.GetAvalancheSize(static_cast<int>(i)), centres[i]) << "bin " << i;
            EXPECT_GT(centres.back(), N / factor);
        }
    }
}

TEST(SizeDistributionDeathTest, CountBeyondTheLastBinIsAProgrammingError)
{
    SizeFixture f(1.1);
    f.engine.Blob(1);
    EXPECT_DEATH(f.sizes.GetAvalancheCount(1, 0),
                 "HysteresisFiles/SizeDistributionAction.cpp.*binNum<=GetLastBin\\(dSpanning\\)");
}

TEST(Moments, SizesOneAndThree)
{
    FakeEngine e(1, 1, 100);
    CheckSpanningAction check;
    SizeDistributionAction sizes(&check, 1.1);
    SizeDistributionMomentsAction moments(&sizes, &check, 4);
    e.AddAction(check);
    e.AddAction(sizes);
    e.AddAction(moments);
    e.Blob(1);
    e.Blob(3);
    ASSERT_EQ(moments.GetNumPoints(), 4);
    const double expected[][2] = {{1, 2}, {2, 5}, {3, 14}, {4, 41}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(moments.GetX(i), expected[i][0]);
        EXPECT_EQ(moments.GetY(i), expected[i][1]);
    }
    XYData* finite = moments.GetMomentData(0);
    EXPECT_STREQ(finite->GetName(), "FiniteMoments");
    ASSERT_EQ(finite->GetNumPoints(), 5);
    const double sums[] = {2, 4, 10, 28, 82};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(finite->GetX(k), k);
        EXPECT_EQ(finite->GetY(k), sums[k] / 4);  // per flipped spin
        EXPECT_EQ(moments.GetMomentData(1)->GetY(k), 0.0);
        EXPECT_EQ(moments.GetAllSpanningData()->GetY(k), 0.0);
    }
    EXPECT_STREQ(moments.GetMomentData(1)->GetName(), "Infinite1DMoments");
}

TEST(Moments, SpanningSumsAreScaledByPowersOfN)
{
    FakeEngine e(1, 2, 2);
    CheckSpanningAction check;
    SizeDistributionAction sizes(&check, 1.1);
    SizeDistributionMomentsAction moments(&sizes, &check, 2);
    e.AddAction(check);
    e.AddAction(sizes);
    e.AddAction(moments);
    e.Avalanche({{0, 0}, {0, 1}});  // spans one axis
    e.Avalanche({{1, 0}, {1, 1}});  // spans one axis
    XYData* one = moments.GetMomentData(1);
    XYData* all = moments.GetAllSpanningData();
    EXPECT_EQ(one->GetY(0), 2.0);
    EXPECT_EQ(one->GetY(1), 4.0 / 4);
    EXPECT_EQ(one->GetY(2), 8.0 / 16);
    EXPECT_EQ(all->GetY(2), 8.0 / 16);
    EXPECT_TRUE(std::isnan(moments.GetY(0)));  // no non-spanning avalanche: 0/0
}

struct CorrelationFixture {
    FakeEngine engine;
    CheckSpanningAction check;
    CorrelationFunctionAction correl;
    CorrelationFixture(int D, int L, int maxMoment = 4)
        : engine(1, D, L), correl(&check, maxMoment, 200000)
    {
        engine.AddAction(check);
        engine.AddAction(correl);
    }
};

TEST(Correlation, NeighbouringPairAndThePeriodicBoundary)
{
    CorrelationFixture f(2, 10);
    f.engine.Avalanche({{3, 3}, {3, 4}});
    EXPECT_EQ(f.correl.GetLargestDistance(), 1);
    EXPECT_EQ(f.correl.GetNumPoints(), 0);
    XYData* m = f.correl.GetMomentsData();
    ASSERT_EQ(m->GetNumPoints(), 5);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(m->GetY(k), 1.0 / 100);

    // Across the boundary, 0 and L-1 are neighbours; then three more apart.
    f.engine.Avalanche({{0, 0}, {9, 0}, {8, 0}, {7, 0}});
    EXPECT_EQ(f.correl.GetLargestDistance(), 3);
    ASSERT_EQ(f.correl.GetNumPoints(), 2);
    // Distance 1: two pairs, over the 4 + 4 vectors that round to 1.
    EXPECT_EQ(f.correl.GetX(0), 1);
    EXPECT_EQ(f.correl.GetY(0), 2.0 / 8 / 100);
    EXPECT_EQ(f.correl.GetBinWidth(1), 8);
    EXPECT_EQ(f.correl.GetX(1), 2);
    EXPECT_EQ(f.correl.GetY(1), 1.0 / f.correl.GetBinWidth(2) / 100);
    EXPECT_EQ(m->GetY(1), (1.0 + 1 + 2 + 3) / 100);
}

TEST(Correlation, SpanningAvalanchesLeaveEveryAccumulatorUnchanged)
{
    CorrelationFixture f(1, 5);
    f.engine.Avalanche({{1}, {2}, {3}});
    const double m2 = f.correl.GetMomentsData()->GetY(2);
    const double y = f.correl.GetY(0);
    f.engine.Avalanche({{0}, {1}, {2}, {3}, {4}});  // spans
    EXPECT_EQ(f.correl.GetLargestDistance(), 2);
    EXPECT_EQ(f.correl.GetMomentsData()->GetY(2), m2);
    EXPECT_EQ(f.correl.GetY(0), y);
    f.engine.Avalanche({{0}, {4}});  // nothing left over from the spanning one
    EXPECT_EQ(f.correl.GetMomentsData()->GetY(0), 3.0 / 5);
}

// The distance tables are cleared at set-up only as far as a run wrote them:
// whatever the previous run left there (counts, bin widths, an avalanche cut
// short), the next run measures exactly what a fresh action would.
TEST(Correlation, SetUpStartsAfreshAfterAnyRun)
{
    // A line of n spins along the last axis from (row, 0): distances 1 .. n-1.
    auto line = [](int row, int n) {
        std::vector<Coords> flips;
        for (int i = 0; i < n; ++i)
            flips.push_back({row, i});
        return flips;
    };
    // The run before left counts out to 20 (and bin widths, when its points
    // were read), and an avalanche out to 3 or to 27 that never ended.
    for (int unfinished : {4, 28}) {
        for (bool read : {false, true}) {
            SCOPED_TRACE(std::to_string(unfinished) + (read ? " read" : ""));
            CorrelationFixture used(2, 40);
            used.engine.Avalanche(line(0, 21));
            ASSERT_EQ(used.correl.GetLargestDistance(), 20);
            if (read)
                used.correl.GetY(0);
            used.engine.Begin(line(5, unfinished));

            FakeEngine again(1, 2, 40);
            again.AddAction(used.check);
            again.AddAction(used.correl);
            CorrelationFixture fresh(2, 40);
            for (int n : {3, 31}) {
                again.Avalanche(line(9, n));
                fresh.engine.Avalanche(line(9, n));
                ASSERT_EQ(used.correl.GetNumPoints(), fresh.correl.GetNumPoints());
                for (int i = 0; i < fresh.correl.GetNumPoints(); ++i)
                    EXPECT_EQ(used.correl.GetY(i), fresh.correl.GetY(i)) << i;
                for (int d = 0; d <= 45; ++d)
                    EXPECT_EQ(used.correl.GetBinWidth(d), fresh.correl.GetBinWidth(d)) << d;
                for (int k = 0; k < 5; ++k)
                    EXPECT_EQ(used.correl.GetMomentsData()->GetY(k),
                              fresh.correl.GetMomentsData()->GetY(k));
            }
        }
    }
}

TEST(Correlation, ConsoleKeepsOnlyTheZerothMoment)
{
    CorrelationFixture f(2, 10, 0);
    f.engine.Avalanche({{3, 3}, {3, 4}, {3, 5}});
    XYData* m = f.correl.GetMomentsData();
    ASSERT_EQ(m->GetNumPoints(), 1);
    EXPECT_EQ(m->GetX(0), 0);
    EXPECT_EQ(m->GetY(0), 2.0 / 100);
}

// Every vector of the ball, visited one by one.
void Enumerate(int D, int R, int depth, long partial, std::vector<std::int64_t>& width)
{
    const int r = static_cast<int>(std::sqrt(double(R) * R - partial));
    for (int i = -r; i <= r; ++i) {
        if (depth == D - 1)
            ++width[static_cast<int>(std::sqrt(double(partial + long(i) * i)) + 0.5)];
        else
            Enumerate(D, R, depth + 1, partial + long(i) * i, width);
    }
}

TEST(Correlation, CountedBinWidthsEqualEnumeration)
{
    for (int D = 1; D <= 5; ++D) {
        const int maxR = D <= 2 ? 60 : D == 3 ? 25 : D == 4 ? 12 : 8;
        for (int R = 0; R <= maxR; ++R) {
            SCOPED_TRACE("D " + std::to_string(D) + " R " + std::to_string(R));
            std::vector<std::int64_t> want(R + 1, 0), got(R + 1, 0);
            Enumerate(D, R, 0, 0, want);
            CorrelationFunctionAction::CountBinWidths(D, R, got.data());
            ASSERT_EQ(got, want);
        }
    }
    std::vector<std::int64_t> w(3);
    CorrelationFunctionAction::CountBinWidths(2, 2, w.data());
    EXPECT_EQ(w, (std::vector<std::int64_t>{1, 8, 4}));
}

struct MofHFixture {
    FakeEngine engine;
    CheckSpanningAction check;
    MofHRealAction mofh;
    MofHFixture(double R, int D, int L, int points = 1000) : engine(R, D, L), mofh(&check, points)
    {
        engine.AddAction(check);
        engine.AddAction(mofh);
    }
};

TEST(MofHReal, AutomaticGridRanges)
{
    const struct {
        double R;
        int D;
        double lo, hi;
    } cases[] = {
        {2.16, 3, 0.435, 2.435}, {2.0, 3, 0.4974, 2.4974}, {1.0, 2, 0.89872, 1.82128}, {7, 6, 0, 2},
        {4.1, 4, 0.265, 2.265},  {3.0, 1, -1.0, 3.0},      {5.96, 5, 0.175, 2.175},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("D " + std::to_string(c.D) + " R " + std::to_string(c.R));
        MofHFixture f(c.R, c.D, 3);
        EXPECT_NEAR(f.mofh.GetH(0), c.lo, 1e-5);
        EXPECT_NEAR(f.mofh.GetH(1000), c.hi, 1e-5);
        EXPECT_NEAR(f.mofh.GetH(500), (c.lo + c.hi) / 2, 1e-5);
    }
}

TEST(MofHReal, RecordsThePlateauBeforeEachAvalanche)
{
    MofHFixture f(2.0, 1, 1000, 10);  // grid 0, 0.2, ..., 2
    f.engine.Blob(1, 0.4);            // reaches grid fields 0..2
    EXPECT_EQ(f.mofh.GetNumPoints(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.mofh.GetY(i), -1.0);
    f.engine.Blob(500, 1.3);
    ASSERT_EQ(f.mofh.GetNumPoints(), 7);
    EXPECT_EQ(f.mofh.GetY(3), -998.0 / 1000);
    EXPECT_EQ(f.mofh.GetY(6), -998.0 / 1000);
    XYData* slope = f.mofh.GetDMdHData();
    ASSERT_EQ(slope->GetNumPoints(), 6);
    EXPECT_DOUBLE_EQ(slope->GetX(2), 0.5);
    EXPECT_NEAR(slope->GetY(2), (2.0 / 1000) / 0.2, 1e-12);
    EXPECT_EQ(slope->GetY(3), 0.0);
    // Nothing spanned: the whole recorded loop is the lower branch.
    EXPECT_FALSE(f.mofh.AnySpanning());
    EXPECT_EQ(f.mofh.GetLowerData()->GetNumPoints(), 7);
    EXPECT_EQ(f.mofh.GetUpperData()->GetNumPoints(), 0);
}

TEST(MofHReal, BranchesAroundSpanningAvalanches)
{
    MofHFixture f(2.0, 1, 8, 10);  // grid 0, 0.2, ..., 2
    f.engine.Avalanche({{0}}, 0.1);
    f.engine.Avalanche({{1}, {2}, {3}, {4}, {5}, {6}, {7}, {0}}, 0.5);  // spans
    EXPECT_TRUE(f.mofh.AnySpanning());
    EXPECT_EQ(f.mofh.GetFirstSpanning(), 1);
    EXPECT_EQ(f.mofh.GetLastSpanning(), 3);
    EXPECT_EQ(f.mofh.GetLowerData()->GetNumPoints(), 1);
    // The sweep ended at H = 0.5: above it every spin is up.
    XYData* upper = f.mofh.GetUpperData();
    ASSERT_EQ(upper->GetNumPoints(), 10 - 3 - 1);
    EXPECT_DOUBLE_EQ(upper->GetX(0), 1.8);
    EXPECT_EQ(upper->GetY(0), 1.0);
    EXPECT_EQ(f.mofh.GetNumPoints(), 3);

    // A new run without spanning counts only its own recorded points.
    FakeEngine next(2.0, 1, 8);
    next.AddAction(f.check);
    next.AddAction(f.mofh);
    next.Avalanche({{0}}, 0.3);
    EXPECT_EQ(f.mofh.GetLowerData()->GetNumPoints(), 2);
    EXPECT_EQ(f.mofh.GetUpperData()->GetNumPoints(), 0);
}

TEST(MofHReal, FirstAvalancheSpanningLeavesTheLowerBranchEmpty)
{
    MofHFixture f(1.0, 1, 2, 10);
    f.engine.Avalanche({{0}, {1}}, 1.0);
    EXPECT_EQ(f.mofh.GetFirstSpanning(), 0);
    EXPECT_EQ(f.mofh.GetLowerData()->GetNumPoints(), 0);
}

TEST(MofHRealDeathTest, UpperBranchIndexIsChecked)
{
    MofHFixture f(1.0, 1, 2, 10);
    f.engine.Avalanche({{0}, {1}}, 1.0);
    XYData* upper = f.mofh.GetUpperData();
    EXPECT_DEATH(upper->GetY(upper->GetNumPoints()),
                 "HysteresisFiles/MofHRealAction.cpp.*i<GetNumPoints\\(\\)&&\\(i>=0\\)");
}

// A whole sweep with the actions in the batch programs' order.
TEST(ActionsTogether, FullSweepInvariants)
{
    CheckSpanningAction check;
    MofHRealAction mofh(&check, 1000);
    SizeDistributionAction sizes(&check, 1.1);
    SizeDistributionMomentsAction moments(&sizes, &check, 4);
    CorrelationFunctionAction correl(&check, 4, 200000);
    for (int seed : {1, 2, 3}) {
        SortedListHysteresisSimulation e(2.0, 3, 8, seed);
        for (SpinFlipAction* a :
             std::initializer_list<SpinFlipAction*>{&check, &mofh, &sizes, &moments, &correl})
            e.AddAction(*a);
        int avalanches = 0;
        while (e.M < e.N) {
            e.FlipNext();
            ++avalanches;
        }
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(sizes.GetTotalFlipped(), e.N);
        // Size sums over all classes add up to N flips; avalanche counts to
        // the number of FlipNext calls. Class 0 is scaled by the flips (N),
        // class d by N^k.
        double flipped = 0, counted = 0;
        for (int d = 0; d <= e.D; ++d) {
            XYData* m = moments.GetMomentData(d);
            flipped += m->GetY(1) * e.N;
            counted += d == 0 ? m->GetY(0) * e.N : m->GetY(0);
        }
        EXPECT_DOUBLE_EQ(flipped, e.N);
        EXPECT_DOUBLE_EQ(counted, avalanches);
        double spanningCount = 0;
        for (int d = 1; d <= e.D; ++d)
            spanningCount += moments.GetMomentData(d)->GetY(0);
        EXPECT_EQ(spanningCount, check.NumSpanning());
        EXPECT_EQ(moments.GetAllSpanningData()->GetY(0), check.NumSpanning());
        // Pairs counted by the correlation function: flips of non-spanning
        // avalanches less one per avalanche.
        const double finiteFlips = moments.GetMomentData(0)->GetY(1) * e.N;
        const double finiteAvalanches = moments.GetMomentData(0)->GetY(0) * e.N;
        EXPECT_DOUBLE_EQ(correl.GetMomentsData()->GetY(0) * e.N, finiteFlips - finiteAvalanches);
        // The loop reaches M = 1 or stops where the sweep ended.
        ASSERT_GT(mofh.GetNumPoints(), 0);
        for (int i = 1; i < mofh.GetNumPoints(); ++i)
            ASSERT_GE(mofh.GetY(i), mofh.GetY(i - 1));
    }
}

}  // namespace
