// The bits engine: lattice helpers, class bookkeeping against a recount from the
// bits, avalanche propagation, the root finders, the class choice and the
// coordinate draws of long chains.
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HysteresisFiles/BitsHysteresisSimulation.h"
#include "HysteresisFiles/NoFlipProbability.h"
#include "tests/TestSupport.h"

using namespace rfim;

namespace {

using testing_support::Avalanche;
using testing_support::RecordingAction;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

using testing_support::IndexOf;

// The bit pattern of a double: equal patterns are the same double, NaNs included.
std::uint64_t BitsOf(double x)
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

TEST(BitsLattice, CoordinatesAndNeighboursMatchModularArithmetic)
{
    for (int D = 1; D <= 4; ++D) {
        for (int L : {1, 2, 3, 5}) {
            SCOPED_TRACE("D=" + std::to_string(D) + " L=" + std::to_string(L));
            BitsHysteresisSimulation e(1.0, D, L, 1);
            std::vector<int> coords(D), store(e.Z * D);
            std::vector<Site> nbrs(e.Z);
            std::vector<int*> nbrCoords(e.Z);
            for (int j = 0; j < e.Z; ++j)
                nbrCoords[j] = store.data() + j * D;
            for (int site = 0; site < e.N; ++site) {
                e.GetCoords(site, coords.data());
                ASSERT_EQ(IndexOf(coords, L), site);
                ASSERT_EQ(e.GetCoord(coords.data()), site);
                e.FindNeighbors(site, coords.data(), nbrs.data(), nbrCoords.data());
                for (int j = 0; j < e.Z; ++j) {
                    std::vector<int> expected = coords;
                    const int axis = j / 2;
                    expected[axis] = (coords[axis] + (j % 2 == 0 ? 1 : L - 1)) % L;
                    ASSERT_EQ(std::vector<int>(nbrCoords[j], nbrCoords[j] + D), expected)
                        << "site " << site << " slot " << j;
                    ASSERT_EQ(nbrs[j], IndexOf(expected, L)) << "site " << site << " slot " << j;
                }
            }
        }
    }
    BitsHysteresisSimulation square(1.0, 2, 3, 1);
    std::vector<Site> nbrs(4);
    std::vector<int> store(8);
    std::vector<int*> nbrCoords{&store[0], &store[2], &store[4], &store[6]};
    const int site5[] = {1, 2};
    square.FindNeighbors(5, site5, nbrs.data(), nbrCoords.data());
    EXPECT_EQ(nbrs, (std::vector<Site>{8, 2, 3, 4}));
}

TEST(BitsEngine, RefusesParametersThatDefineNoModel)
{
    struct Case {
        double R;
        int D, L;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{{0.0, 2, 4, "disorder R"},
                                           {-0.0, 2, 4, "disorder R"},
                                           {Inf, 2, 4, "disorder R"},
                                           {-Inf, 2, 4, "disorder R"},
                                           {NaN, 2, 4, "disorder R"},
                                           {1e16, 2, 4, "1e15"},
                                           {-1e20, 2, 4, "1e15"},
                                           {1.0, 0, 4, "dimension"},
                                           {1.0, 2, 0, "side length"},
                                           {1.0, 63, 2, "4611686018427387904"},
                                           {1.0, 3, 1664511, "1664511^3"}}) {
        SCOPED_TRACE("R=" + std::to_string(c.R) + " D=" + std::to_string(c.D) +
                     " L=" + std::to_string(c.L));
        try {
            BitsHysteresisSimulation e(c.R, c.D, c.L, 1);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos);
        }
    }
}

// The sweep starts at H = -3 - k with every spin down, k the smallest integer
// k >= 0 for which the N fields are expected to hold at most 1e-6 above Z + 3 + k.
// The values of k come from a 50-digit evaluation of the Gaussian tail.
TEST(BitsEngine, StartsBelowTheFieldsExpectedAboveZPlusThree)
{
    struct Built {
        int D, L;
        double R;
        long long k;
    };
    for (const Built& c : std::vector<Built>{{2, 100, 1.0, 0},  // the console's default
                                             {3, 4, 1.5, 0},
                                             {3, 25, 2.16, 5},  // rfonce's default
                                             {3, 16, 4.0, 16},
                                             {3, 16, -8.0, 41},
                                             {2, 32, 3.0, 12},
                                             {1, 2000, 2.0, 8},
                                             {3, 1, 8.0, 30}}) {
        SCOPED_TRACE("D=" + std::to_string(c.D) + " L=" + std::to_string(c.L) +
                     " R=" + std::to_string(c.R));
        BitsHysteresisSimulation e(c.R, c.D, c.L, 7);
        EXPECT_EQ(BitsHysteresisSimulation::StartOffset(c.R, e.Z, e.N), c.k);
        EXPECT_EQ(e.H, -3.0 - c.k);
        EXPECT_EQ(e.M, -e.N);
        std::vector<long long> allDown(e.Z + 1, 0);
        allDown[0] = e.N;
        EXPECT_EQ(e.downCount, allDown);
        EXPECT_EQ(e.spins.size(), static_cast<std::size_t>((e.N + 31) / 32));
        EXPECT_DOUBLE_EQ(e.erfcScale, 1.0 / (std::sqrt(2.0) * std::fabs(c.R)));
    }
    // Lattices too large to build here, up to the largest disorder accepted. At
    // |R| = 1e15 one unit of k moves the argument of erfc by less than its
    // rounding: k may miss by one there.
    struct Sized {
        int Z;
        long long N;
        double R;
        long long k, slack;
    };
    for (const Sized& c : std::vector<Sized>{{2, 2147483647, 1.0, 4, 0},
                                             {4, 46340 * 46340, 1.0, 2, 0},
                                             {2, 2147483647, 2.16, 13, 0},
                                             {2, 2147483647, 8.0, 60, 0},
                                             {6, 1290 * 1290 * 1290, 8.0, 56, 0},
                                             {6, 1290 * 1290 * 1290, 1e10, 80355412183, 0},
                                             {2, 2147483647, 1e15, 8035586595014653, 1},
                                             {2, 1, -1e15, 4753424308822894, 1}}) {
        SCOPED_TRACE("Z=" + std::to_string(c.Z) + " N=" + std::to_string(c.N) +
                     " R=" + std::to_string(c.R));
        const long long k = BitsHysteresisSimulation::StartOffset(c.R, c.Z, c.N);
        EXPECT_LE(std::llabs(k - c.k), c.slack) << k;
        // The start is an exact integer field, so the classes' bounds keep their steps of 2.
        EXPECT_LT(static_cast<double>(k) + c.Z + 3, 9007199254740992.0);
    }
}

