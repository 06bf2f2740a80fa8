// rfmean and rfsweep with their runs spread over threads and MPI ranks give
// byte-identical output to one worker.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/TestSupport.h"

namespace {

using testing_support::Program;
using testing_support::QuotedProgram;
using testing_support::RunResult;
using testing_support::RunShell;
using testing_support::SplitLines;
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
    const RunResult r = RunShell(
        dir.path, prefix + " '" + Program(std::string("bin/") + c.program) + "' " + c.args);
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
// The launcher with `ranks` ranks of `threads` threads each, ended after
// `seconds` (status 124).
std::string MpiRun(int ranks, int threads = 1, int seconds = 120)
{
    std::string command = "OMP_NUM_THREADS=" + std::to_string(threads) + " timeout -k 10 " +
                          std::to_string(seconds) + " '" + RFIM_MPIEXEC + "' --oversubscribe -np " +
                          std::to_string(ranks);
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
    EXPECT_EQ(Outputs(MpiRun(2, 2), CASES[0]), Outputs("OMP_NUM_THREADS=1", CASES[0]));
}

// Ranks started with other arguments (an MPMD line, or a job script that
// differs per rank) stop before anything is done: one line from the first rank
// naming the first rank that differs, status 2, nothing written, no hang.
TEST(ParallelRuns, RanksGivenOtherArgumentsStopBeforeAnyRun)
{
    const struct {
        const char* program;
        const char* args;
        const char* other;  // program and arguments of ranks 1 and 2
    } cases[] = {
        {"rfmean", "D 2 L 6 runs 4", "rfmean D 2 L 8 runs 4"},
        {"rfmean", "D 2 L 6 runs 4", "rfmean D 2 L 6 runs 4 R 1.5"},
        {"rfmean", "D 2 L 6 runs 4", "rfmean D 2 L 6 runs 4 seed 2"},
        {"rfmean", "D 2 L 6 runs 4", "rfmean D 3 L 6 runs 4"},
        {"rfmean", "D 2 L 6 runs 4", "rfmean D 1 L 6 runs 4"},      // other series
        {"rfmean", "D 2 L 6 runs 4", "rfmean D 2 L 6 runs 5"},      // other run count
        {"rfmean", "D 2 L 6 runs 4", "rfmean D 2 L 6 runs 4 l 6"},  // a usage error
        {"rfmean", "D 2 L 6 runs 4", "rfmean L 6 D 2 runs 4"},      // word for word
        {"rfmean", "D 2 L 6 runs 4", "rfsweep D 2 L 6 runs 4"},
        {"rfsweep", "D 2 L 4 runs 2 rMin 2 rMax 3", "rfsweep D 2 L 4 runs 2 rMin 2 rMax 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args + " : " + c.other);
        TempDir dir;
        const std::string other = c.other;
        const std::string otherProgram = other.substr(0, other.find(' '));
        const RunResult r =
            RunShell(dir.path, MpiRun(1, 1, 30) + " '" + Program(std::string("bin/") + c.program) +
                                   "' " + c.args + " : -np 2 '" + Program("bin/" + otherProgram) +
                                   "' " + other.substr(other.find(' ') + 1));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The launcher adds its own lines; the programs say one.
        std::vector<std::string> said;
        for (const std::string& line : SplitLines(r.err))
            if (line.rfind("rf", 0) == 0)
                said.push_back(line);
        EXPECT_EQ(said,
                  std::vector<std::string>{std::string(c.program) + ": rank 1 was given \"" +
                                           c.other + "\" but rank 0 \"" + c.program + " " + c.args +
                                           "\"; every rank needs the same arguments"})
            << r.err;
        EXPECT_EQ(RunShell(dir.path, "ls -A").out, "");
    }
}

// A program loads the MPI library only under a launcher, through its MPI module
// in the library directory beside its own; a copy without that part says so
// and stops before anything is done, rather than run the whole job on every
// rank.
TEST(ParallelRuns, MpiIsLoadedOnlyUnderALauncher)
{
    TempDir dir;
    const std::string program = QuotedProgram("rfmean") + " D 2 L 6 runs 2";
    const RunResult alone = RunShell(dir.path, "LD_DEBUG=files " + program + " 2>&1 >/dev/null");
    EXPECT_EQ(alone.status, 0);
    // The loader's list of what it loads is there (the C library always is).
    EXPECT_NE(alone.out.find("libc.so"), std::string::npos) << alone.out;
    EXPECT_EQ(alone.out.find("libmpi"), std::string::npos) << alone.out;
    const RunResult launched =
        RunShell(dir.path, "LD_DEBUG=files " + MpiRun(1) + " " + program + " 2>&1 >/dev/null");
    EXPECT_EQ(launched.status, 0);
    EXPECT_NE(launched.out.find("rfim_mpi.so"), std::string::npos) << launched.out;
    EXPECT_NE(launched.out.find("libmpi"), std::string::npos) << launched.out;

    TempDir copy;
    ASSERT_EQ(RunShell(copy.path, "mkdir bin && cp '" + Program("bin/rfmean") + "' bin/").status,
              0);
    const RunResult orphan =
        RunShell(copy.path, "OMPI_COMM_WORLD_SIZE=2 bin/rfmean D 2 L 6 runs 2");
    EXPECT_EQ(orphan.status, 2);
    EXPECT_EQ(orphan.out, "");
    EXPECT_EQ(orphan.err.rfind("rfmean: cannot load its MPI module: " + copy.path + "/bin/", 0), 0u)
        << orphan.err;
    EXPECT_NE(orphan.err.find("/rfim_mpi.so: "), std::string::npos) << orphan.err;
    EXPECT_EQ(SplitLines(orphan.err).size(), 1u) << orphan.err;
    EXPECT_EQ(RunShell(copy.path, "ls -A").out, "bin\n");
}

TEST(ParallelRuns, FailingRankEndsTheJob)
{
    TempDir dir;
    const std::string program = QuotedProgram("rfmean");
    // The second rank, held to less memory than the others, cannot build its
    // engine (of about 224 MB): it reports and the job ends.
    const std::string args = " D 2 L 4000 runs 4";
    const RunResult refused =
        RunShell(dir.path, MpiRun(1) + " " + program + args +
                               " : -np 1 sh -c 'ulimit -v 300000; exec " + program + args + "'");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("rfmean: rank 1: not enough memory for this lattice\n"),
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
    const RunResult killed =
        RunShell(dir.path, MpiRun(2) + " " + program + " L 6 runs 9 : -np 1 sh -c 'kill -9 $$'");
    EXPECT_NE(killed.status, 0);
    EXPECT_NE(killed.status, 124) << "the job hung";
}
#endif

// The runs are handed out as they go: memory does not grow with their number.
// The largest count, under a memory limit a list of its runs would not fit,
// starts running on threads and on ranks alike; a CPU-time limit of one
// second then ends it (SIGXCPU, status 152), before any file is due.
TEST(ParallelRuns, RunCountCostsNoMemory)
{
    std::vector<std::string> launchers = {"OMP_NUM_THREADS=1 timeout -k 10 60",
                                          "OMP_NUM_THREADS=2 timeout -k 10 60"};
#ifdef RFIM_MPIEXEC
    launchers.push_back(MpiRun(2, 1, 60));
#endif
    for (const std::string& launcher : launchers) {
        SCOPED_TRACE(launcher);
        TempDir dir;
        const RunResult r =
            RunShell(dir.path, "ulimit -v 400000; ulimit -S -t 1; " + launcher + " '" +
                                   Program("bin/rfmean") + "' D 2 L 8 runs 2147483647");
        EXPECT_EQ(r.status, 128 + SIGXCPU) << r.err;
        EXPECT_EQ(r.out, "rfmean run with  R = 2.16 D = 2, L = 8, initial seed = 1, 2147483647 "
                         "runs per value,\nUsing sorted list\n");
        EXPECT_EQ(r.err.find("memory"), std::string::npos) << r.err;
    }
}

// The pages a program was handed by the system (its minor page faults), run
// with the arguments in dir, its standard output discarded.
long PagesTaken(const std::string& dir, const std::vector<std::string>& args, const char* threads)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || std::freopen("/dev/null", "w", stdout) == nullptr)
            _exit(127);
        setenv("OMP_NUM_THREADS", threads, 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return usage.ru_minflt;
}

// A run reuses the memory of the run before it on the same worker: the pages
// a program takes from the system do not grow with its runs. (When every run
// took its arrays afresh, each run on 32^3 spins took about 550 pages, each
// cleared by the system: a third of the run.)
TEST(ParallelRuns, RunsReuseTheMemoryOfTheRunsBefore)
{
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        auto pages = [&](const char* runs) {
            TempDir dir;
            return PagesTaken(dir.path, {Program("bin/rfmean"), "D", "3", "L", "32", "runs", runs},
                              threads);
        };
        const long few = pages("2"), many = pages("12");
        EXPECT_LT(many - few, 10 * 50) << few << " pages for 2 runs, " << many << " for 12";
    }
}

}  // namespace
