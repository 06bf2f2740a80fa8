// No silent loss of results: a full filesystem, a file-size limit and a full
// standard output are reported, end with a non-zero status, and never leave
// torn or temporary files behind.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include "tests/TestSupport.h"

namespace {

using testing_support::Program;
using testing_support::QuotedProgram;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::RunShell;
using testing_support::SplitLines;
using testing_support::TempDir;

// A directory where writing stops: a small tmpfs that fills up after `bytes`
// when the test may mount one (as root), otherwise a per-file size limit of
// `fileBytes` for the program (ulimit -f, SIGXFSZ ignored), which fails the
// writes of every larger file the same way a quota does.
class SmallDisk {
public:
    SmallDisk(long bytes, long fileBytes)
    {
        const std::string options = "size=" + std::to_string(bytes);
        mounted =
            geteuid() == 0 && mount("tmpfs", dir.path.c_str(), "tmpfs", 0, options.c_str()) == 0;
        limit = mounted ? "" : "trap '' XFSZ; ulimit -f " + std::to_string(fileBytes / 512) + "; ";
    }
    ~SmallDisk()
    {
        if (mounted)
            umount2(dir.path.c_str(), MNT_DETACH);
    }
    RunResult Run(const std::string& command) { return RunShell(dir.path, limit + command); }
    const char* Kind() const { return mounted ? "tmpfs" : "file-size limit"; }

    TempDir dir;
    bool mounted = false;
    std::string limit;
};

TEST(OutputFailures, FullDiskIsReportedAndLeavesNoTornFiles)
{
    // A reference run with room to spare.
    TempDir reference;
    const std::string rfonce = QuotedProgram("rfonce") + " L 8";
    ASSERT_EQ(RunShell(reference.path, rfonce).status, 0);

    SmallDisk disk(24 * 1024, 4096);
    SCOPED_TRACE(disk.Kind());
    RunShell(disk.dir.path, "mkdir -p data/average");
    // An earlier result under the same name must survive a failed rewrite:
    // the last file written finds the disk full, the largest one the limit.
    const std::string kept = disk.mounted ? "data/average/Infinite3DMoments_D3_L8_R2.160_seed1"
                                          : "data/average/MofHReal_D3_L8_R2.160_seed1";
    std::ofstream(disk.dir / kept) << "earlier result\n";

    const RunResult r = disk.Run(rfonce);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": cannot write data/average/"), std::string::npos) << r.err;
    // Standard output keeps its specified lines.
    EXPECT_EQ(r.out, RunShell(reference.path, rfonce).out);

    // Every file is the earlier one or the complete new one; no temporaries.
    const std::vector<std::string> files =
        SplitLines(RunShell(disk.dir / "data/average", "ls -A").out);
    ASSERT_FALSE(files.empty());
    int complete = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        EXPECT_EQ(f.find(".tmp"), std::string::npos);
        const std::string text = ReadFile(disk.dir / ("data/average/" + f));
        if ("data/average/" + f == kept)
            continue;
        EXPECT_EQ(text, ReadFile(reference / ("data/average/" + f)));
        ++complete;
    }
    EXPECT_EQ(ReadFile(disk.dir / kept), "earlier result\n");
    EXPECT_NE(r.err.find("cannot write " + kept + ": "), std::string::npos) << r.err;
    EXPECT_GT(complete, 0);
    EXPECT_LT(complete, 17);
}

TEST(OutputFailures, FullStandardOutput)
{
    TempDir dir;
    const std::pair<const char*, const char*> programs[] = {
        {"bin/rfonce", "L 4"},
        {"bin/rfmean", "L 4 runs 2"},
        {"bin/rfsweep", "L 3 runs 1 rMin 2 rMax 2.1"}};
    for (const auto& [program, args] : programs) {
        SCOPED_TRACE(program);
        const RunResult r =
            RunShell(dir.path, "'" + Program(program) + "' " + args + " >/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("error writing standard output: No space left on device"),
                  std::string::npos)
            << r.err;
    }
    // The console too names the system's reason.
    std::ofstream(dir / "commands") << "display - algorithm 1 l 6 run 1 setup\n";
    const RunResult console = RunShell(dir.path, QuotedProgram("rfshell") + " commands >/dev/full");
    EXPECT_EQ(console.status, 1);
    EXPECT_EQ(console.err, "rfshell: error writing standard output: No space left on device\n");
    // A closed standard output is one more reason, and its descriptor is no file's.
    const RunResult closed = RunShell(dir.path, QuotedProgram("rfshell") + " commands >&-");
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, "rfshell: error writing standard output: Bad file descriptor\n");
    EXPECT_EQ(RunShell(dir.path, "grep -l '>>>' data/*_seed1").out, "");
}