// Time steps made only of skipped copies, over all checked sweeps.
int skippedOnlySteps = 0;

// Sweeps while checking, after every avalanche, the class counts against a
// recount from the bits, M against the bits, and that every flip reported a
// site that had been down and is up now.
void SweepCheckingBookkeeping(
    double R, int D, int L, int seed,
    BitsHysteresisSimulation::Numbering numbering = BitsHysteresisSimulation::Numbering::AUTOMATIC)
{
    SCOPED_TRACE("R=" + std::to_string(R) + " D=" + std::to_string(D) + " L=" + std::to_string(L) +
                 " seed=" + std::to_string(seed) +
                 " numbering=" + std::to_string(static_cast<int>(numbering)));
    BitsHysteresisSimulation e(R, D, L, seed, numbering);
    RecordingAction rec;
    e.AddAction(rec);
    std::vector<char> flipped(e.N, 0);
    std::vector<int> coords(D);
    std::vector<long long> recount(e.Z + 1);
    double lastH = e.H;
    while (e.M < e.N) {
        const int before = e.M;
        e.FlipNext();
        const Avalanche& a = rec.avalanches.back();
        ASSERT_FALSE(a.sites.empty());
        ASSERT_EQ(e.M - before, 2 * static_cast<int>(a.sites.size()));
        ASSERT_TRUE(std::isfinite(e.H));
        ASSERT_GE(e.H, lastH);
        ASSERT_EQ(a.H, e.H);
        lastH = e.H;
        ASSERT_GE(a.shells, 1);
        ASSERT_EQ(a.shellOf.front(), 0);
        for (std::size_t i = 0; i < a.sites.size(); ++i) {
            ASSERT_FALSE(flipped[a.sites[i]]) << "site " << a.sites[i] << " flipped twice";
            flipped[a.sites[i]] = 1;
            if (i > 0) {
                // Every time step but the last holds a flip.
                const int step = a.shellOf[i] - a.shellOf[i - 1];
                ASSERT_TRUE(step == 0 || step == 1);
            }
        }
        // A last step made only of skipped copies queues nothing more.
        const int extra = a.shells - (a.shellOf.back() + 1);
        ASSERT_TRUE(extra == 0 || extra == 1) << extra;
        skippedOnlySteps += extra;
        std::fill(recount.begin(), recount.end(), 0);
        int up = 0;
        // Row by row (the order of the recorded flips); the engine may number
        // the sites otherwise.
        for (int row = 0; row < e.N; ++row) {
            for (int i = D - 1, rest = row; i >= 0; --i, rest /= L)
                coords[i] = rest % L;
            const int site = e.GetCoord(coords.data());
            ASSERT_EQ(e(coords.data()), e.IsUp(site));
            ASSERT_EQ(e.IsUp(site), flipped[row] != 0);
            if (e.IsUp(site))
                ++up;
            else
                ++recount[e.NeighborsUp(site, coords.data())];
        }
        ASSERT_EQ(e.M, 2 * up - e.N);
        ASSERT_EQ(e.downCount, recount) << "after avalanche " << rec.avalanches.size();
    }
    EXPECT_EQ(rec.Flips(), e.N);
    // Nothing is left to flip: a further call reports nothing.
    e.FlipNext();
    EXPECT_EQ(rec.Flips(), e.N);
}

TEST(BitsEngine, ClassCountsEqualARecountAfterEveryAvalanche)
{
    struct Case {
        double R;
        int D, L;
    };
    for (const Case& c : std::vector<Case>{{0.9, 1, 7},
                                           {1.0, 1, 2},
                                           {1.0, 1, 1},
                                           {1.2, 2, 9},
                                           {0.7, 2, 2},
                                           {2.0, 2, 1},
                                           {2.5, 3, 5},
                                           {1.5, 3, 2},
                                           {3.0, 4, 3},
                                           {2.0, 4, 2},
                                           {0.05, 2, 6},
                                           {50.0, 2, 6},
                                           {1e15, 2, 4}})
        for (int seed : {1, 2, 3})
            SweepCheckingBookkeeping(c.R, c.D, c.L, seed);
    // Numbered by blocks, with and without padding.
    for (const Case& c : std::vector<Case>{{1.2, 2, 33}, {2.5, 3, 8}, {2.5, 3, 10}, {3.0, 4, 5}})
        SweepCheckingBookkeeping(c.R, c.D, c.L, 1, BitsHysteresisSimulation::Numbering::BLOCKS);
    // Sites queued twice whose copy made a time step of its own did occur.
    EXPECT_GT(skippedOnlySteps, 0);
}

// Very small R makes every neighbour decision certain: the first avalanche
// flips the whole lattice breadth-first from its trigger, neighbours queued in
// slot order, a site queued twice flipping once.
// The attempt a one-at-a-time search accepts: sites drawn from twin, the first
// down one with k up neighbour slots.
int FirstAttemptOfClass(BitsHysteresisSimulation& e, RandomGenerator& twin, int k)
{
    std::vector<int> coords(e.D);
    for (;;) {
        for (int& c : coords)
            c = BitsSiteSearch::DrawCoordinate(twin, e.L);
        const int site = e.GetCoord(coords.data());
        if (!e.IsUp(site) && e.NeighborsUp(site, coords.data()) == k)
            return site;
    }
}

