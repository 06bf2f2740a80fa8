// The random number generator: published values, seeding rules, Gaussians.
#include "HysteresisFiles/RandomGenerator.h"

#include <climits>
#include <cmath>

#include <gtest/gtest.h>

#include "HysteresisFiles/BruteForceHysteresisSimulation.h"
#include "HysteresisFiles/SortedListHysteresisSimulation.h"

using namespace rfim;

namespace {

std::vector<double> Uniforms(RandomGenerator& g, int n)
{
    std::vector<double> values(n);
    for (double& v : values)
        v = g.Uniform();
    return values;
}

// The check published with the generator (Statistics & Probability Letters 9,
// 35 (1990)): seeds ij = 1802, kl = 9373,
// 20000 numbers, then six numbers times 4096 * 4096.
TEST(RandomGenerator, ReproducesPublishedTestValues)
{
    RandomGenerator g(1802 * 30082 + 9373);
    for (int i = 0; i < 20000; ++i)
        g.Uniform();
    const double expected[] = {6533892.0, 14220222.0, 7275067.0, 6172232.0, 8354498.0, 10633180.0};
    for (double e : expected)
        EXPECT_EQ(g.Uniform() * 4096.0 * 4096.0, e);
}

TEST(RandomGenerator, SeedsThatNameTheSamePairGiveTheSameSequence)
{
    const struct {
        int a, b;
    } cases[] = {
        {0, 899999963},          {12345, 12345 + 899999963},        {77, -77},
        {899999962, -899999962}, {INT_MIN, -(INT_MIN % 899999963)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
        RandomGenerator a(c.a), b(c.b);
        EXPECT_EQ(Uniforms(a, 500), Uniforms(b, 500));
    }
    RandomGenerator one(1), two(2), unseeded;
    const std::vector<double> first = Uniforms(one, 100);
    EXPECT_NE(first, Uniforms(two, 100));
    EXPECT_EQ(first, Uniforms(unseeded, 100));
}

TEST(RandomGenerator, ReseedingRestartsTheSequence)
{
    RandomGenerator g(9);
    const std::vector<double> first = Uniforms(g, 50);
    g.Gaussian();  // leaves a saved deviate behind
    g.Seed(9);
    EXPECT_EQ(first, Uniforms(g, 50));
}

// Stepping back undoes draws exactly: after n draws and n steps back the
// generator gives the same numbers again, whether or not the lag positions
// wrapped and whatever the table held.
TEST(RandomGenerator, SteppingBackUndoesDrawsExactly)
{
    const struct {
        int seed, before, drawn;
    } cases[] = {
        {1, 0, 1},
        {1, 0, 97},
        {5, 3, 33},
        {5, 3, 98},
        {77, 60, 200},
        {4711, 1000, 3},
        {899999962, 13, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + ", " + std::to_string(c.drawn) +
                     " drawn after " + std::to_string(c.before));
        RandomGenerator g(c.seed);
        Uniforms(g, c.before);
        RandomGenerator twin = g;
        Uniforms(g, c.drawn);
        for (int i = 0; i < c.drawn; ++i)
            g.Back();
        EXPECT_EQ(Uniforms(g, c.drawn + 300), Uniforms(twin, c.drawn + 300));
    }
    // Back then draw also returns the number just undone.
    RandomGenerator g(2024);
    Uniforms(g, 500);
    for (int i = 0; i < 1000; ++i) {
        const double u = g.Uniform();
        g.Back();
        ASSERT_EQ(g.Uniform(), u);
    }
}

// Stepping back n draws at once is n single steps back, for every n up to
// past the table's length and from every lag position.
TEST(RandomGenerator, SteppingBackManyIsSteppingBackOneAtATime)
{
    for (const int seed : {1, 5, 4711, 899999962}) {
        RandomGenerator g(seed);
        for (const int before : {0, 1, 31, 64, 96, 200}) {
            for (const int n : {0, 1, 2, 32, 33, 34, 63, 64, 65, 96, 97, 98, 200, 1000}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(n) +
                             " back after " + std::to_string(before));
                Uniforms(g, before + n);
                RandomGenerator many = g, single = g;
                many.Back(n);
                for (int i = 0; i < n; ++i)
                    single.Back();
                ASSERT_EQ(Uniforms(many, n + 300), Uniforms(single, n + 300));
            }
        }
    }
}

// A block of uniforms, in units of 2^-24, holds the numbers single draws give
// and leaves the generator where they leave it: blocks of 1 to past the table's length, mixed
// with single draws and steps back.
TEST(RandomGenerator, BlocksOfUniformsAreTheSingleDraws)
{
    for (const int seed : {1, 5, 4711, 899999962}) {
        RandomGenerator blocks(seed), singles(seed);
        std::vector<std::int32_t> units;
        std::vector<double> block;
        for (const int n : {1, 2, 3, 32, 96, 97, 98, 500, 7, 0, 64}) {
            units.assign(n, -1);
            blocks.UniformUnits(units.data(), n);
            block.clear();
            for (const std::int32_t unit : units)
                block.push_back(std::ldexp(unit, -RandomGenerator::UNIT_BITS));
            ASSERT_EQ(block, Uniforms(singles, n)) << "seed " << seed << ", block of " << n;
            blocks.Back();
            singles.Back();
            ASSERT_EQ(blocks.Uniform(), singles.Uniform());
        }
        EXPECT_EQ(Uniforms(blocks, 300), Uniforms(singles, 300));
    }
}

// The numbers are worked out a chunk at a time and kept a while after they are
// handed out: steps back within what is kept, across the chunks' edges and
// further back than is kept, and blocks read in place across a chunk's edge,
// all give the numbers of a generator that drew one at a time.
TEST(RandomGenerator, BufferedNumbersAreTheSequenceAcrossChunksAndFarSteps)
{
    const int chunk = RandomGenerator::BUFFER_CHUNK, kept = RandomGenerator::BUFFER_HISTORY;
    const struct {
        int before, drawn, back;
    } cases[] = {
        {0, chunk, kept},
        {0, chunk + 1, kept + 1},
        {chunk - 1, 2, 2},
        {chunk - 5, 10, kept + 10},
        {3 * chunk, 5000, 5000},
        {100, 3 * chunk, 2 * chunk + 7},
        {kept, 1, 1},
        {chunk + kept, kept - 1, 3 * kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.back) + " back after " + std::to_string(c.before) + " and " +
                     std::to_string(c.drawn));
        RandomGenerator g(4711), twin(4711);
        Uniforms(g, c.before + c.drawn);
        g.Back(c.back);
        Uniforms(twin, c.before + c.drawn - c.back);
        ASSERT_EQ(Uniforms(g, 3 * chunk), Uniforms(twin, 3 * chunk));
        // One step at a time from the same place, after a block read in place.
        const int n = c.drawn;
        const std::int32_t* units = g.NextUnits(n);
        const std::vector<double> block = Uniforms(twin, n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(std::ldexp(units[i], -RandomGenerator::UNIT_BITS), block[i]) << i;
        for (int i = 0; i < c.back; ++i)
            g.Back();
        twin.Back(c.back);
        ASSERT_EQ(Uniforms(g, chunk + 1), Uniforms(twin, chunk + 1));
    }
}

TEST(RandomGenerator, UniformsAreMultiplesOfTwoToTheMinus24InUnitInterval)
{
    RandomGenerator g(4711);
    for (double u : Uniforms(g, 100000)) {
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        const double scaled = u * 16777216.0;
        ASSERT_EQ(scaled, std::floor(scaled));
    }
}

TEST(RandomGenerator, GaussiansComeInPairsFromOnePairOfUniforms)
{
    RandomGenerator gauss(31), uni(31);
    for (int pair = 0; pair < 1000; ++pair) {
        double a, b, rsq;
        do {
            a = 2 * uni.Uniform() - 1;
            b = 2 * uni.Uniform() - 1;
            rsq = a * a + b * b;
        } while (rsq >= 1 || rsq == 0);
        const double fac = std::sqrt(-2 * std::log(rsq) / rsq);
        ASSERT_EQ(gauss.Gaussian(), b * fac);
        ASSERT_EQ(gauss.Gaussian(), a * fac);
    }
}

TEST(RandomGenerator, GaussiansHaveUnitVariance)
{
    RandomGenerator g(2024);
    const int n = 200000;
    double sum = 0, sumSq = 0;
    for (int i = 0; i < n; ++i) {
        const double x = g.Gaussian();
        sum += x;
        sumSq += x * x;
    }
    EXPECT_NEAR(sum / n, 0.0, 5 / std::sqrt(double(n)));
    EXPECT_NEAR(sumSq / n, 1.0, 5 * std::sqrt(2.0 / n));
}

// Both stored-field engines draw field(i) = R * Gaussian in index order, right
// after seeding, so the same seed gives both the same fields.
TEST(RandomGenerator, EnginesDrawTheirFieldsInIndexOrder)
{
    const double R = 1.7;
    SortedListHysteresisSimulation sorted(R, 2, 7, 99);
    BruteForceHysteresisSimulation brute(R, 2, 7, 99);
    RandomGenerator g(99);
    for (int i = 0; i < sorted.N; ++i) {
        const double field = R * g.Gaussian();
        ASSERT_EQ(sorted.Field(i), field);
        ASSERT_EQ(brute.Field(i), field);
    }
}

}  // namespace