// Standard output is only the log of the results: when its reader has gone,
// every file is still written, no temporary file is left, nothing is said, and
// the program ends by the broken-pipe signal, as other command-line tools do.
TEST(OutputFailures, ClosedPipeOnStandardOutputCostsNoFile)
{
    const struct {
        const char* program;
        const char* args;
        const char* commands;
        int files;
    } cases[] = {
        {"bin/rfonce", "D 40 L 1", "", 91},
        {"bin/rfmean", "D 2 L 4 runs 2", "", 15},
        // 6 moment series of 5 points each, but Aval_moments has 4.
        {"bin/rfsweep", "D 2 L 3 runs 1 rMin 2 rMax 2", "", 29},
        // Three files per run and two averages.
        {"bin/rfshell", "commands", "display - algorithm 1 l 6 run 2 setup\n", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        TempDir dir;
        std::ofstream(dir / "commands") << c.commands;
        // The reader is gone before the program starts to write.
        const RunResult r = RunShell(dir.path, "{ sleep 0.3; '" + Program(c.program) + "' " +
                                                   c.args + "; echo $? >status; } | true");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFile(dir / "status"), "141\n");
        EXPECT_EQ(RunShell(dir.path, "find data -type f | wc -l").out,
                  std::to_string(c.files) + "\n");
        EXPECT_EQ(RunShell(dir.path, "find data -name '*.tmp'").out, "");
    }
}

// A signal ends the console in the middle of a sweep, while two result files
// are being written: neither temporary file survives.
TEST(OutputFailures, TerminatedConsoleLeavesNoTemporaryFiles)
{
    TempDir dir;
    std::ofstream(dir / "commands") << "display - d 3 l 250 run 1\n";
    const RunResult r =
        RunShell(dir.path, QuotedProgram("rfshell") +
                               " commands >out 2>err &\n"
                               "console=$!\n"
                               "for i in $(seq 600); do\n"
                               "  [ $(ls -A data 2>/dev/null | grep -c 'tmp$') -ge 2 ] && break\n"
                               "  sleep 0.05\n"
                               "done\n"
                               "ls -A data | grep -c 'tmp$'\n"
                               "kill -TERM $console\n"
                               "wait $console\n"
                               "echo $?\n");
    EXPECT_EQ(r.out, "2\n143\n");
    EXPECT_EQ(RunShell(dir.path, "find data -name '*.tmp'").out, "");
}