// Every site search, in turn, pipelined and through the set of a rare class,
// accepts the first attempt of the chosen class and leaves the generator where
// a search of one attempt at a time leaves it: for every non-empty class after
// every avalanche, through whole sweeps, with the boundaries, L = 2 and 3, and
// axes drawn with two uniforms a coordinate.
TEST(BitsEngine, SiteSearchesAcceptTheFirstAttemptOfTheClass)
{
    using Numbering = BitsHysteresisSimulation::Numbering;
    const struct {
        int D, L;
        double R;
        int avalanches;
        Numbering numbering;
    } cases[] = {
        {1, 500, 1.0, -1, Numbering::ROWS},
        {2, 30, 1.5, -1, Numbering::ROWS},
        {3, 10, 2.16, -1, Numbering::ROWS},
        {3, 13, 4.0, -1, Numbering::ROWS},
        {4, 5, 3.0, -1, Numbering::ROWS},
        {3, 2, 8.0, -1, Numbering::ROWS},
        {2, 3, 6.0, -1, Numbering::ROWS},
        {2, 64, 1.2, -1, Numbering::ROWS},
        {1, BitsSiteSearch::FINE_COORDINATE_LENGTH + 12345, 1.0, 3, Numbering::ROWS},
        {3, 10, 2.16, -1, Numbering::BLOCKS},
        {2, 40, 1.5, -1, Numbering::BLOCKS},
        {4, 4, 3.0, -1, Numbering::BLOCKS},
        {2, 300, 1.5, 400, Numbering::ROWS},  // filter cells of 2 x 2 sites
    };
    enum Search { PIPELINED, IN_TURN, TRACKED };
    for (const auto& c : cases) {
        SCOPED_TRACE("D=" + std::to_string(c.D) + " L=" + std::to_string(c.L) +
                     " numbering=" + std::to_string(static_cast<int>(c.numbering)));
        BitsHysteresisSimulation e(c.R, c.D, c.L, 5, c.numbering);
        ASSERT_EQ(e.lattice.Blocked(), c.numbering == Numbering::BLOCKS);
        for (int n = 0; e.M < e.N && n != c.avalanches; ++n) {
            for (int k = 0; k <= e.Z; ++k) {
                if (e.downCount[k] == 0)
                    continue;
                RandomGenerator twin = e.Generator();
                for (const Search search : {PIPELINED, IN_TURN, TRACKED}) {
                    if (search == TRACKED && !e.search.Tracks(k))
                        continue;
                    const int expected = FirstAttemptOfClass(e, twin, k);
                    const int found = search == PIPELINED ? e.search.FindPipelined(k)
                                      : search == IN_TURN ? e.search.FindInTurn(k)
                                                          : e.search.FindTracked(k);
                    ASSERT_EQ(found, expected)
                        << "class " << k << " after " << n << ", search " << search;
                    RandomGenerator after = e.Generator(), next = twin;
                    for (int i = 0; i < 3; ++i)
                        ASSERT_EQ(after.Uniform(), next.Uniform()) << "class " << k;
                }
            }
            e.FlipNext();
        }
    }
    // The pipeline is what large lattices use, numbered by blocks; small ones
    // search in turn, numbered row by row.
    const BitsHysteresisSimulation small(1.0, 3, 100, 1), large(1.0, 3, 330, 1);
    EXPECT_FALSE(small.search.Pipelines());
    EXPECT_FALSE(small.lattice.Blocked());
    EXPECT_TRUE(large.search.Pipelines());
    EXPECT_TRUE(large.lattice.Blocked());
    // Not where the padding of the blocks would add more than an eighth.
    EXPECT_TRUE(BitsHysteresisSimulation::NumbersByBlocks(5, 32));
    EXPECT_FALSE(BitsHysteresisSimulation::NumbersByBlocks(5, 33));
    EXPECT_FALSE(BitsHysteresisSimulation::NumbersByBlocks(1, 40000000));
}

// Numbering the sites by blocks changes how far apart neighbours lie in
// memory, and nothing else: the same avalanches at the same fields, flip for
// flip, for every dimension, with and without padding.
TEST(BitsEngine, NumberingByBlocksChangesNoResult)
{
    using Numbering = BitsHysteresisSimulation::Numbering;
    const struct {
        int D, L;
        double R;
    } cases[] = {
        {2, 33, 1.2}, {2, 64, 0.9}, {3, 16, 2.16}, {3, 10, 4.0}, {4, 8, 3.0}, {5, 4, 6.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("D=" + std::to_string(c.D) + " L=" + std::to_string(c.L));
        BitsHysteresisSimulation rows(c.R, c.D, c.L, 7, Numbering::ROWS);
        BitsHysteresisSimulation blocks(c.R, c.D, c.L, 7, Numbering::BLOCKS);
        ASSERT_FALSE(rows.lattice.Blocked());
        ASSERT_TRUE(blocks.lattice.Blocked());
        EXPECT_EQ(blocks.spins.size() * SpinBits::WORD_BITS,
                  static_cast<std::size_t>(blocks.lattice.Numbers()));
        RecordingAction rowFlips, blockFlips;
        rows.AddAction(rowFlips);
        blocks.AddAction(blockFlips);
        while (rows.M < rows.N) {
            rows.FlipNext();
            blocks.FlipNext();
            ASSERT_EQ(blocks.M, rows.M);
            const Avalanche &r = rowFlips.avalanches.back(), &b = blockFlips.avalanches.back();
            ASSERT_EQ(BitsOf(b.H), BitsOf(r.H)) << "avalanche " << rowFlips.avalanches.size();
            ASSERT_EQ(b.sites, r.sites);
            ASSERT_EQ(b.shellOf, r.shellOf);
        }
        EXPECT_EQ(blocks.M, blocks.N);
        RandomGenerator rowsNext = rows.Generator(), blocksNext = blocks.Generator();
        EXPECT_EQ(BitsOf(blocksNext.Uniform()), BitsOf(rowsNext.Uniform()));
    }
}

// The set of a tracked class holds exactly its down spins after every
// avalanche, through sweeps in which classes outgrow their sets and, once rare
// again, are gathered back by a scan of the lattice; its filter answers
// "maybe" exactly for the cells that hold a member.
TEST(BitsEngine, RareClassSetsHoldExactlyTheirClass)
{
    const struct {
        int D, L;
        double R;
    } cases[] = {
        {2, 64, 1.2}, {3, 16, 2.16}, {3, 20, 4.0}, {1, 6000, 1.0}, {4, 7, 3.0}, {3, 2, 8.0},
    };
    int outgrown = 0, gathered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("D=" + std::to_string(c.D) + " L=" + std::to_string(c.L));
        BitsHysteresisSimulation e(c.R, c.D, c.L, 3);
        EXPECT_EQ(e.search.RareClassSize(), std::max(1LL, e.N / BitsSiteSearch::RARE_CLASS_SHARE));
        EXPECT_FALSE(e.search.Tracks(0));
        for (int k = 1; k <= e.Z; ++k)
            EXPECT_TRUE(e.search.Tracks(k));
        std::vector<int> coords(e.D);
        std::vector<char> wasTracked(e.Z + 1);
        for (int n = 0; e.M < e.N; ++n) {
            for (int k = 0; k <= e.Z; ++k)
                wasTracked[k] = e.search.Tracks(k);
            e.FlipNext();
            std::vector<int> members(e.Z + 1, 0);
            const int shift = e.search.FilterShift();
            auto cell = [&](const int* c) {
                return std::make_pair(c[0] >> shift, e.D > 1 ? c[1] >> shift : 0);
            };
            std::vector<std::set<std::pair<int, int>>> cells(e.Z + 1);
            for (int s = 0; s < e.N; ++s) {
                if (e.IsUp(s))
                    continue;
                e.GetCoords(s, coords.data());
                const int k = e.NeighborsUp(s, coords.data());
                ++members[k];
                cells[k].insert(cell(coords.data()));
                if (e.search.Tracks(k)) {
                    ASSERT_TRUE(e.search.RareSites(k).Contains(s))
                        << "site " << s << " class " << k;
                }
            }
            for (int s = 0; s < e.N; s += 1 + e.N / 500) {
                e.GetCoords(s, coords.data());
                for (int k = 0; k <= e.Z; ++k)
                    if (e.search.Tracks(k)) {
                        ASSERT_EQ(e.search.MayHold(k, coords.data()),
                                  cells[k].count(cell(coords.data())) == 1)
                            << "site " << s << " class " << k;
                    }
            }
            for (int k = 0; k <= e.Z; ++k) {
                ASSERT_EQ(members[k], e.downCount[k]) << "class " << k << " after " << n;
                if (e.search.Tracks(k)) {
                    ASSERT_EQ(e.search.RareSites(k).Size(), members[k]) << "class " << k;
                }
                outgrown += wasTracked[k] && !e.search.Tracks(k);
                gathered += !wasTracked[k] && e.search.Tracks(k);
            }
        }
    }
    EXPECT_GT(outgrown, 0);
    EXPECT_GT(gathered, 0);
}

