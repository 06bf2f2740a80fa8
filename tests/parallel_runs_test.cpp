// rfmean and rfsweep with their runs spread over threads and MPI ranks give
// byte-identical output to one worker.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "tests/TestSupport.h"

namespace {

using testing_support::Program;
using testing_support::RunResult;
using testing_support::RunShell;
using testing_support::TempDir;

struct Case {
    const char* program;
    const char* args;
};

const Case CASES[] = {
    {"rfmean", "D 2 L 12 R 1.2 runs 5 seed 3"},
    {"rfmean", "D 3 L 5 runs 1"},  // fewer runs than workers
    {"rfmean", "D 3 L 5 runs 0 seed 7"},
    {"rfmean", "L 4 runs 3 seed 7"},  // runs whose correlation function has no point
    {"rfsweep", "L 4 runs 3 rMin 2.1 rMax 2.2"},
    {"rfsweep", "D 2 L 6 runs 2 rMin 2.5 rMax 4"},
    {"rfsweep", "L 3 runs 0"},
};

// Runs a program in a fresh directory; returns standard output and a listing
// of every file with its checksum.
std::pair<std::string, std::string> Outputs(const std::string& prefix, const Case& c)
{
    TempDir dir;
    const RunResult r =
        RunShell(dir.path, prefix + " '" + Program(std::string("bin/") + c.program) + "' " + c.args);
    EXPECT_EQ(r.status, 0) << prefix << " " << c.args << "\n" << r.err;
    const std::string files = RunShell(dir.path, "find data -type f | sort | xargs md5sum").out;
    return {r.out, files};
}

TEST(ParallelRuns, ThreadsGiveIdenticalOutput)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args);
        const auto one = Outputs("OMP_NUM_THREADS=1", c);
        EXPECT_FALSE(one.second.empty());
        EXPECT_EQ(Outputs("OMP_NUM_THREADS=2", c), one);
        EXPECT_EQ(Outputs("OMP_NUM_THREADS=3", c), one);
    }
}

#ifdef RFIM_MPIEXEC
// The launcher with `ranks` ranks of `threads` threads each, ended after two
// minutes at most.
std::string MpiRun(int ranks, int threads = 1)
{
    std::string command = "OMP_NUM_THREADS=" + std::to_string(threads) + " timeout 120 '" +
                          RFIM_MPIEXEC + "' --oversubscribe -np " + std::to_string(ranks);
    if (geteuid() == 0)
        command += " --allow-run-as-root";
    return command;
}

TEST(ParallelRuns, MpiRanksGiveIdenticalOutput)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args);
        EXPECT_EQ(Outputs(MpiRun(3), c), Outputs("OMP_NUM_THREADS=1", c));
    }
    // Ranks may use threads as well.
    EXPECT_EQ(Outputs(MpiRun(2, 2), CASES[0]),
              Outputs("OMP_NUM_THREADS=1", CASES[0]));
}

TEST(ParallelRuns, FailingRankEndsTheJob)
{
    TempDir dir;
    const std::string program = "'" + Program("bin/rfmean") + "'";
    // The third rank cannot build its engines (the bits engine needs R != 0):
    // it reports and the job ends.
    const RunResult refused = RunShell(
        dir.path, MpiRun(2) + " " + program + " L 6 runs 9 : -np 1 " + program +
                      " L 262 runs 9 R 0");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.status, 124) << "the job hung";
    EXPECT_NE(refused.err.find("rfmean: rank 2: the disorder R must be a non-zero"),
              std::string::npos)
        << refused.err;
    // A usage error is explained once for the job, not once per rank, and an
    // output directory that cannot be made stops every rank before its runs.
    const RunResult usage = RunShell(dir.path, MpiRun(3) + " " + program + " l 6");
    EXPECT_EQ(usage.status, 2);
    size_t causes = 0;
    for (size_t at = usage.err.find("rfmean: unknown keyword l\n"); at != std::string::npos;
         at = usage.err.find("rfmean: unknown keyword l\n", at + 1))
        ++causes;
    EXPECT_EQ(causes, 1u) << usage.err;
    TempDir plain;
    std::ofstream(plain / "data") << "not a directory\n";
    const RunResult unwritable = RunShell(plain.path, MpiRun(3) + " " + program + " L 6 runs 9");
    EXPECT_NE(unwritable.status, 0);
    EXPECT_NE(unwritable.status, 124) << "the job hung";
    EXPECT_EQ(unwritable.out.find("Outputting"), std::string::npos) << unwritable.out;
    // A rank that dies outright ends the job as well.
    const RunResult killed = RunShell(
        dir.path, MpiRun(2) + " " + program + " L 6 runs 9 : -np 1 sh -c 'kill -9 $$'");
    EXPECT_NE(killed.status, 0);
    EXPECT_NE(killed.status, 124) << "the job hung";
}
#endif

}  // namespace
