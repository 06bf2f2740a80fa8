// rfdynamics run as a user runs it: its command line, its averages over seeds
// (means and standard errors of every run's series), and files that do not
// depend on the number of workers.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/TestSupport.h"

namespace {

using testing_support::NumberRows;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::RunShell;
using testing_support::SplitLines;
using testing_support::TempDir;

RunResult Dynamics(const TempDir& dir, const std::string& args, const std::string& env = "")
{
    return RunProgram(dir.path, "rfdynamics", args, env);
}

std::vector<std::vector<double>> Rows(const std::string& path)
{
    return NumberRows(ReadFile(path));
}

}  // namespace

TEST(Rfdynamics, CommandLine)
{
    const std::string usage = "Usage: rfdynamics R [disorder] D [dimension] L [length of side]\n"
                              " seed [random number seed] runs [runs per disorder]\n";
    TempDir dir;
    for (const char* bad : {"rMin 2", "runs", "runs -1", "L 0"}) {
        const RunResult r = Dynamics(dir, bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.out, usage) << bad;
    }
    const RunResult r = Dynamics(dir, "D 2 L 8 R 1.5 seed 4 runs 2");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = SplitLines(r.out);
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0],
              "rfdynamics run with  R = 1.5 D = 2, L = 8, initial seed = 4, 2 runs per value,");
    EXPECT_EQ(lines[1], "Using sorted list");
    EXPECT_EQ(lines[2], "Outputting DurationHisto to "
                        "data/DurationHisto/Average_DurationHisto_D2_L8_R1.500_seed4_seed5");
}

// The average of runs 1 and 2 is the mean of the two single runs, point by
// point, with the standard error of two values, |a - b| / 2; a point one run
// lacks (a longer duration) takes the other run's value alone.
TEST(Rfdynamics, AveragesAreMeansOverSeedsWithTheirErrors)
{
    TempDir one, two, both;
    ASSERT_EQ(Dynamics(one, "D 3 L 24 R 2.3 seed 1 runs 1").status, 0);
    ASSERT_EQ(Dynamics(two, "D 3 L 24 R 2.3 seed 2 runs 1").status, 0);
    ASSERT_EQ(Dynamics(both, "D 3 L 24 R 2.3 seed 1 runs 2").status, 0);
    for (const std::string series :
         {"DurationHisto", "SizeGivenDuration", "PulseShapeT4", "PowerSpectrum"}) {
        const auto a =
            Rows(one / ("data/" + series + "/Average_" + series + "_D3_L24_R2.300_seed1_seed1"));
        const auto b =
            Rows(two / ("data/" + series + "/Average_" + series + "_D3_L24_R2.300_seed2_seed2"));
        const auto m =
            Rows(both / ("data/" + series + "/Average_" + series + "_D3_L24_R2.300_seed1_seed2"));
        ASSERT_FALSE(m.empty()) << series;
        ASSERT_EQ(m.size(), std::max(a.size(), b.size())) << series;
        for (size_t i = 0; i < m.size(); ++i) {
            SCOPED_TRACE(series + " point " + std::to_string(i));
            if (i < a.size() && i < b.size()) {
                EXPECT_NEAR(m[i][1], (a[i][1] + b[i][1]) / 2, 1e-9 * std::fabs(m[i][1]) + 1e-300);
                EXPECT_NEAR(m[i][2], std::fabs(a[i][1] - b[i][1]) / 2,
                            1e-6 * std::fabs(m[i][1]) + 1e-300);
            } else if (series == "DurationHisto") {
                // Counts: the run without the bin counts 0 there.
                const double only = i < a.size() ? a[i][1] : b[i][1];
                EXPECT_NEAR(m[i][1], only / 2, 1e-9 * only);
            } else {
                EXPECT_EQ(m[i][1], i < a.size() ? a[i][1] : b[i][1]);
            }
        }
    }
}

TEST(Rfdynamics, FilesDoNotDependOnTheWorkers)
{
    TempDir a, b;
    ASSERT_EQ(Dynamics(a, "D 3 L 10 runs 5", "OMP_NUM_THREADS=1").status, 0);
    ASSERT_EQ(Dynamics(b, "D 3 L 10 runs 5", "OMP_NUM_THREADS=3").status, 0);
    const RunResult diff = RunShell(a.path, "diff -r data '" + b.path + "/data'");
    EXPECT_EQ(diff.status, 0) << diff.out;
}