// A cell of the filter can hold more members than its count reaches: the
// count then stays full, and the cell keeps answering "maybe" while any
// member is left (here the last of 256).
TEST(BitsEngine, RareClassFilterNeverHidesAMember)
{
    const SiteLattice lattice(2, 4000);
    const int N = 4000 * 4000;
    const SiteVector<std::uint32_t> spins(N / SpinBits::WORD_BITS, 0u);
    std::vector<long long> downCount(5, 0);
    downCount[0] = N;
    RandomGenerator generator(1);
    BitsSiteSearch search(lattice, N, spins, downCount, generator);
    ASSERT_EQ(search.FilterShift(), 4);  // cells of 16 x 16 sites
    std::vector<std::array<int, 2>> sites;
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 16; ++y)
            sites.push_back({x, y});
    // Class 0 is not tracked; class 1 is.
    for (const auto& c : sites)
        search.MoveUpClass(lattice.GetLoc(c.data()), c.data(), 0);
    ASSERT_EQ(search.RareSites(1).Size(), 256);
    const int outside[][2] = {{16, 0}, {0, 16}, {3999, 3999}};
    for (const auto& c : outside)
        EXPECT_FALSE(search.MayHold(1, c));
    for (size_t i = 0; i + 1 < sites.size(); ++i) {
        search.LeaveClass(lattice.GetLoc(sites[i].data()), sites[i].data(), 1);
        ASSERT_TRUE(search.MayHold(1, sites.back().data())) << i;
    }
    EXPECT_EQ(search.RareSites(1).Size(), 1);
    EXPECT_TRUE(search.RareSites(1).Contains(lattice.GetLoc(sites.back().data())));
}

TEST(BitsEngine, DeterministicLimitPropagatesBreadthFirst)
{
    struct Case {
        int D, L, shells;
    };
    // For D = 2, L = 3 the last shell holds only copies of sites that flipped
    // in the shell before: it is still counted.
    for (const Case& c : std::vector<Case>{{2, 3, 4}, {1, 5, 4}, {2, 2, 3}, {3, 1, 1}}) {
        SCOPED_TRACE("D=" + std::to_string(c.D) + " L=" + std::to_string(c.L));
        BitsHysteresisSimulation e(1e-3, c.D, c.L, 11);
        RecordingAction rec;
        e.AddAction(rec);
        e.FlipNext();
        ASSERT_EQ(rec.avalanches.size(), 1u);
        const Avalanche& a = rec.avalanches[0];
        EXPECT_EQ(e.M, e.N);
        EXPECT_EQ(a.shells, c.shells);
        // Every spin of class 0 (all of them at the start) flips on gaining an
        // up neighbour.
        EXPECT_EQ(e.flipProb[0], 1.0);

        // Reference: plain breadth-first search in slot order with duplicates.
        std::vector<int> order, queue{a.sites[0]}, coords(c.D), store(e.Z * c.D);
        std::vector<Site> nbrs(e.Z);
        std::vector<int*> nbrCoords(e.Z);
        for (int j = 0; j < e.Z; ++j)
            nbrCoords[j] = store.data() + j * c.D;
        std::vector<char> up(e.N, 0);
        int neighbourDraws = 0;  // one per flip and down neighbour slot, queued or not
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const int s = queue[head];
            if (up[s])
                continue;
            up[s] = 1;
            order.push_back(s);
            e.GetCoords(s, coords.data());
            e.FindNeighbors(s, coords.data(), nbrs.data(), nbrCoords.data());
            for (int n : nbrs)
                if (!up[n]) {
                    queue.push_back(n);
                    ++neighbourDraws;
                }
        }
        EXPECT_EQ(a.sites, order);

        // Uniforms drawn: u1 (again while 0), u2, D for the one site attempt
        // (every site is in class 0), then the neighbour decisions.
        RandomGenerator twin(11);
        while (twin.Uniform() == 0) {
        }
        for (int i = 0; i < 1 + c.D + neighbourDraws; ++i)
            twin.Uniform();
        RandomGenerator engineNext = e.Generator();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(engineNext.Uniform(), twin.Uniform());
    }
}

TEST(BitsEngine, OneSpinAvalancheMovesEachDownNeighbourUpOneClass)
{
    // At large R the first avalanche is mostly a single spin of class 0 whose
    // neighbours are all down: each of them moves to class 1.
    int singles = 0;
    for (int seed = 1; seed <= 10; ++seed) {
        BitsHysteresisSimulation e(5.0, 3, 6, seed);
        RecordingAction rec;
        e.AddAction(rec);
        const double start = e.H;
        e.FlipNext();
        ASSERT_EQ(rec.avalanches.size(), 1u);
        EXPECT_GT(e.H, start);
        if (rec.avalanches[0].sites.size() != 1)
            continue;
        ++singles;
        EXPECT_EQ(rec.avalanches[0].shells, 1);
        EXPECT_EQ(e.M, -e.N + 2);
        EXPECT_EQ(e.downCount[0], e.N - 1 - e.Z);
        EXPECT_EQ(e.downCount[1], e.Z);
    }
    EXPECT_GT(singles, 0);
}