// A file size limit fails the write that passes it, as a full disk does: the
// program reports the file with the system's reason and ends with status 1,
// instead of being killed by the limit's signal. The file is not left torn (the
// console's M(H) file, written in place, is removed), no temporary file is
// left, and every file that fits is written whole.
TEST(OutputFailures, FileSizeLimitIsAWriteFailure)
{
    const struct {
        const char* program;
        const char* args;
        const char* commands;
        const char* failed;
    } cases[] = {
        {"bin/rfonce", "D 3 L 20 R 2.2", "", "data/average/MofHReal_D3_L20_R2.200_seed1"},
        {"bin/rfmean", "D 3 L 20 R 2.2 runs 3", "",
         "data/MofHReal/Average_MofHReal_D3_L20_R2.200_seed1_seed3"},
        {"bin/rfshell", "commands", "display - d 2 l 300 run 1\n",
         "data/MofH_D2_L300_R1.000_seed1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        TempDir reference, limited;
        for (const TempDir* dir : {&reference, &limited})
            std::ofstream(*dir / "commands") << c.commands;
        const std::string command = "'" + Program(c.program) + "' " + c.args + " >/dev/null";
        ASSERT_EQ(RunShell(reference.path, command).status, 0);
        const RunResult r = RunShell(limited.path, "ulimit -f 8; " + command);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("cannot write ") + c.failed + ": File too large\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(RunShell(limited.path, "find data -name '*.tmp'").out, "");
        EXPECT_FALSE(testing_support::FileExists(limited / c.failed));
        const std::vector<std::string> files =
            SplitLines(RunShell(limited.path, "find data -type f").out);
        EXPECT_FALSE(files.empty());
        for (const std::string& f : files)
            EXPECT_EQ(ReadFile(limited / f), ReadFile(reference / f)) << f;
    }
}

// Temporary files of writers that were killed (kill -9 leaves them) are
// removed when the same file is written again; those of a writer that lives,
// or that another process holds locked, and anything not named as ours, stay.
TEST(OutputFailures, StaleTemporariesAreRemovedAtTheNextWriteOfTheirFile)
{
    TempDir dir;
    const std::string made = RunShell(dir.path, "sh -c 'echo $$'").out;
    const std::string dead = made.substr(0, made.size() - 1);
    const std::string mine = std::to_string(getpid());
    const std::string loop = "data/average/.MofHReal_D2_L8_R2.160_seed1.";
    const struct {
        std::string name;
        bool stays;
    } cases[] = {
        {loop + dead + ".0.tmp", false},
        {"data/average/.DMdH_D2_L8_R2.160_seed1." + dead + ".12.tmp", false},
        {loop + dead + ".1.tmp", true},  // locked below
        {loop + mine + ".0.tmp", true},
        {loop + dead + ".x.tmp", true},
        {loop + dead + ".0.part", true},
        {"data/average/.MofHReal_D2_L9_R2.160_seed1." + dead + ".0.tmp", true},
    };
    RunShell(dir.path, "mkdir -p data/average");
    for (const auto& c : cases)
        std::ofstream(dir / c.name) << "left\n";
    const RunResult r = RunShell(dir.path, "flock -n '" + loop + dead + ".1.tmp' '" +
                                               Program("bin/rfonce") + "' D 2 L 8 >/dev/null");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& c : cases)
        EXPECT_EQ(testing_support::FileExists(dir / c.name), c.stays) << c.name;
}

// A console killed while it writes leaves its temporaries; its next run of the
// same sweep removes them.
TEST(OutputFailures, KilledConsoleTemporariesGoAtTheNextRun)
{
    TempDir dir;
    std::ofstream(dir / "commands") << "display - d 3 l 200 run 1\n";
    const std::string console = QuotedProgram("rfshell") + " commands >/dev/null";
    const RunResult r =
        RunShell(dir.path, console +
                               " &\n"
                               "pid=$!\n"
                               "for i in $(seq 600); do\n"
                               "  [ $(ls -A data 2>/dev/null | grep -c 'tmp$') -ge 2 ] && break\n"
                               "  sleep 0.05\n"
                               "done\n"
                               "kill -KILL $pid\n"
                               "wait $pid\n"
                               "ls -A data | grep -c 'tmp$'\n" +
                               console + " && ls -A data | grep -c 'tmp$'\n");
    EXPECT_EQ(r.out, "2\n0\n") << r.err;
}

TEST(OutputFailures, ConsoleReportsAndKeepsItsPrompt)
{
    TempDir dir;
    std::ofstream(dir / "data") << "not a directory\n";
    const RunResult r = RunShell(dir.path, "printf 'display - algorithm 1 l 6 run 1 setup' | '" +
                                               Program("bin/rfshell") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot create directory data"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot create data/MofH_D2_L6_R1.000_seed1: Not a directory"),
              std::string::npos)
        << r.err;
    // The prompt came back after the run and setup ran.
    EXPECT_NE(r.out.find("algorithm = sorted list"), std::string::npos);

    const RunResult unreadable = RunShell(dir.path, QuotedProgram("rfshell") + " /");
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_NE(unreadable.err.find("cannot read /: Is a directory"), std::string::npos)
        << unreadable.err;
}

}  // namespace
