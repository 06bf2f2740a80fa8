// The bits engine samples the same random-field model as the sorted-list engine:
// over fixed seeds, the mean magnetisation at fixed fields, the mean number of
// avalanches per sweep and the avalanche size histogram agree within their
// standard errors, quantity by quantity and as one chi-square.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HysteresisFiles/BitsHysteresisSimulation.h"
#include "HysteresisFiles/SortedListHysteresisSimulation.h"
#include "HysteresisFiles/SpinFlipAction.h"

using namespace rfim;

namespace {

// Records the field and size of every avalanche of one sweep.
class AvalancheLog : public SpinFlipAction {
public:
    std::vector<double> fields;
    std::vector<int> sizes;

    void flip(const int*) override { ++current; }
    void endAvalanche(double H) override
    {
        fields.push_back(H);
        sizes.push_back(current);
        current = 0;
    }

private:
    int current = 0;
};

struct Setup {
    const char* name;
    double R;
    int D, L;
    int seeds;                   // sweeps per engine
    std::vector<double> fields;  // where the magnetisation is compared
};

// One row per quantity, one value per sweep: m(h) for each field h (the
// magnetisation per spin after every avalanche at a field up to h), the number
// of avalanches, then the number of avalanches with size in [2^b, 2^(b+1)).
struct Sample {
    std::vector<std::string> names;
    std::vector<std::vector<double>> values;
};

template <class Engine>
Sample Measure(const Setup& s, int firstSeed)
{
    int N = 1;
    for (int i = 0; i < s.D; ++i)
        N *= s.L;
    std::vector<int> power(1, 1);  // lower bin edges 1, 2, 4, ... up to N
    while (power.back() <= N / 2)
        power.push_back(power.back() * 2);
    const int bins = static_cast<int>(power.size());

    Sample sample;
    for (double h : s.fields)
        sample.names.push_back("m(" + std::to_string(h) + ")");
    sample.names.push_back("avalanches per sweep");
    for (int b = 0; b < bins; ++b)
        sample.names.push_back("avalanches of size " + std::to_string(power[b]) + ".." +
                               std::to_string(2 * power[b] - 1));
    sample.values.assign(sample.names.size(), {});

    for (int seed = firstSeed; seed < firstSeed + s.seeds; ++seed) {
        Engine engine(s.R, s.D, s.L, seed);
        AvalancheLog log;
        engine.AddAction(log);
        while (engine.M < engine.N)
            engine.FlipNext();
        std::size_t q = 0;
        for (double h : s.fields) {
            long long up = 0;
            for (std::size_t i = 0; i < log.fields.size() && log.fields[i] <= h; ++i)
                up += log.sizes[i];
            sample.values[q++].push_back((2.0 * up - engine.N) / engine.N);
        }
        sample.values[q++].push_back(static_cast<double>(log.sizes.size()));
        std::vector<double> histogram(bins, 0.0);
        for (int size : log.sizes) {
            int b = 0;
            while (b + 1 < bins && size >= power[b + 1])
                ++b;
            histogram[b] += 1;
        }
        for (int b = 0; b < bins; ++b)
            sample.values[q++].push_back(histogram[b]);
    }
    return sample;
}

void MeanAndVariance(const std::vector<double>& x, double& mean, double& variance)
{
    mean = 0;
    for (double v : x)
        mean += v;
    mean /= x.size();
    variance = 0;
    for (double v : x)
        variance += (v - mean) * (v - mean);
    variance /= x.size() - 1;
}

// Chi-square quantile with tail probability about 1e-4 (Wilson-Hilferty).
double ChiSquareBound(int df)
{
    const double a = 2.0 / (9.0 * df);
    return df * std::pow(1 - a + 3.72 * std::sqrt(a), 3);
}

void Compare(const Setup& s)
{
    SCOPED_TRACE(s.name);
    const Sample bits = Measure<BitsHysteresisSimulation>(s, 1);
    const Sample sorted = Measure<SortedListHysteresisSimulation>(s, 100001);
    double chi2 = 0;
    int df = 0;
    for (std::size_t q = 0; q < bits.names.size(); ++q) {
        double mb, vb, ms, vs;
        MeanAndVariance(bits.values[q], mb, vb);
        MeanAndVariance(sorted.values[q], ms, vs);
        const double se = std::sqrt(vb / s.seeds + vs / s.seeds);
        if (se == 0) {
            EXPECT_EQ(mb, ms) << bits.names[q];
            continue;
        }
        const double z = (mb - ms) / se;
        EXPECT_LT(std::fabs(z), 4.0)
            << bits.names[q] << ": bits " << mb << ", sorted " << ms << ", standard error " << se;
        chi2 += z * z;
        ++df;
        std::printf("  %-34s bits %-12.6g sorted %-12.6g z %+.2f\n", bits.names[q].c_str(), mb, ms,
                    z);
    }
    std::printf("%s: chi-square %.2f for %d quantities (bound %.2f)\n", s.name, chi2, df,
                ChiSquareBound(df));
    ASSERT_GT(df, 0);
    EXPECT_LT(chi2, ChiSquareBound(df));
}

TEST(BitsStatistics, TwoDimensions)
{
    Compare({"D=2 L=32 R=1.2", 1.2, 2, 32, 1000, {0.5, 1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 2.0}});
}

TEST(BitsStatistics, ThreeDimensions)
{
    Compare({"D=3 L=12 R=2.5", 2.5, 3, 12, 800, {0.0, 1.0, 1.3, 1.5, 1.7, 2.0}});
}

TEST(BitsStatistics, OneDimension)
{
    Compare({"D=1 L=2000 R=1.0", 1.0, 1, 2000, 400, {-1.0, 0.0, 0.5, 1.0, 1.5, 2.0}});
}

// Disorders at which some fields exceed Z + 3 (one site in a hundred or more):
// their spins flip below H = -3, where the sweep of the bits engine must already
// have started, and the whole loop depends on it.
TEST(BitsStatistics, LargeDisorderFlipsBelowMinusThree)
{
    Compare({"D=3 L=12 R=4", 4.0, 3, 12, 300, {-12.0, -6.0, -3.5, -1.0, 1.0, 4.0, 10.0}});
    Compare({"D=3 L=12 R=8", 8.0, 3, 12, 300, {-25.0, -12.0, -6.0, -3.5, 0.0, 6.0, 20.0}});
    Compare({"D=2 L=40 R=3", 3.0, 2, 40, 300, {-9.0, -5.0, -3.5, -1.0, 1.0, 4.0}});
    Compare({"D=1 L=2000 R=2", 2.0, 1, 2000, 200, {-7.0, -5.0, -3.5, -2.0, 0.0, 2.0}});
}

// At very large disorder the next field is found only to the rounding noise
// of the no-flip probability, not to the fixed tolerance: the law must stay
// the same. Fields in units of R; nearly every avalanche is one spin.
TEST(BitsStatistics, VeryLargeDisorderSolvedToItsNoise)
{
    for (double R : {1e3, 1e6, 1e10}) {
        const std::string name = "D=3 L=12 R=" + std::to_string(R);
        Compare({name.c_str(),
                 R,
                 3,
                 12,
                 300,
                 {-2.0 * R, -1.0 * R, -0.3 * R, 0.0, 0.3 * R, 1.0 * R, 2.0 * R}});
    }
}

TEST(BitsStatistics, SidesOfTwoAndOne)
{
    Compare({"D=2 L=2 R=1.0", 1.0, 2, 2, 4000, {0.0, 1.0, 2.0, 3.0, 4.0}});
    Compare({"D=3 L=2 R=1.5", 1.5, 3, 2, 4000, {-1.0, 0.5, 1.5, 2.5, 4.0}});
    Compare({"D=1 L=2 R=0.7", 0.7, 1, 2, 4000, {-0.5, 0.0, 0.5, 1.0, 1.5}});
    Compare({"D=2 L=1 R=1.0", 1.0, 2, 1, 4000, {2.0, 3.0, 4.0, 5.0, 6.0}});
}

}  // namespace