TEST(BitsEngine, SameSeedSameRunAndNegativeDisorderSamplesTheSameLaw)
{
    auto run = [](double R, int seed) {
        BitsHysteresisSimulation e(R, 2, 12, seed);
        RecordingAction rec;
        e.AddAction(rec);
        while (e.M < e.N)
            e.FlipNext();
        std::vector<std::pair<double, std::vector<int>>> result;
        for (const Avalanche& a : rec.avalanches)
            result.push_back({a.H, a.sites});
        return result;
    };
    const auto first = run(1.3, 4);
    EXPECT_EQ(run(1.3, 4), first);
    EXPECT_EQ(run(-1.3, 4), first);
    EXPECT_NE(run(1.3, 5), first);
}

// One site with Z = 40 and R = 0.1 flips near H = 40, while the rate at H = -3
// underflows to 0 and is replaced by 0.05: the first guess -ln(u1)/0.05 lies far
// below the root. For u1 in (exp(-1), 0.5] the first guess is at most 20 and
// P_none there is about 1 >= 2 u1, so the reflected second guess has no
// logarithm; for smaller u1 the pair (0, 20) is used. Both must reach the root.
TEST(BitsEngine, FallbackRateFindsAFarFirstFlip)
{
    int reflectedless = 0, fixedPair = 0;
    for (int seed = 1; seed <= 40; ++seed) {
        RandomGenerator twin(seed);
        const double u1 = twin.Uniform();
        const bool noReflection = u1 > std::exp(-1.0) && u1 <= 0.5;
        const bool largeStep = u1 > 0 && u1 < std::exp(-1.0);
        if (!noReflection && !largeStep)
            continue;
        SCOPED_TRACE("seed=" + std::to_string(seed) + " u1=" + std::to_string(u1));
        reflectedless += noReflection;
        fixedPair += largeStep;
        BitsHysteresisSimulation e(0.1, 20, 1, seed);
        e.FlipNext();
        EXPECT_EQ(e.M, e.N);
        // The site flips where its field exceeds Z - H: 40 - H is a Gaussian
        // deviate of width 0.1.
        EXPECT_NEAR(e.H, 40.0, 0.6);
    }
    EXPECT_GT(reflectedless, 0);
    EXPECT_GT(fixedPair, 0);
}

TEST(BitsEngine, FlipProbabilitiesAreProbabilitiesGrowingWithTheField)
{
    for (double R : {0.3, 1.0, 2.5}) {
        SCOPED_TRACE("R=" + std::to_string(R));
        BitsHysteresisSimulation e(R, 2, 10, 3);
        std::vector<double> previous(e.Z, 0.0);
        while (e.M < e.N) {
            // Classes that hold down spins when the avalanche starts.
            std::vector<long long> counts = e.downCount;
            e.FlipNext();
            for (int k = 0; k < e.Z; ++k) {
                if (counts[k] == 0)
                    continue;
                ASSERT_GE(e.flipProb[k], 0.0) << k;
                ASSERT_LE(e.flipProb[k], 1.0) << k;
                ASSERT_GE(e.flipProb[k], previous[k]) << k;
                previous[k] = e.flipProb[k];
            }
        }
    }
}

// The tables StartNext leaves at the new field, which it takes from the root
// finding or from the call before, are their formulas to the last bit: at
// every avalanche of sweeps from small to large disorder, and across peeks.
TEST(BitsEngine, TablesAtTheNewFieldAreTheirFormulasToTheLastBit)
{
    for (double R : {0.7, 2.16, 8.0, 300.0, 1e3, 1e10}) {
        SCOPED_TRACE("R=" + std::to_string(R));
        BitsHysteresisSimulation e(R, 3, 6, 7);
        for (int n = 0; e.M < e.N; ++n) {
            double field;
            ASSERT_TRUE(e.PeekNext(&field));
            if (n % 3 == 0) {
                ASSERT_TRUE(e.PeekNext(&field));  // the same avalanche again
            }
            // Nothing has flipped since the tables were made at field.
            double lambda = 0.0;
            for (int k = 0; k <= e.Z; ++k) {
                const double t = field + 2 * k - e.Z;
                ASSERT_EQ(BitsOf(e.invStable[k]), BitsOf(1.0 / e.intrhoc(t))) << k << " " << n;
                const double rate =
                    e.downCount[k] > 0 ? e.downCount[k] * e.rho(t) * e.invStable[k] : 0.0;
                ASSERT_EQ(BitsOf(e.classRate[k]), BitsOf(rate)) << k << " " << n;
                lambda += rate;
                if (k == e.Z)
                    continue;
                const double stable = e.intrhoc(t);
                const double p = stable > 0 ? 1 - e.intrhoc(t + 2) / stable : 1.0;
                ASSERT_EQ(BitsOf(e.flipProb[k]), BitsOf(p)) << k << " " << n;
            }
            ASSERT_TRUE(std::isfinite(lambda));
            e.FlipNext();
            ASSERT_EQ(e.H, field);
        }
    }
}

// The field of every avalanche is the one the plain steps of StartNext give
// with pNoneError, BracketRoot and FindRoot, to the last bit: StartNext takes
// P_none and its tables from what it has computed before, and must not move
// a single field by doing so.
TEST(BitsEngine, NextFieldIsTheRootOfPNoneErrorToTheLastBit)
{
    for (double R : {0.5, 2.16, 8.0, 100.0, 999.0, 1e3, 1e8}) {
        SCOPED_TRACE("R=" + std::to_string(R));
        BitsHysteresisSimulation e(R, 3, 7, 2);
        for (int n = 0; e.M < e.N; ++n) {
            RandomGenerator twin = e.Generator();
            double u1;
            do
                u1 = twin.Uniform();
            while (u1 == 0);
            double lambda = 0.0;
            for (int k = 0; k <= e.Z; ++k) {
                const double t = e.H + 2 * k - e.Z;
                e.invStable[k] = 1.0 / e.intrhoc(t);
                if (e.downCount[k] > 0)
                    lambda += e.downCount[k] * e.rho(t) * e.invStable[k];
            }
            if (lambda == 0)
                lambda = BitsHysteresisSimulation::FALLBACK_RATE;
            const bool large = std::fabs(R) >= BitsHysteresisSimulation::NOISE_LIMITED_DISORDER;
            const double noise = large ? e.RootNoise(e.DownSpins(), lambda) : 0.0;
            const double largeStep =
                (large ? std::fabs(R) : 1.0) * BitsHysteresisSimulation::LARGE_STEP;
            double dh1 = -std::log(u1) / lambda, f1, dh2, f2;
            if (dh1 > largeStep) {
                dh1 = 0.0;
                f1 = e.pNoneError(dh1, u1);
                dh2 = largeStep;
                f2 = e.pNoneError(dh2, u1);
            } else {
                f1 = e.pNoneError(dh1, u1);
                const double reflected = u1 - f1;
                dh2 = reflected > 0 ? -std::log(reflected) / lambda : 2.0 * dh1;
                f2 = e.pNoneError(dh2, u1);
            }
            if (dh1 == dh2)
                dh2 = dh1 * BitsHysteresisSimulation::NUDGE;
            e.BracketRoot(u1, &dh1, &f1, &dh2, &f2);
            const double expected = e.H + e.FindRoot(u1, dh1, f1, dh2, f2, noise);
            e.FlipNext();
            ASSERT_EQ(BitsOf(e.H), BitsOf(expected)) << "avalanche " << n;
        }
    }
}

