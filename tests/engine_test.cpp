// Lattice conventions, avalanche propagation and the stored-field engines,
// checked against a straightforward full-scan reference written here; the
// parameters every engine refuses.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <unistd.h>

#include <gtest/gtest.h>

#include "HysteresisFiles/BitsHysteresisSimulation.h"
#include "HysteresisFiles/BruteForceHysteresisSimulation.h"
#include "HysteresisFiles/EngineFactory.h"
#include "HysteresisFiles/SortedListHysteresisSimulation.h"
#include "tests/TestSupport.h"

using namespace rfim;

namespace {

using testing_support::Avalanche;
using testing_support::RecordingAction;
using DIR = HysteresisSimulation::DIR;

// A brute-force engine whose fields a test can set and whose neighbour buffer
// it can read.
class FieldEngine : public BruteForceHysteresisSimulation {
public:
    FieldEngine(int D, int L, std::vector<double> f) : BruteForceHysteresisSimulation(1, D, L, 1)
    {
        for (std::size_t i = 0; i < f.size(); ++i)
            fields.Set(static_cast<int>(i), f[i]);
    }
    FieldEngine(int D, int L) : BruteForceHysteresisSimulation(1, D, L, 1) {}
    using StoredFieldHysteresisSimulation::neighbors;
};

std::vector<int> NeighborsOf(FieldEngine& e, std::vector<int> coords)
{
    e.GetNeighbors(e.GetLoc(coords.data()), coords.data());
    return e.neighbors;
}

TEST(Lattice, SiteNumberingAndNeighbourOrder)
{
    FieldEngine chain(1, 5);
    EXPECT_EQ(NeighborsOf(chain, {0}), (std::vector<int>{1, 4}));
    EXPECT_EQ(NeighborsOf(chain, {4}), (std::vector<int>{0, 3}));

    FieldEngine square(2, 3);
    EXPECT_EQ(square.GetLoc(std::vector<int>{1, 2}.data()), 5);
    EXPECT_EQ(NeighborsOf(square, {1, 2}), (std::vector<int>{8, 2, 3, 4}));

    for (auto [D, L] : {std::pair{1, 1}, {2, 2}, {3, 4}, {4, 3}}) {
        FieldEngine e(D, L);
        std::vector<int> coords(D);
        for (int site = 0; site < e.N; ++site) {
            e.GetCoords(site, coords.data());
            ASSERT_EQ(e.GetLoc(coords.data()), site);
            for (int c : coords)
                ASSERT_TRUE(c >= 0 && c < L);
        }
    }
    FieldEngine single(3, 1);
    EXPECT_EQ(NeighborsOf(single, {0, 0, 0}), (std::vector<int>(6, 0)));
}

TEST(Lattice, ShapesThatMakeNoLatticeAreRefused)
{
    // The bits engine numbers its sites in 64 bits, up to 2^62 of them; the
    // engines that store a field per site number them in ints.
    const struct {
        int D, L;
        bool bits, stored;
    } cases[] = {
        {0, 5, false, false},      {-1, 5, false, false},     {65, 1, false, false},
        {64, 1, true, true},       {3, 0, false, false},      {3, -2, false, false},
        {1, INT_MAX, true, true},  {2, 46340, true, true},    {2, 46341, true, false},
        {3, 1290, true, true},     {3, 1291, true, false},    {31, 2, true, false},
        {30, 2, true, true},       {62, 2, true, false},      {63, 2, false, false},
        {2, INT_MAX, true, false}, {3, 1664510, true, false}, {3, 1664511, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("D " + std::to_string(c.D) + " L " + std::to_string(c.L));
        EXPECT_EQ(LatticeProblem(c.D, c.L).empty(), c.bits);
        EXPECT_EQ(StoredFieldLatticeProblem(c.D, c.L).empty(), c.stored);
    }
    EXPECT_THROW(SortedListHysteresisSimulation(1, 2, 46341, 1), std::invalid_argument);
    EXPECT_THROW(BruteForceHysteresisSimulation(1, 3, 1291, 1), std::invalid_argument);
    EXPECT_THROW(BruteForceHysteresisSimulation(1, 0, 4, 1), std::invalid_argument);
    EXPECT_THROW(SortedListHysteresisSimulation(NAN, 2, 4, 1), std::invalid_argument);
}

TEST(Lattice, SideTwoCountsEachAxisNeighbourTwice)
{
    // Only site 0 can flip before the others: they sit far below.
    FieldEngine e(2, 2, {0.0, -100, -100, -100});
    e.FlipNext();
    EXPECT_EQ(e.M, -e.N + 2);
    EXPECT_EQ(e.NumUp(1), 2);
    EXPECT_EQ(e.NumUp(2), 2);
    EXPECT_EQ(e.NumUp(3), 0);
}

TEST(Propagation, OneSpinAvalanche)
{
    FieldEngine e(1, 4, {0.5, -10, -10, -10});
    RecordingAction rec;
    e.AddAction(rec);
    e.FlipNext();
    ASSERT_EQ(rec.avalanches.size(), 1u);
    EXPECT_EQ(rec.avalanches[0].sites, std::vector<int>{0});
    EXPECT_EQ(rec.avalanches[0].shells, 1);
    EXPECT_EQ(rec.avalanches[0].H, 2 - 0.5);
    EXPECT_EQ(e.H, 2 - 0.5);
    EXPECT_EQ(e.M, -2);
}

TEST(Propagation, SiteDestabilisedTwiceInOneShellFlipsOnce)
{
    // Ring of 4: 0 triggers, 1 and 3 follow, and each of them queues 2.
    FieldEngine e(1, 4, {1.0, 0.5, 0.5, 0.5});
    RecordingAction rec;
    e.AddAction(rec);
    e.FlipNext();
    ASSERT_EQ(rec.avalanches.size(), 1u);
    const Avalanche& a = rec.avalanches[0];
    EXPECT_EQ(a.sites, (std::vector<int>{0, 1, 3, 2}));
    EXPECT_EQ(a.shellOf, (std::vector<int>{0, 1, 1, 2}));
    EXPECT_EQ(a.shells, 3);
    EXPECT_EQ(e.M, 4);
}

TEST(Propagation, ExactlyZeroLocalFieldDoesNotFlip)
{
    // Trigger at H = 2 - 1 = 1; site 1 then has local field 0 - 1 + 1 = 0.
    FieldEngine e(1, 3, {1.0, -1.0, -50});
    RecordingAction rec;
    e.AddAction(rec);
    e.FlipNext();
    ASSERT_EQ(rec.avalanches.size(), 1u);
    EXPECT_EQ(rec.avalanches[0].sites, std::vector<int>{0});
    e.FlipNext();
    EXPECT_EQ(rec.avalanches[1].H, 1.0);  // site 1 goes next, at the same field
    EXPECT_EQ(rec.avalanches[1].sites, std::vector<int>{1});
}

// However far a field lies from the others, its spin is found as a trigger,
// sweeping up and sweeping down.
TEST(BruteForce, FarFieldsAreStillTriggers)
{
    FieldEngine e(1, 3, {0.0, -20000, 3e14});
    RecordingAction rec;
    e.AddAction(rec);
    for (DIR dir : {HysteresisSimulation::UP, HysteresisSimulation::DOWN}) {
        rec.SetUpAction();
        for (int calls = 0; calls < e.N && e.M != dir * e.N; ++calls)
            e.FlipNext(dir);
        ASSERT_EQ(e.M, dir * e.N);
        ASSERT_EQ(rec.avalanches.size(), 3u);
        // The last spin to go up has both neighbours up: it flips at
        // H = -(2 + field); the last to go down at H = 2 - field.
        const int last = rec.avalanches.back().sites[0];
        EXPECT_EQ(last, dir == HysteresisSimulation::UP ? 1 : 2);
        EXPECT_EQ(e.H, dir == HysteresisSimulation::UP ? 19998 : 2 - 3e14);
    }
}

TEST(BruteForce, TiesGoToTheHighestIndex)
{
    FieldEngine e(1, 5, {0.3, 0.3, -5, 0.3, -5});
    EXPECT_EQ(e.FindNext(HysteresisSimulation::UP), 3);
}

TEST(BruteForceDeathTest, CoordinatesOutsideTheLatticeAreAProgrammingError)
{
    BruteForceHysteresisSimulation e(1, 2, 4, 1);
    const int outside[] = {0, 4};
    EXPECT_DEATH(
        e(outside),
        "HysteresisFiles/BruteForceHysteresisSimulation.cpp.*coords\\[1\\]<L && coords\\[1\\]>=0");
    const int negative[] = {-1, 0};
    EXPECT_DEATH(e(negative), "coords\\[0\\]<L && coords\\[0\\]>=0");
}

// The reference: at each step scan every site for the next trigger, then grow
// the avalanche one time step at a time by scanning for unstable sites.
std::vector<Avalanche> ReferenceSweep(const std::vector<double>& fields, int D, int L,
                                      std::vector<int>& spins, DIR dir)
{
    const int N = static_cast<int>(fields.size());
    const int Z = 2 * D;
    auto neighbours = [&](int site) {
        std::vector<int> result;
        int stride = 1;
        for (int axis = D - 1; axis >= 0; --axis, stride *= L) {
            const int c = site / stride % L;
            result.push_back(site + ((c + 1) % L - c) * stride);
            result.push_back(site + ((c + L - 1) % L - c) * stride);
        }
        return result;
    };
    auto local = [&](int site) {  // local field without H
        int up = 0;
        for (int n : neighbours(site))
            up += spins[n] == 1;
        return double(2 * up - Z) + fields[site];
    };
    std::vector<Avalanche> result;
    for (;;) {
        int trigger = -1;
        double best = 0;
        for (int s = 0; s < N; ++s)
            if (spins[s] != dir && (trigger < 0 || local(s) * dir > best * dir)) {
                best = local(s);
                trigger = s;
            }
        if (trigger < 0)
            return result;
        Avalanche a;
        a.H = -best;
        std::set<int> shell{trigger};
        while (!shell.empty()) {
            for (int s : shell) {
                spins[s] = dir;
                a.sites.push_back(s);
                a.shellOf.push_back(a.shells);
            }
            ++a.shells;
            shell.clear();
            for (int s = 0; s < N; ++s)
                if (spins[s] != dir && dir * (local(s) + a.H) > 0)
                    shell.insert(s);
        }
        result.push_back(a);
    }
}

// Flip order inside one time step is queue order in the engines; compare the
// sets of each time step.
void ExpectSameAvalanches(const std::vector<Avalanche>& got, const std::vector<Avalanche>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("avalanche " + std::to_string(i));
        ASSERT_EQ(got[i].H, want[i].H);
        // A site queued again by a later flip of its own time step leaves a
        // step with nothing left to flip; the engine counts it as a time step.
        ASSERT_GE(got[i].shells, want[i].shells);
        ASSERT_LE(got[i].shells, want[i].shells + 1);
        auto byShell = [](const Avalanche& a) {
            std::vector<std::pair<int, int>> v;
            for (size_t k = 0; k < a.sites.size(); ++k)
                v.emplace_back(a.shellOf[k], a.sites[k]);
            std::sort(v.begin(), v.end());
            return v;
        };
        ASSERT_EQ(byShell(got[i]), byShell(want[i]));
    }
}

// Runs an engine to the end of the branch in direction dir, its recorder
// started afresh. Every call flips at least one spin: N calls end any branch.
void RunBranch(BiDirectionalHysteresisSimulation& e, RecordingAction& rec, DIR dir)
{
    rec.SetUpAction();
    for (int calls = 0; calls < e.N && e.M != dir * e.N; ++calls)
        e.FlipNext(dir);
}

struct SweepCase {
    int D, L;
    double R;
    int seed;
};

class EnginesAgainstReference : public ::testing::TestWithParam<SweepCase> {};

TEST_P(EnginesAgainstReference, UpDownUpAvalancheByAvalanche)
{
    const SweepCase c = GetParam();
    SortedListHysteresisSimulation sorted(c.R, c.D, c.L, c.seed);
    BruteForceHysteresisSimulation brute(c.R, c.D, c.L, c.seed);
    std::vector<double> fields(sorted.N);
    for (int i = 0; i < sorted.N; ++i)
        fields[i] = sorted.Field(i);
    std::vector<int> spins(sorted.N, -1);

    RecordingAction sortedRec, bruteRec;
    sorted.AddAction(sortedRec);
    brute.AddAction(bruteRec);
    for (DIR dir :
         {HysteresisSimulation::UP, HysteresisSimulation::DOWN, HysteresisSimulation::UP}) {
        SCOPED_TRACE(dir == HysteresisSimulation::UP ? "up" : "down");
        const std::vector<Avalanche> want = ReferenceSweep(fields, c.D, c.L, spins, dir);
        RunBranch(sorted, sortedRec, dir);
        RunBranch(brute, bruteRec, dir);
        ExpectSameAvalanches(sortedRec.avalanches, want);
        ExpectSameAvalanches(bruteRec.avalanches, want);
        // A finished branch has nothing left: no flip, no avalanche end.
        sorted.FlipNext(dir);
        brute.FlipNext(dir);
        EXPECT_EQ(sortedRec.avalanches.size(), want.size());
        EXPECT_EQ(bruteRec.avalanches.size(), want.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Lattices, EnginesAgainstReference,
                         ::testing::Values(SweepCase{1, 1, 1.0, 3}, SweepCase{1, 2, 0.7, 1},
                                           SweepCase{1, 17, 1.0, 5}, SweepCase{2, 2, 1.0, 2},
                                           SweepCase{2, 5, 0.8, 7}, SweepCase{2, 8, 1.5, 11},
                                           SweepCase{3, 4, 2.2, 13}, SweepCase{3, 3, 0.5, 4},
                                           SweepCase{4, 3, 3.0, 17}, SweepCase{2, 6, -1.2, 8},
                                           // avalanches of thousands of spins
                                           SweepCase{2, 60, 0.7, 9}, SweepCase{3, 14, 1.2, 10}),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             return "D" + std::to_string(info.param.D) + "_L" +
                                    std::to_string(info.param.L) + "_seed" +
                                    std::to_string(info.param.seed);
                         });

// Up to the largest disorder accepted the couplings stay above the rounding of
// the fields, and both stored-field engines still flip what the reference
// flips, in both directions, to the end of every branch.
TEST(StoredFields, LargestDisordersAgreeWithTheReference)
{
    for (const SweepCase& c :
         {SweepCase{2, 6, 1e15, 1}, SweepCase{3, 4, -1e15, 2}, SweepCase{1, 9, 3e14, 3},
          SweepCase{2, 5, 1e12, 4}, SweepCase{2, 20, 20000, 5}}) {
        SCOPED_TRACE("D=" + std::to_string(c.D) + " L=" + std::to_string(c.L) +
                     " R=" + std::to_string(c.R));
        SortedListHysteresisSimulation sorted(c.R, c.D, c.L, c.seed);
        BruteForceHysteresisSimulation brute(c.R, c.D, c.L, c.seed);
        std::vector<double> fields(sorted.N);
        for (int i = 0; i < sorted.N; ++i)
            fields[i] = sorted.Field(i);
        std::vector<int> spins(sorted.N, -1);
        RecordingAction sortedRec, bruteRec;
        sorted.AddAction(sortedRec);
        brute.AddAction(bruteRec);
        for (DIR dir :
             {HysteresisSimulation::UP, HysteresisSimulation::DOWN, HysteresisSimulation::UP}) {
            const std::vector<Avalanche> want = ReferenceSweep(fields, c.D, c.L, spins, dir);
            RunBranch(sorted, sortedRec, dir);
            RunBranch(brute, bruteRec, dir);
            ExpectSameAvalanches(sortedRec.avalanches, want);
            ExpectSameAvalanches(bruteRec.avalanches, want);
        }
    }
}

// As the disorder goes to 0 the loop becomes the pure model's: the first spin
// to flip, near H = Z, takes the whole lattice with it in one avalanche. That
// holds for the smallest disorders there are, subnormal ones included, and
// every engine gets there without searching forever (a sweep that does not end
// within a minute fails).
TEST(TinyDisorderDeathTest, EveryEngineEndsWithThePureModelsSingleAvalanche)
{
    const double disorders[] = {5e-324, -1e-310, 1e-300, 1e-10};
    const struct {
        int D, L;
    } lattices[] = {{3, 5}, {2, 7}};
    for (EngineKind kind : {EngineKind::BITS, EngineKind::SORTED_LIST, EngineKind::BRUTE_FORCE}) {
        for (double R : disorders) {
            for (const auto& l : lattices) {
                SCOPED_TRACE(std::string(EngineName(kind)) + " R=" + std::to_string(R) +
                             " D=" + std::to_string(l.D) + " L=" + std::to_string(l.L));
                auto sweep = [&](RecordingAction& rec) {
                    auto e = MakeEngine(kind, R, l.D, l.L, 7);
                    e->AddAction(rec);
                    for (int calls = 0; calls < e->N && e->M < e->N; ++calls)
                        e->FlipNext();
                    return e;
                };
                EXPECT_EXIT(
                    {
                        alarm(60);
                        RecordingAction rec;
                        sweep(rec);
                        std::exit(0);
                    },
                    ::testing::ExitedWithCode(0), "");
                if (HasFailure())
                    return;
                RecordingAction rec;
                const auto e = sweep(rec);
                EXPECT_EQ(e->M, e->N);
                ASSERT_EQ(rec.avalanches.size(), 1u);
                EXPECT_EQ(static_cast<int>(rec.avalanches[0].sites.size()), e->N);
                // Fields stay within 8.1 |R|; the bits engine's root finding
                // places H within a few units of the last place of Z.
                EXPECT_NEAR(rec.avalanches[0].H, e->Z, 8.1 * std::fabs(R) + 1e-14);
            }
        }
    }
}

// One bound on |R| for every engine; the bits engine also needs a non-zero width.
TEST(Disorder, EveryEngineRefusesWhatNoEngineCanSweep)
{
    const struct {
        double R;
        bool ok;
    } cases[] = {
        {2.16, true},  {0.0, true},    {1e15, true},      {-1e15, true},      {1.0000001e15, false},
        {1e16, false}, {-1e20, false}, {INFINITY, false}, {-INFINITY, false}, {NAN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("R " + std::to_string(c.R));
        const std::string problem = DisorderProblem(c.R);
        EXPECT_EQ(problem.empty(), c.ok) << problem;
        if (!c.ok) {
            EXPECT_NE(problem.find("1e15"), std::string::npos) << problem;
            EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
        }
        auto refused = [&](auto make) {
            try {
                make();
            } catch (const std::invalid_argument& e) {
                return std::string(e.what());
            }
            return std::string();
        };
        EXPECT_EQ(refused([&] { SortedListHysteresisSimulation(c.R, 2, 4, 1); }), problem);
        EXPECT_EQ(refused([&] { BruteForceHysteresisSimulation(c.R, 2, 4, 1); }), problem);
        EXPECT_EQ(refused([&] { BitsHysteresisSimulation(c.R, 2, 4, 1); }).empty(),
                  c.ok && c.R != 0);
    }
}

TEST(SortedList, FirstAvalancheStartsAtTheLargestField)
{
    SortedListHysteresisSimulation e(2.16, 3, 10, 1);
    int top = 0;
    for (int i = 1; i < e.N; ++i)
        if (e.Field(i) > e.Field(top))
            top = i;
    EXPECT_EQ(e.H, e.Z - e.Field(top));
    RecordingAction rec;
    e.AddAction(rec);
    e.FlipNext();
    ASSERT_EQ(rec.avalanches.size(), 1u);
    EXPECT_EQ(rec.avalanches[0].sites.front(), top);
    EXPECT_EQ(rec.avalanches[0].H, e.Z - e.Field(top));
}

// A sorted-list engine whose fields a test can set before sorting them again.
class SortableEngine : public SortedListHysteresisSimulation {
public:
    SortableEngine(int D, int L) : SortedListHysteresisSimulation(1, D, L, 1) {}
    using SortedListHysteresisSimulation::SetFields;
};

// The order of the fields, equal fields included, is the one sites were always
// sorted in: buckets by the top 16 bits of the field's key, filled in site
// order, each ordered by std::sort on (field, site) by decreasing field. Fields
// with and without equal values, +0 and -0, one bucket and many.
TEST(SortedList, SortingKeepsTheOrderOfEqualFields)
{
    const struct {
        int D, L, distinct;
    } cases[] = {
        {2, 100, 0},
        {2, 100, 50},
        {2, 100, 3},
        {3, 50, 0},
        {3, 50, 5000},
        {3, 50, 2},
        // distinct whole numbers, all positive: the sort's passes over the low
        // digits change nothing and are left out
        {2, 100, -1},
        // more than 2^20 sites: put into their buckets in place
        {2, 1025, 0},
        {2, 1025, 3},
        {2, 1025, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("N=" + std::to_string(c.L) + "^" + std::to_string(c.D) + ", " +
                     std::to_string(c.distinct) + " distinct fields (0: all, -1: 1 to N)");
        SortableEngine e(c.D, c.L);
        RandomGenerator g(c.distinct + 3);
        std::vector<double> f(e.N);
        for (int i = 0; i < e.N; ++i) {
            f[i] = c.distinct == 0    ? 2.16 * g.Gaussian()
                   : c.distinct == -1 ? 1 + (i * 7919) % e.N
                                      : std::floor(g.Uniform() * c.distinct) - c.distinct / 2;
            if (c.distinct == 2 && i % 7 == 0)
                f[i] = -0.0;  // equal to the 0.0 drawn
        }
        e.SetFields(f);

        auto key = [](double x) {
            std::uint64_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            return ~(bits >> 63 ? ~bits : bits | (std::uint64_t(1) << 63)) >> 48;
        };
        std::vector<std::vector<std::pair<double, int>>> buckets(e.N <= 65536 ? 1 : 65536);
        for (int i = 0; i < e.N; ++i)
            buckets[buckets.size() == 1 ? 0 : key(f[i])].emplace_back(f[i], i);
        std::vector<int> expected;
        for (auto& b : buckets) {
            std::sort(b.begin(), b.end(), [](auto& x, auto& y) { return x.first > y.first; });
            for (auto& p : b)
                expected.push_back(p.second);
        }
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), e.SortedSites()));
    }
}

// Fields that fall steadily along the lattice put the sites an avalanche
// reaches next to each other in the sorted list, so that the threshold of a
// neighbour often lies between the fields at the ends of the stretch of the
// list it shares with others: there the engine must look up the neighbour's
// own field. Lattices of more sites than stretches, in both directions, to the
// end of every branch, against the brute-force engine with the same fields.

TEST(SortedList, NeighboursInTheSameStretchAsTheThresholdAreDecidedByTheirField)
{
    const struct {
        int D, L;
        double slopes[3];
    } cases[] = {
        {1, 17000, {0.7}},
        {2, 120, {0.37, -2.0}},  // a neighbour's field near its threshold's
        {3, 20, {2.0, 0.3, 0.05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("D " + std::to_string(c.D) + " L " + std::to_string(c.L));
        SortableEngine sorted(c.D, c.L);
        RandomGenerator g(c.L);
        std::vector<double> f(sorted.N);
        std::vector<int> coords(c.D);
        for (int i = 0; i < sorted.N; ++i) {
            sorted.GetCoords(i, coords.data());
            f[i] = 1e-4 * g.Uniform();  // no two thresholds equal
            for (int axis = 0; axis < c.D; ++axis)
                f[i] -= c.slopes[axis] * coords[axis];
        }
        sorted.SetFields(f);
        FieldEngine brute(c.D, c.L, f);
        std::vector<double> stored(sorted.N);
        sorted.GetFields(stored.data());
        ASSERT_EQ(stored, f);
        for (int i = 0; i < sorted.N; i += 97)
            ASSERT_EQ(sorted.Field(i), f[i]);

        RecordingAction sortedRec, bruteRec;
        sorted.AddAction(sortedRec);
        brute.AddAction(bruteRec);
        for (DIR dir :
             {HysteresisSimulation::UP, HysteresisSimulation::DOWN, HysteresisSimulation::UP}) {
            SCOPED_TRACE(dir == HysteresisSimulation::UP ? "up" : "down");
            RunBranch(sorted, sortedRec, dir);
            RunBranch(brute, bruteRec, dir);
            ExpectSameAvalanches(sortedRec.avalanches, bruteRec.avalanches);
            for (int i = 0; i < sorted.N; ++i)
                ASSERT_EQ(sorted.Spin(i), dir);
        }
    }
}

// The search's rule, written out plainly: every class k keeps a place in the
// list; the candidates of all classes are taken in the order of their
// thresholds (Z - 2k) - field, on equal thresholds the lower class first, and
// the first one whose site is down (up, sweeping down) with k up neighbours
// starts the avalanche at its threshold. A turn shifts every place one step.
class SearchReference {
public:
    explicit SearchReference(const SortedListHysteresisSimulation& e)
        : engine(e), sites(e.SortedSites(), e.SortedSites() + e.N), next(e.Z + 1)
    {
        for (int site : sites)
            fields.push_back(e.Field(site));
        const double H = e.Z - fields[0];
        for (int k = 0; k <= e.Z; ++k) {
            int p = 0;
            while (p < e.N && Threshold(k, p) < H)
                ++p;
            next[k] = p;
        }
    }
    // The trigger in direction dir and its threshold, or -1.
    int Find(DIR dir, double* H)
    {
        if (dir != last)
            for (int& p : next)
                p += dir;
        last = dir;
        for (;;) {
            int cls = -1;
            for (int k = 0; k <= engine.Z; ++k) {
                if (next[k] < 0 || next[k] >= engine.N)
                    continue;
                const double t = Threshold(k, next[k]);
                if (cls < 0 || (dir == HysteresisSimulation::UP ? t < *H : t > *H)) {
                    cls = k;
                    *H = t;
                }
            }
            if (cls < 0)
                return -1;
            const int site = sites[next[cls]];
            next[cls] += dir;
            if (engine.Spin(site) != dir && engine.NumUp(site) == cls)
                return site;
        }
    }

private:
    double Threshold(int k, int p) const { return (engine.Z - 2 * k) - fields[p]; }

    const SortedListHysteresisSimulation& engine;
    std::vector<int> sites;
    std::vector<double> fields;
    std::vector<int> next;
    DIR last = HysteresisSimulation::UP;
};

// Long searches, ties of thresholds within a class and between classes (whole
// number fields), turns in the middle of a branch and looks ahead: every
// avalanche starts where the plain rule says, at its threshold.
TEST(SortedList, TriggersAreTheFirstCandidatesInThresholdOrder)
{
    const struct {
        int D, L, values;
    } cases[] = {
        {1, 3000, 0}, {2, 40, 0}, {3, 12, 0}, {3, 16, 0},  // Gaussian fields
        {1, 3000, 9}, {2, 40, 9}, {3, 12, 5}, {2, 60, 2},  // 9, 5 or 2 whole numbers
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("D " + std::to_string(c.D) + " L " + std::to_string(c.L) + ", " +
                     std::to_string(c.values) + " values");
        SortableEngine e(c.D, c.L);
        RandomGenerator g(c.L + c.values);
        std::vector<double> f(e.N);
        for (double& x : f)
            x = c.values == 0 ? 2.16 * g.Gaussian()
                              : std::floor(g.Uniform() * c.values) - c.values / 2;
        e.SetFields(f);
        SearchReference reference(e);
        RecordingAction rec;
        e.AddAction(rec);
        // Avalanches in each direction, with a look ahead every third one.
        const std::pair<DIR, int> schedule[] = {
            {HysteresisSimulation::UP, 40},  {HysteresisSimulation::DOWN, 15},
            {HysteresisSimulation::UP, 200}, {HysteresisSimulation::DOWN, e.N},
            {HysteresisSimulation::UP, 7},   {HysteresisSimulation::DOWN, 3},
            {HysteresisSimulation::UP, e.N},
        };
        int avalanches = 0;
        for (const auto& [dir, count] : schedule) {
            for (int i = 0; i < count; ++i, ++avalanches) {
                double H = 0;
                const int trigger = reference.Find(dir, &H);
                if (avalanches % 3 == 0) {
                    double peeked = 0;
                    ASSERT_EQ(e.PeekNext(dir, &peeked), trigger >= 0);
                    if (trigger >= 0) {
                        ASSERT_EQ(peeked, H);
                    }
                }
                rec.avalanches.clear();
                e.FlipNext(dir);
                if (trigger < 0) {
                    ASSERT_TRUE(rec.avalanches.empty());
                    break;
                }
                SCOPED_TRACE("avalanche " + std::to_string(avalanches));
                ASSERT_EQ(rec.avalanches.size(), 1u);
                ASSERT_EQ(rec.avalanches[0].sites.front(), trigger);
                ASSERT_EQ(rec.avalanches[0].H, H);
            }
        }
    }
}

TEST(SortedList, FullSweepRaisesHAndFlipsEverySpinOnce)
{
    SortedListHysteresisSimulation e(2.16, 3, 12, 4);
    RecordingAction rec;
    e.AddAction(rec);
    while (e.M < e.N)
        e.FlipNext();
    std::vector<int> seen(e.N, 0);
    for (size_t i = 0; i < rec.avalanches.size(); ++i) {
        ASSERT_FALSE(rec.avalanches[i].sites.empty());
        if (i > 0) {
            ASSERT_GE(rec.avalanches[i].H, rec.avalanches[i - 1].H);
        }
        for (int s : rec.avalanches[i].sites)
            ++seen[s];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), e.N);
}

TEST(SortedList, NoDisorderFlipsEverythingInOneAvalanche)
{
    SortedListHysteresisSimulation e(0.0, 2, 9, 3);
    RecordingAction rec;
    e.AddAction(rec);
    e.FlipNext();
    EXPECT_EQ(e.M, e.N);
    ASSERT_EQ(rec.avalanches.size(), 1u);
    EXPECT_EQ(rec.avalanches[0].H, e.Z);
}

TEST(SortedList, DownSweepStartsAtTheSmallestField)
{
    SortedListHysteresisSimulation e(1.0, 2, 10, 6);
    while (e.M < e.N)
        e.FlipNext();
    int bottom = 0;
    for (int i = 1; i < e.N; ++i)
        if (e.Field(i) < e.Field(bottom))
            bottom = i;
    RecordingAction rec;
    e.AddAction(rec);
    e.FlipNext(HysteresisSimulation::DOWN);
    ASSERT_EQ(rec.avalanches.size(), 1u);
    EXPECT_EQ(rec.avalanches[0].sites.front(), bottom);
    EXPECT_EQ(rec.avalanches[0].H, -e.Z - e.Field(bottom));
}

// Each engine remembers its own last search direction: an engine built after
// another one was turned down must sweep exactly like one built alone.
TEST(SortedList, TurningOneEngineAroundDoesNotAffectAnother)
{
    RecordingAction rec;
    auto sweep = [&rec](SortedListHysteresisSimulation& e) {
        e.AddAction(rec);
        while (e.M < e.N)
            e.FlipNext();
        return rec.avalanches;
    };
    SortedListHysteresisSimulation alone(1.5, 2, 12, 21);
    const std::vector<Avalanche> want = sweep(alone);

    SortedListHysteresisSimulation turned(1.5, 2, 12, 5);
    sweep(turned);
    turned.FlipNext(HysteresisSimulation::DOWN);
    SortedListHysteresisSimulation later(1.5, 2, 12, 21);
    const std::vector<Avalanche> got = sweep(later);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].H, want[i].H);
        ASSERT_EQ(got[i].sites, want[i].sites);
    }
}

}  // namespace
