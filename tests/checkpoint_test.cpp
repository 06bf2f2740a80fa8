// Checkpoints of rfmean and rfsweep: the state kept exactly, a job stopped by
// a signal or killed outright and taken up again (with other workers or
// ranks) ends with the files of an uninterrupted job, and a checkpoint that
// belongs to another job is refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>

#include "HysteresisFiles/XYAverage.h"
#include "HysteresisFiles/XYData.h"
#include "HysteresisFiles/XYRange.h"
#include "batch/Checkpoint.h"
#include "tests/TestSupport.h"

namespace {

using rfim::Accumulators;
using rfim::Checkpoint;
using rfim::EXIT_STOPPED;
using rfim::StopSignals;
using rfim::XYAverage;
using rfim::XYRange;
using testing_support::FileExists;
using testing_support::QuotedProgram;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::RunShell;
using testing_support::SplitLines;
using testing_support::TempDir;

class Series : public rfim::XYData {
public:
    explicit Series(std::vector<double> y_) : rfim::XYData("s"), y(std::move(y_)) {}
    int GetNumPoints() const override { return static_cast<int>(y.size()); }
    double GetX(int i) const override { return i; }
    double GetY(int i) const override { return y[i]; }
    std::vector<double> y;
};

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every accumulator comes back bit for bit, whatever its value: sums that
// no short decimal holds, signed zero, infinities, subnormals.
TEST(Checkpoint, KeepsEveryAccumulatorExactly)
{
    TempDir dir;
    Series a({0.1, -0.0, 1e-310}), b({0.2, 1.0 / 3, std::numeric_limits<double>::infinity()});
    XYAverage average(&a), other(&a);
    XYRange range("R", 3, &average);
    average.AddDataSet(a);
    average.AddDataSet(b);
    range.AddDataSet(2.1);
    average.AddDataSet(b);
    range.AddDataSet(2.2);
    Checkpoint saved(dir / "ck", "D 3 L 8");
    ASSERT_TRUE(saved.Save(7, {{&average}, {&range}}));

    XYAverage restored(&a);
    XYRange restoredRange("R", 3, &restored);
    Checkpoint loaded(dir / "ck", "D 3 L 8");
    EXPECT_EQ(loaded.Load({{&restored}, {&restoredRange}}, 10), 7);
    EXPECT_EQ(restored.GetNumSets(), average.GetNumSets());
    ASSERT_EQ(restored.GetPoints().size(), average.GetPoints().size());
    for (size_t i = 0; i < average.GetPoints().size(); ++i) {
        const XYAverage::Point &p = average.GetPoints()[i], &q = restored.GetPoints()[i];
        EXPECT_TRUE(SameBits(p.x, q.x) && SameBits(p.sum, q.sum) &&
                    SameBits(p.sumSquares, q.sumSquares) && p.samples == q.samples)
            << i;
    }
    const XYRange::State s = range.GetState(), t = restoredRange.GetState();
    EXPECT_EQ(t.count, s.count);
    EXPECT_EQ(t.numPoints, s.numPoints);
    for (const auto& [x, y] : {std::pair{&s.values, &t.values},
                               {&s.means, &t.means},
                               {&s.uncertainties, &t.uncertainties}}) {
        ASSERT_EQ(x->size(), y->size());
        for (size_t i = 0; i < x->size(); ++i)
            EXPECT_TRUE(SameBits((*x)[i], (*y)[i])) << i;
    }

    // Other settings, more runs than the job has, another layout of
    // accumulators: refused, nothing taken.
    EXPECT_EQ(Checkpoint(dir / "ck", "D 3 L 9").Load({{&other}, {&restoredRange}}, 10), -1);
    EXPECT_EQ(loaded.Load({{&other}, {&restoredRange}}, 6), -1);
    EXPECT_EQ(loaded.Load({{&other, &restored}, {&restoredRange}}, 10), -1);
    XYRange wider("R", 4, &other);
    EXPECT_EQ(loaded.Load({{&other}, {&wider}}, 10), -1);
    EXPECT_EQ(Checkpoint(dir / "none", "D 3 L 8").Load({{&other}, {}}, 10), 0);
}

// FNV-1a, as the checkpoint's last line has it.
std::uint64_t Hash(const std::string& text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// The checkpoint text with line `line` (from 0) replaced and its hash made
// to fit again.
std::string WithLine(const std::string& text, size_t line, const std::string& replacement)
{
    std::vector<std::string> lines = SplitLines(text);
    lines[line] = replacement;
    std::string body;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        body += lines[i] + "\n";
    char end[40];
    std::snprintf(end, sizeof end, "end %016" PRIx64 "\n", Hash(body));
    return body + end;
}

#ifdef RFIM_MPIEXEC
// The launcher, with a time limit unless the job is to be interrupted (the
// signal goes to the launcher itself).
std::string MpiRun(int ranks, int threads = 1, bool limited = true)
{
    std::string command = "OMP_NUM_THREADS=" + std::to_string(threads) +
                          (limited ? " timeout -k 10 120 '" : " '") + RFIM_MPIEXEC +
                          "' --oversubscribe -np " + std::to_string(ranks);
    if (geteuid() == 0)
        command += " --allow-run-as-root";
    return command;
}
#endif

struct Interruption {
    const char* program;
    const char* args;
    std::string before;  // environment and launcher of the interrupted job
    const char* how;     // signal sent, or KILL to every process of the job
    int least;           // runs the checkpoint holds at least when it comes
    std::string after;   // of the job that takes it up
};

// The job in dir, interrupted once its checkpoint holds `least` runs: its
// status, and the runs the checkpoint held just before.
std::pair<int, int> Interrupt(const TempDir& dir, const Interruption& c)
{
    // The job is a session of its own: KILL reaches every process of it, the
    // launcher's and the ranks'.
    const std::string kill = std::string(c.how) == "KILL" ? "kill -9 $(pgrep -s $p)"
                                                          : std::string("kill -") + c.how + " $p";
    const RunResult r = RunShell(
        dir.path, std::string("setsid env --default-signal=INT RFIM_CHECKPOINT_SECONDS=0 ") +
                      c.before + " " + QuotedProgram(c.program) + " " + c.args +
                      " checkpoint ck >stopped.out 2>stopped.err & p=$!\n"
                      "n=0; until [ \"$(sed -n 4p ck 2>/dev/null | cut -d' ' -f2)\" -ge " +
                      std::to_string(c.least) +
                      " ] 2>/dev/null; do n=$((n+1)); [ $n -gt 6000 ] && break; sleep 0.01; done\n"
                      "held=$(sed -n 4p ck | cut -d' ' -f2)\n" +
                      kill +
                      "\nwait $p; s=$?\n"
                      // Until every process of the job is gone (at most 10 s).
                      "n=0; while pgrep -s $p >/dev/null && [ $n -lt 1000 ]; do n=$((n+1)); "
                      "sleep 0.01; done; echo $s $held");
    int status = -1, held = -1;
    std::sscanf(r.out.c_str(), "%d %d", &status, &held);
    return {status, held};
}

// A checkpoint of another job is refused in one line, before any run, and
// left as it is.
TEST(Checkpoint, RefusesACheckpointOfAnotherJob)
{
    TempDir dir;
    // A job that ends removes its checkpoint; one stopped after its first
    // runs leaves one to try.
    ASSERT_EQ(RunShell(dir.path, QuotedProgram("rfmean") + " D 2 L 8 runs 3 checkpoint ck").status,
              0);
    ASSERT_FALSE(FileExists(dir / "ck"));
    ASSERT_EQ(Interrupt(dir, {"rfmean", "D 3 L 40 runs 100000", "", "USR1", 2, ""}).first,
              EXIT_STOPPED);
    const std::string original = ReadFile(dir / "ck");
    const struct {
        const char* what;
        std::string contents;  // of ck, empty: as it is
        const char* program;
        const char* args;
        const char* said;
    } cases[] = {
        {"other arguments", "", "rfmean", "D 3 L 40 runs 100001",
         "rfmean: checkpoint ck belongs to other arguments (R 2.16 D 3 L 40 seed 1 runs 100000), "
         "not to R 2.16 D 3 L 40 seed 1 runs 100001"},
        {"another program", "", "rfsweep", "D 3 L 40 runs 100000",
         "rfsweep: checkpoint ck was written by rfmean 1.0, not by rfsweep 1.0"},
        {"another version", WithLine(original, 1, "program rfmean 0.9"), "rfmean",
         "D 3 L 40 runs 100000",
         "rfmean: checkpoint ck was written by rfmean 0.9, not by rfmean 1.0"},
        {"cut short", original.substr(0, original.size() / 2), "rfmean", "D 3 L 40 runs 100000",
         "rfmean: ck is not a complete checkpoint; it was left as it is"},
        {"altered", WithLine(original, 3, "runs 200000"), "rfmean", "D 3 L 40 runs 100000",
         "rfmean: ck is not a complete checkpoint; it was left as it is"},
        {"a result file", "", "rfmean",
         "D 3 L 40 runs 100000 checkpoint "
         "data/MofHReal/Average_MofHReal_D3_L40_R2.160_seed1_seed100000",
         "rfmean: checkpoint data/MofHReal/Average_MofHReal_D3_L40_R2.160_seed1_seed100000 would "
         "be one of the result files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string contents = c.contents.empty() ? original : c.contents;
        std::ofstream(dir / "ck", std::ios::binary) << contents;
        const std::string args = std::string(c.args);
        const RunResult r = RunShell(
            dir.path, QuotedProgram(c.program) + " " + args +
                          (args.find("checkpoint") == std::string::npos ? " checkpoint ck" : ""));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string(c.said) + "\n");
        EXPECT_EQ(r.out.find("Outputting"), std::string::npos) << r.out;
        EXPECT_EQ(ReadFile(dir / "ck"), contents);
    }
    // A checkpoint that cannot be written stops the job before its first run.
    TempDir fresh;
    const RunResult unwritable =
        RunShell(fresh.path, QuotedProgram("rfmean") + " D 2 L 8 runs 3 checkpoint no/such/ck");
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err.rfind("rfmean: cannot create no/such/ck: No such file", 0), 0u)
        << unwritable.err;
    EXPECT_EQ(RunShell(fresh.path, "find data -type f").out, "");
}

// Interrupted while its runs go on, by a stop signal or by kill -9 to every
// process, and taken up by the same command with other workers or ranks: the
// files and standard output of an uninterrupted job, no run lost that the
// checkpoint held, no file left over.
TEST(Checkpoint, StoppedOrKilledJobsEndWithTheFilesOfAnUninterruptedOne)
{
    const char* mean = "D 3 L 10 runs 2000 seed 5";
    const char* sweep = "D 2 L 24 runs 600 rMin 2 rMax 2.1";
    std::vector<Interruption> cases = {
        {"rfmean", mean, "OMP_NUM_THREADS=1", "USR1", 20, "OMP_NUM_THREADS=3"},
        {"rfmean", mean, "OMP_NUM_THREADS=4", "TERM", 50, "OMP_NUM_THREADS=1"},
        {"rfmean", mean, "OMP_NUM_THREADS=3", "KILL", 30, "OMP_NUM_THREADS=2"},
        {"rfsweep", sweep, "OMP_NUM_THREADS=2", "INT", 700, "OMP_NUM_THREADS=2"},
        {"rfsweep", sweep, "OMP_NUM_THREADS=3", "KILL", 650, "OMP_NUM_THREADS=1"},
        {"rfdynamics", "D 3 L 12 runs 1500", "OMP_NUM_THREADS=2", "TERM", 30, "OMP_NUM_THREADS=3"},
    };
#ifdef RFIM_MPIEXEC
    cases.push_back({"rfmean", mean, MpiRun(3, 1, false), "USR1", 40, "OMP_NUM_THREADS=1"});
    cases.push_back({"rfsweep", sweep, "OMP_NUM_THREADS=2", "USR1", 900, MpiRun(2, 2)});
    cases.push_back({"rfmean", mean, MpiRun(2, 2, false), "KILL", 30, MpiRun(3)});
#endif
    std::map<std::string, std::pair<std::string, std::string>> uninterrupted;
    for (const Interruption& c : cases) {
        const std::string job = std::string(c.program) + " " + c.args;
        SCOPED_TRACE(job + ": " + c.before + ", " + c.how + ", then " + c.after);
        TempDir dir;
        if (!uninterrupted.count(job)) {
            TempDir reference;
            const RunResult r = RunShell(
                reference.path, "OMP_NUM_THREADS=1 " + QuotedProgram(c.program) + " " + c.args);
            ASSERT_EQ(r.status, 0) << r.err;
            uninterrupted[job] = {r.out, RunShell(reference.path, "find data -type f | sort | "
                                                                  "xargs md5sum")
                                             .out};
        }
        const auto [status, held] = Interrupt(dir, c);
        ASSERT_GE(held, c.least) << "the job ended before it was interrupted";
        if (std::string(c.how) == "KILL") {
            EXPECT_EQ(status, 137);
        } else {
            EXPECT_EQ(status, EXIT_STOPPED);
            const std::string said = ReadFile(dir / "stopped.err");
            EXPECT_NE(said.find(std::string(c.program) + ": stopped by SIG" + c.how + " after "),
                      std::string::npos)
                << said;
        }
        // No result file yet, nor (but for kill -9 while a checkpoint was
        // written) a temporary one.
        EXPECT_EQ(RunShell(dir.path, "find data -type f").out, "");
        if (std::string(c.how) != "KILL") {
            EXPECT_EQ(RunShell(dir.path, "find . -name '.*.tmp'").out, "");
        }
        const RunResult taken = RunShell(dir.path, c.after + " " + QuotedProgram(c.program) + " " +
                                                       c.args + " checkpoint ck");
        EXPECT_EQ(taken.status, 0) << taken.err;
        int from = -1;
        EXPECT_EQ(std::sscanf(taken.err.c_str(),
                              (std::string(c.program) + ": taking up checkpoint ck: %d of").c_str(),
                              &from),
                  1)
            << taken.err;
        EXPECT_GE(from, held);
        EXPECT_EQ(taken.out, uninterrupted[job].first);
        EXPECT_EQ(RunShell(dir.path, "find data -type f | sort | xargs md5sum").out,
                  uninterrupted[job].second);
        EXPECT_FALSE(FileExists(dir / "ck"));
        EXPECT_EQ(RunShell(dir.path, "find . -name '.*.tmp'").out, "");
        // One row of the record of interruptions, in the test's output.
        const bool same = taken.out == uninterrupted[job].first &&
                          RunShell(dir.path, "find data -type f | sort | xargs md5sum").out ==
                              uninterrupted[job].second;
        std::printf("%-10s %-42s %-4s at %4d held: status %3d; then %-42s from run %4d: %s\n",
                    c.program, c.before.c_str(), c.how, held, status, c.after.c_str(), from,
                    same ? "files identical" : "FILES DIFFER");
    }
}

}  // namespace