// NoFlipProbability gives the double pNoneError gives, whether it computes
// P_none, finds it among its evaluations, or takes powers it remembers: steps
// far apart, steps below the rounding of dh + H, steps that come back, and
// the same steps after the class counts and the field have moved on.
TEST(BitsRootFinding, NoFlipProbabilityIsPNoneErrorToTheLastBit)
{
    for (double R : {0.5, 2.16, 8.0, 999.0, 1e6}) {
        SCOPED_TRACE("R=" + std::to_string(R));
        BitsHysteresisSimulation e(R, 2, 12, 3);
        NoFlipProbability p(e.Z, e.erfcScale);
        RandomGenerator draws(11);
        for (int n = 0; e.M < e.N; ++n) {
            p.Start(e.H, e.downCount.data(), e.invStable.data());
            const double r = draws.Uniform();
            const double scale = 1.0 / (e.N * e.rho(0.0) + 1e-300);
            std::vector<double> steps;
            for (int i = 0; i < 12; ++i)
                steps.push_back(scale * draws.Uniform());
            const double at = steps[3];
            for (double tiny : {1e-18, 1e-17, 5e-17, 1e-16, -3e-17})
                steps.push_back(at + tiny * (1 + std::fabs(e.H)));
            steps.push_back(0.0);
            steps.push_back(at);
            steps.push_back(steps[0]);
            for (double dh : steps) {
                ASSERT_EQ(BitsOf(p.Error(dh, r)), BitsOf(e.pNoneError(dh, r)))
                    << "dh " << dh << " after " << n;
                const double* stables = p.StablesAt(dh + e.H);
                ASSERT_NE(stables, nullptr);
                for (int k = 0; k <= e.Z; ++k) {
                    if (e.downCount[k] == 0)
                        continue;
                    ASSERT_EQ(BitsOf(stables[k]), BitsOf(e.intrhoc(dh + e.H + 2 * k - e.Z)));
                }
            }
            EXPECT_EQ(p.StablesAt(std::nextafter(steps[1] + e.H, 1e300)), nullptr);
            e.FlipNext();
        }
    }
}

// Far below the first flip (k > 0) the first step is long, and the pair the
// engine starts from, (0, 20) or its two guesses, must be widened until it holds
// the root. The class counts stand in for lattices of up to 2^31 sites; the
// step taken must solve P_none = u1, with P_none computed here as
// N ln(S(H)/S(H0)) from the upper Gaussian tail q: S(h) = 1 - q(Z - h).
TEST(BitsRootFinding, FirstStepFromFarBelowSolvesItsEquation)
{
    for (double R : {2.16, 8.0, 1e3, 1e10, 1e15}) {
        for (int N : {1, 1000, 2147483647}) {
            SCOPED_TRACE("R=" + std::to_string(R) + " N=" + std::to_string(N));
            for (int seed = 1; seed <= 6; ++seed) {
                BitsHysteresisSimulation e(R, 3, 4, seed);  // 64 sites, all of class 0
                e.downCount[0] = N;
                e.H = -3.0 - static_cast<double>(BitsHysteresisSimulation::StartOffset(R, e.Z, N));
                const double H0 = e.H;
                RandomGenerator twin(seed);
                double u1;
                do
                    u1 = twin.Uniform();
                while (u1 == 0);
                e.StartNext();
                auto q = [&](long double x) { return 0.5L * std::erfc(x / (std::sqrt(2.0L) * R)); };
                const long double lnP = N * (std::log1p(-q(e.Z - static_cast<long double>(e.H))) -
                                             std::log1p(-q(e.Z - H0)));
                // At N near 2^31 the stable probabilities hold q to about 1e-6 of itself.
                EXPECT_NEAR(static_cast<double>(lnP), std::log(u1), 1e-5 * -std::log(u1))
                    << "seed " << seed << ": step " << e.H - H0 << " from " << H0;
                EXPECT_GT(e.H - H0, 0.1 * R) << "seed " << seed;
            }
        }
    }
}

// Functions whose roots are known, for the root finders on their own.
TEST(BitsRootFinding, BracketRootWalksTowardsTheSignChange)
{
    int calls = 0;
    auto line = [&](double x) {
        ++calls;
        return x - 10.0;
    };
    // A straddling pair succeeds without evaluating anything.
    double dh1 = 9.0, f1 = -1.0, dh2 = 12.0, f2 = 2.0;
    EXPECT_TRUE(BracketRootOf(line, &dh1, &f1, &dh2, &f2));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(dh1, 9.0);
    EXPECT_EQ(dh2, 12.0);

    // The end with the smaller |f| moves away from the other one.
    dh1 = 0.0, f1 = line(0.0), dh2 = 1.0, f2 = line(1.0);
    calls = 0;
    EXPECT_TRUE(BracketRootOf(line, &dh1, &f1, &dh2, &f2));
    EXPECT_EQ(dh1, 0.0);
    EXPECT_GT(dh2, 10.0);
    EXPECT_EQ(f2, dh2 - 10.0);
    EXPECT_EQ(calls, 3);  // 1 -> 2.6 -> 6.76 -> 17.576

    // Ties move dh2 on odd tries and dh1 on even ones; without a sign change
    // it gives up after N_TRY expansions.
    std::vector<double> points;
    auto flat = [&](double x) {
        points.push_back(x);
        return 1.0;
    };
    dh1 = 0.0, f1 = 1.0, dh2 = 1.0, f2 = 1.0;
    EXPECT_FALSE(BracketRootOf(flat, &dh1, &f1, &dh2, &f2));
    ASSERT_EQ(points.size(), static_cast<std::size_t>(BitsHysteresisSimulation::N_TRY));
    double lo = 0.0, hi = 1.0;
    for (std::size_t j = 0; j < points.size(); ++j) {
        if (j % 2 == 0) {
            hi = hi + 1.6 * (hi - lo);
            EXPECT_EQ(points[j], hi) << j;
        } else {
            lo = lo + 1.6 * (lo - hi);
            EXPECT_EQ(points[j], lo) << j;
        }
    }
    EXPECT_EQ(dh1, lo);
    EXPECT_EQ(dh2, hi);
}

TEST(BitsRootFinding, BracketRootRefusesEqualSteps)
{
    auto f = [](double x) { return x; };
    double dh1 = 2.0, f1 = 0.5, dh2 = 2.0, f2 = 0.5;
    try {
        BracketRootOf(f, &dh1, &f1, &dh2, &f2);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "BracketRoot: dh1=dh2!");
    }
    f1 = 0.0;
    EXPECT_TRUE(BracketRootOf(f, &dh1, &f1, &dh2, &f2));
}

TEST(BitsRootFinding, FindRootConvergesOnKnownRoots)
{
    struct Case {
        const char* name;
        double (*f)(double);
        double a, b, root;
    };
    const Case cases[] = {
        {"x^2-2", [](double x) { return x * x - 2.0; }, 1.0, 2.0, std::sqrt(2.0)},
        {"cos(x)-x", [](double x) { return std::cos(x) - x; }, 0.0, 1.0, 0.7390851332151607},
        {"exp(-x)-0.3", [](double x) { return std::exp(-x) - 0.3; }, 0.0, 5.0, -std::log(0.3)},
        {"(x-1)^3", [](double x) { return (x - 1) * (x - 1) * (x - 1); }, -3.0, 2.5, 1.0},
        {"step", [](double x) { return x < 0.25 ? -1.0 : 1.0; }, -1.0, 1.0, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double x = FindRootOf(c.f, c.a, c.f(c.a), c.b, c.f(c.b));
        EXPECT_NEAR(x, c.root, 1e-6 * std::fabs(c.root) + 1e-15);
    }
    // Returns at once when the starting b is a root, or when the pair is
    // narrower than twice the tolerance.
    int calls = 0;
    auto counted = [&](double x) {
        ++calls;
        return x - 3.0;
    };
    EXPECT_EQ(FindRootOf(counted, 1.0, -2.0, 3.0, 0.0), 3.0);
    EXPECT_EQ(FindRootOf(counted, 5.0, 2.0, 5.0 + 1e-15, 2.0), 5.0 + 1e-15);
    EXPECT_EQ(calls, 0);
    // Without a sign change it still stops, inside the pair.
    const double x = FindRootOf([](double) { return 1.0; }, 2.0, 1.0, 7.0, 1.0);
    EXPECT_GE(x, 2.0);
    EXPECT_LE(x, 7.0);
}

TEST(BitsRootFinding, EngineEquationHasItsRootWhereNoFlipProbabilityMeetsTheUniform)
{
    BitsHysteresisSimulation e(3.0, 2, 16, 9);
    for (int i = 0; i < 20; ++i)
        e.FlipNext();
    ASSERT_LT(e.M, 0);
    // invStable now holds the stable probabilities at H: nothing flips for dh = 0.
    EXPECT_NEAR(e.pNoneError(0.0, 0.3), 0.7, 1e-12);
    for (double r : {0.999, 0.6, 0.05, 1e-6}) {
        SCOPED_TRACE("r=" + std::to_string(r));
        double dh1 = 0.0, f1 = e.pNoneError(0.0, r), dh2 = 0.01, f2 = e.pNoneError(0.01, r);
        EXPECT_TRUE(e.BracketRoot(r, &dh1, &f1, &dh2, &f2));
        const double root = e.FindRoot(r, dh1, f1, dh2, f2);
        EXPECT_GT(root, 0.0);
        EXPECT_NEAR(e.pNoneError(root, r), 0.0, 1e-12);
        EXPECT_GT(e.pNoneError(root * (1 - 1e-9), r), 0.0);
        EXPECT_LT(e.pNoneError(root * (1 + 1e-9), r), 0.0);
    }
}

TEST(BitsClassChoice, ChoosesANonEmptyClassByRunningRate)
{
    BitsHysteresisSimulation e(1.0, 2, 5, 1);  // classes 0..4
    struct Case {
        std::vector<long long> counts;
        std::vector<double> rates;
        double u2, lambda;
        int expected;
    };
    const std::vector<Case> cases = {
        // u2 = 0 takes the first class holding down spins, even at rate 0.
        {{0, 3, 2, 0, 0}, {0, 0, 1, 0, 0}, 0.0, 1.0, 1},
        {{0, 0, 0, 5, 1}, {0, 0, 0, 2, 3}, 0.0, 5.0, 3},
        // The smallest class whose running sum reaches u2 * lambda.
        {{4, 3, 2, 1, 0}, {1, 2, 3, 4, 0}, 0.25, 10.0, 1},
        {{4, 3, 2, 1, 0}, {1, 2, 3, 4, 0}, 0.3, 10.0, 1},
        {{4, 3, 2, 1, 0}, {1, 2, 3, 4, 0}, 0.31, 10.0, 2},
        {{4, 3, 2, 1, 0}, {1, 2, 3, 4, 0}, 0.999, 10.0, 3},
        // An empty class is skipped however its rate came out.
        {{4, 0, 2, 0, 0}, {1, 5, 3, 0, 0}, 0.2, 9.0, 2},
        // No usable total, or rounding short of the target: the highest
        // class holding down spins.
        {{4, 3, 2, 0, 0}, {0, 0, 0, 0, 0}, 0.5, 0.0, 2},
        {{4, 3, 0, 1, 0}, {1, NaN, 0, 1, 0}, 0.5, NaN, 3},
        {{4, 3, 0, 1, 0}, {1, Inf, 0, 1, 0}, 0.5, Inf, 3},
        {{1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, 0.99999999, 2.0000001, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("u2=" + std::to_string(c.u2) + " expected " + std::to_string(c.expected));
        e.downCount = c.counts;
        e.classRate = c.rates;
        EXPECT_EQ(e.ChooseClass(c.u2, c.lambda), c.expected);
    }
}

TEST(BitsCoordinates, ShortAxesUseOneUniformPerCoordinate)
{
    for (int L : {1, 3, 1000, BitsSiteSearch::FINE_COORDINATE_LENGTH}) {
        SCOPED_TRACE("L=" + std::to_string(L));
        RandomGenerator drawn(17), twin(17);
        for (int i = 0; i < 5000; ++i) {
            const int c = BitsSiteSearch::DrawCoordinate(drawn, L);
            ASSERT_EQ(c, static_cast<int>(std::floor(twin.Uniform() * L)));
        }
        EXPECT_EQ(drawn.Uniform(), twin.Uniform());
    }
}

// The blocks of attempts compute a coordinate from the uniform's units of
// 2^-24 by integer arithmetic: floor(u * L) for every uniform u there is,
// on every axis short enough for one uniform.
TEST(BitsCoordinates, UnitsGiveTheCoordinatesOfTheirUniforms)
{
    for (int L : {1, 2, 3, 7, 400, 1000, 46341, 16777213, BitsSiteSearch::FINE_COORDINATE_LENGTH}) {
        SCOPED_TRACE("L=" + std::to_string(L));
        for (std::int32_t units = 0; units < (1 << RandomGenerator::UNIT_BITS); ++units)
            ASSERT_EQ(
                BitsSiteSearch::CoordinateFromUnits(units, L),
                BitsSiteSearch::CoordinateFromUniform(units * BitsSiteSearch::UNIFORM_STEP, L))
                << units;
    }
}

TEST(BitsCoordinates, LongAxesUseTwoUniformsAndReachEveryCoordinate)
{
    const int L = 20000000;
    {
        RandomGenerator drawn(23), twin(23);
        for (int i = 0; i < 5000; ++i) {
            const double high = twin.Uniform();
            const double low = twin.Uniform();
            const int c = BitsSiteSearch::DrawCoordinate(drawn, L);
            ASSERT_EQ(c, BitsSiteSearch::CoordinateFromFraction(high, low, L));
            ASSERT_GE(c, 0);
            ASSERT_LT(c, L);
        }
        EXPECT_EQ(drawn.Uniform(), twin.Uniform());
    }
    // One uniform reaches at most 2^24 values; for every coordinate c the
    // smallest 48-bit fraction at or above c / L, split into the two uniforms,
    // gives c.
    for (int length : {BitsSiteSearch::FINE_COORDINATE_LENGTH + 1, L}) {
        SCOPED_TRACE("L=" + std::to_string(length));
        for (int c = 0; c < length; ++c) {
            const unsigned __int128 scaled = static_cast<unsigned __int128>(c) << 48;
            const unsigned long long m =
                static_cast<unsigned long long>((scaled + length - 1) / length);
            const double high = static_cast<double>(m >> 24) / 16777216.0;
            const double low = static_cast<double>(m & 0xFFFFFF) / 16777216.0;
            ASSERT_EQ(BitsSiteSearch::CoordinateFromFraction(high, low, length), c);
        }
    }
    // The largest fraction stays inside the longest chain.
    const double top = 16777215.0 / 16777216.0;
    EXPECT_EQ(BitsSiteSearch::CoordinateFromFraction(top, top, 2147483647), 2147483646);
    EXPECT_EQ(BitsSiteSearch::CoordinateFromFraction(0.0, 0.0, 2147483647), 0);
}

// Lattices at and past 2^31 sites: the largest one-dimensional lattice, a
// square one just past 2^31 (numbered by blocks) and one of 3^20 sites
// (numbered row by row, its blocks would be mostly padding). Numbers past
// 2^31 give back their coordinates, wrap to the right neighbours, and the
// first avalanches flip the sites they report.
TEST(BitsLimits, LatticesPast2To31SitesIndexWrapAndFlip)
{
    struct Case {
        int D, L;
        long long N;
        bool blocked;
    };
    for (const Case& c : std::vector<Case>{{1, 2147483647, 2147483647LL, false},
                                           {2, 46341, 2147488281LL, true},
                                           {20, 3, 3486784401LL, false}}) {
        SCOPED_TRACE("D=" + std::to_string(c.D));
        BitsHysteresisSimulation e(1.0, c.D, c.L, 3);
        EXPECT_EQ(e.N, c.N);
        EXPECT_EQ(e.M, -c.N);
        EXPECT_EQ(e.downCount[0], c.N);
        EXPECT_EQ(e.lattice.Blocked(), c.blocked);
        EXPECT_EQ(e.spins.size(), static_cast<std::size_t>((e.lattice.Numbers() + 31) / 32));
        std::vector<int> coords(c.D), store(e.Z * c.D);
        std::vector<Site> nbrs(e.Z);
        std::vector<int*> nbrCoords(e.Z);
        for (int j = 0; j < e.Z; ++j)
            nbrCoords[j] = store.data() + j * c.D;
        std::vector<int> first(c.D, 0), last(c.D, c.L - 1), mixed(c.D, 0);
        for (int i = 0; i < c.D; i += 2)
            mixed[i] = c.L - 1;
        EXPECT_EQ(e.GetCoord(last.data()) > INT_MAX, c.N > INT_MAX);
        for (const std::vector<int>& at : {first, last, mixed}) {
            const Site site = e.GetCoord(at.data());
            ASSERT_GE(site, 0);
            ASSERT_LT(site, e.lattice.Numbers());
            e.GetCoords(site, coords.data());
            EXPECT_EQ(coords, at);
            EXPECT_FALSE(e(at.data()));
            e.FindNeighbors(site, at.data(), nbrs.data(), nbrCoords.data());
            for (int j = 0; j < e.Z; ++j) {
                std::vector<int> expected = at;
                const int i = j / 2;
                expected[i] = static_cast<int>((at[i] + (j % 2 == 0 ? 1LL : c.L - 1LL)) % c.L);
                EXPECT_EQ(std::vector<int>(nbrCoords[j], nbrCoords[j] + c.D), expected) << j;
                EXPECT_EQ(nbrs[j], e.GetCoord(expected.data())) << j;
            }
        }
        // The flips as coordinates: site numbers past 2^31 have no int.
        struct FlipCoords : SpinFlipAction {
            std::vector<std::vector<int>> flipped;
            void flip(const int* at) override { flipped.emplace_back(at, at + simulation->D); }
            void endAvalanche(double) override {}
        } record;
        e.AddAction(record);
        for (int i = 0; i < 5; ++i)
            e.FlipNext();
        EXPECT_EQ(static_cast<long long>(record.flipped.size()), (e.M + e.N) / 2);
        long long down = 0;
        for (long long n : e.downCount)
            down += n;
        EXPECT_EQ(down, c.N - static_cast<long long>(record.flipped.size()));
        for (const std::vector<int>& at : record.flipped)
            EXPECT_TRUE(e(at.data()));
    }
}

}  // namespace
