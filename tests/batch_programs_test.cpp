// rfonce, rfmean and rfsweep run as users run them: in a temporary directory,
// standard output compared to the character, the files read back.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "tests/TestSupport.h"

namespace {

using testing_support::FileExists;
using testing_support::NumberRows;
using testing_support::Program;
using testing_support::QuotedProgram;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::RunShell;
using testing_support::SplitLines;
using testing_support::TempDir;

// The temporary directory is the program's working directory, so the relative data/ paths it
// prints and writes land there, and tests can look the files up again as dir / "data/...".
RunResult Batch(const TempDir& dir, const std::string& program, const std::string& args = "")
{
    return RunProgram(dir.path, program, args);
}

// Plain ls sorts the names and leaves out those that begin with a dot, so an expected list has to
// be sorted too, and an empty result means no visible entry.
std::vector<std::string> ListDir(const std::string& path)
{
    return SplitLines(RunShell(path, "ls").out);
}

// The order matters: it is the order in which rfonce announces its files. The list holds for D = 3
// only. Eleven names do not depend on D, and each dimension adds one InfiniteNDSize and one
// InfiniteNDMoments, so D = 3 gives 11 + 6 = 17 and D = 2 gives 15.
const char* const ONE_RUN_SERIES[] = {
    "MofHReal",           "DMdH",           "M_Lower",           "M_Upper",
    "Aval_histo",         "Correl",         "FiniteSize",        "Infinite1DSize",
    "Infinite2DSize",     "Infinite3DSize", "CorrelMoments",     "Aval_moments",
    "AllSpanningMoments", "FiniteMoments",  "Infinite1DMoments", "Infinite2DMoments",
    "Infinite3DMoments"};

// Runs with no arguments at all, so a change to any default (R 2.16, D 3, L 25, seed 1) shows up
// in the banner and in every file name.
TEST(Rfonce, DefaultsWriteSeventeenFilesIntoDataAverage)
{
    TempDir dir;
    const RunResult r = Batch(dir, "rfonce");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Standard output is built in the order of the series and compared whole, so an extra, missing
    // or reordered line fails. The bare file names are gathered in the same loop for the directory
    // listing.
    std::string expected = "rfonce run with  R = 2.16 D = 3, L = 25, seed = 1\nUsing sorted list\n";
    std::vector<std::string> files;
    for (const char* name : ONE_RUN_SERIES) {
        const std::string file = std::string(name) + "_D3_L25_R2.160_seed1";
        expected += std::string("Outputting ") + name + " to data/average/" + file + "\n";
        files.push_back(file);
    }
    EXPECT_EQ(r.out, expected);
    // Sorted only after the expected output is complete, because that text needs the series order
    // while ls returns names in sorted order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(ListDir(dir / "data/average"), files);
    // Guards against stray output: a single run puts everything under data/average and makes no
    // directory per series, unlike rfmean and rfsweep.
    EXPECT_EQ(ListDir(dir / "data"), std::vector<std::string>{"average"});

    // The first x of a file has 6 significant digits, every other number 14;
    // a full sweep's loop ends with every spin up.
    const std::vector<std::string> loop =
        SplitLines(ReadFile(dir / "data/average/MofHReal_D3_L25_R2.160_seed1"));
    // Must be an ASSERT, since the next checks index the first two lines and would read past the
    // end of an empty vector.
    ASSERT_GT(loop.size(), 100u);
    // For R = 2.16 and D = 3 the automatic field grid starts at 0.435 and is 2 wide. With 1000
    // steps the spacing is 0.002, which makes the second field 0.437.
    EXPECT_EQ(loop[0].substr(0, loop[0].find(' ')), "0.435");
    EXPECT_EQ(loop[1].substr(0, loop[1].find(' ')), "0.437");
    const std::vector<std::string> histo =
        SplitLines(ReadFile(dir / "data/average/Aval_histo_D3_L25_R2.160_seed1"));
    ASSERT_FALSE(histo.empty());
    // The histogram starts at avalanche size 1. The trailing space is part of the check, so that a
    // first x such as 1.5 or 12 does not pass.
    EXPECT_EQ(histo[0].substr(0, 2), "1 ");
}

TEST(Rfonce, ParametersReachNamesBannerAndSeriesList)
{
    TempDir dir;
    // Covers several parsing rules at once: a keyword given twice takes its last value, so L 10
    // gives way to L 12x, and trailing characters after a number are dropped with a note on
    // standard error while the run still ends with status 0.
    const RunResult r = Batch(dir, "rfonce", "R 2.1234 D 2 L 10 L 12x seed 4");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "rfonce: L 12x: read as 12; \"x\" ignored\n");
    const std::vector<std::string> out = SplitLines(r.out);
    // Two lines of banner and engine, then the 15 series that exist for D = 2. The size is
    // asserted because fixed positions are read below.
    ASSERT_EQ(out.size(), 2u + 15u);
    // The banner shows R as 2.1234, while the file names below round it to three decimals, R2.123.
    // Disorders that differ only in the fourth decimal therefore share file names.
    EXPECT_EQ(out[0], "rfonce run with  R = 2.1234 D = 2, L = 12, seed = 4");
    const char* const expected[] = {"FiniteSize", "Infinite1DSize", "Infinite2DSize"};
    // FiniteSize is the seventh series, so its line has index 2 + 6 = 8 after the two heading
    // lines. The two infinite classes for D = 2 follow it directly.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(out[2 + 6 + i], std::string("Outputting ") + expected[i] + " to data/average/" +
                                      expected[i] + "_D2_L12_R2.123_seed4");
    EXPECT_EQ(out.back(), "Outputting Infinite2DMoments to data/average/"
                          "Infinite2DMoments_D2_L12_R2.123_seed4");
}

TEST(BatchPrograms, UsageErrorsNameTheirCauseAndCreateNothing)
{
    const std::string onceUsage = "Usage: rfonce R [disorder] D [dimension] L [length of side]\n"
                                  " seed [random number seed] runs [runs per disorder]\n";
    const std::string meanUsage = "Usage: rfmean R [disorder] D [dimension] L [length of side]\n"
                                  " seed [random number seed] runs [runs per disorder]\n";
    const std::string sweepUsage =
        "Usage: rfsweep D [dimension] L [length of side] seed [random number seed]\n"
        " runs [runs per disorder] rMin [minimum disorder] rMax [maximum disorder]\n";
    // Each cause is one line on standard error before the unchanged usage lines;
    // an empty expectation stands for a lattice problem, also one line.
    const struct {
        const char* program;
        const char* args;
        // Refers to one of the three usage strings above, which have to outlive the table.
        const std::string& usage;
        const char* reason;
    } cases[] = {
        {"rfonce", "r 2", onceUsage, "rfonce: unknown keyword r"},
        {"rfonce", "l 10", onceUsage, "rfonce: unknown keyword l"},
        {"rfonce", "Seed 3", onceUsage, "rfonce: unknown keyword Seed"},
        {"rfonce", "L 10 seed", onceUsage, "rfonce: keyword seed needs a value"},
        {"rfonce", "D 3 L", onceUsage, "rfonce: keyword L needs a value"},
        {"rfonce", "runs 5", onceUsage, "rfonce: unknown keyword runs"},
        {"rfmean", "rMin 2", meanUsage, "rfmean: unknown keyword rMin"},
        {"rfsweep", "R 2.16", sweepUsage, "rfsweep: unknown keyword R"},
        // Integers beyond int are refused, never wrapped (4294967306 = 2^32 + 10).
        {"rfonce", "L 4294967306 D 2", onceUsage,
         "rfonce: L 4294967306: out of range, integers run from -2147483648 to 2147483647"},
        {"rfonce", "L 99999999999999999999", onceUsage,
         "rfonce: L 99999999999999999999: out of range, integers run from -2147483648 to "
         "2147483647"},
        {"rfmean", "seed -2147483649", meanUsage,
         "rfmean: seed -2147483649: out of range, integers run from -2147483648 to 2147483647"},
        {"rfmean", "runs -1", meanUsage, "rfmean: runs -1: a count of runs cannot be negative"},
        {"rfsweep", "runs -3 rMin 9", sweepUsage,
         "rfsweep: runs -3: a count of runs cannot be negative"},
        // The seeds of all runs must be ints: seed + runs - 1 at most 2^31 - 1.
        {"rfmean", "seed 2147483647 runs 3", meanUsage,
         "rfmean: seeds 2147483647 to 2147483649 go beyond 2147483647; the largest first seed "
         "for 3 runs is 2147483645"},
        {"rfsweep", "seed 2147483640", sweepUsage,
         "rfsweep: seeds 2147483640 to 2147483899 go beyond 2147483647; the largest first seed "
         "for 260 runs is 2147483388"},
        // 26 disorders x 10^8 runs does not fit an int.
        {"rfsweep", "runs 100000000 L 3", sweepUsage,
         "rfsweep: 2600000000 runs in all, more than the 2147483647 allowed"},
        {"rfonce", "D 0", onceUsage, ""},
        {"rfmean", "L -4", meanUsage, ""},
        {"rfsweep", "D 3 L 2000000", sweepUsage, ""},
        // 10^18 sites: a lattice the bits engine numbers, in no machine's memory.
        {"rfonce", "D 3 L 1000000", onceUsage, ""},
        {"rfonce", "D 65 L 1", onceUsage, ""},
    };
    // The rfsweep seed limits follow from its 26 disorders at 10 runs each by default, which is
    // 260 seeds. Starting at 2147483640 the last would be 2147483640 + 259 = 2147483899, and the
    // largest first seed that fits is 2147483647 - 259 = 2147483388.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args);
        // A new directory for each case, so that the empty listing at the end of the loop speaks
        // for this case alone.
        TempDir dir;
        const RunResult r = Batch(dir, c.program, c.args);
        // Status 2 marks arguments that are refused. Output that cannot be written ends with
        // status 1 instead, and the tests keep the two apart.
        EXPECT_EQ(r.status, 2);
        // The usage text goes to standard output and the cause to standard error. Comparing the
        // whole output also shows that no banner was printed before the refusal.
        EXPECT_EQ(r.out, c.usage);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        if (*c.reason) {
            EXPECT_EQ(r.err, std::string(c.reason) + "\n");
        }
        EXPECT_TRUE(ListDir(dir.path).empty());
    }
}

// Not a fixed number of sites but the memory decides which lattices are run.
// In 256 MB of address space the bits of a square lattice just past 2^31
// sites (268 MB) do not fit: each program refuses it before it prints or
// creates anything, while a small lattice runs. With 2 GB the same lattice
// is accepted and its sweep starts (it is stopped after a few seconds).
TEST(BatchPrograms, TheMemoryAvailableDecidesWhichLatticesRun)
{
    // ulimit -v counts in units of 1024 bytes, so 250000 is 256,000,000 bytes, the 0.256 GB quoted
    // in the expected message. The side 46341 is the smallest whose square passes 2^31: 46341^2 =
    // 2147488281 sites, or about 268.4 million bytes at one bit each.
    const std::string limit = "ulimit -v 250000; ";
    const struct {
        const char* program;
        const char* args;
    } cases[] = {
        {"rfonce", "D 2 L 46341 R 0.9"},
        {"rfmean", "D 2 L 46341 runs 2"},
        {"rfsweep", "D 2 L 46341 runs 1 rMin 2 rMax 2.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        TempDir dir;
        // The limit is set in the same shell command that starts the program, which inherits it.
        // The test process itself keeps its own limit.
        const RunResult r = RunShell(dir.path, limit + QuotedProgram(c.program) + " " + c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out.substr(0, 7), "Usage: ");
        EXPECT_EQ(r.err, std::string(c.program) +
                             ": a lattice of 46341^2 sites needs about 0.284 GB with the bits "
                             "engine, more than the 0.256 GB of memory available\n");
        EXPECT_TRUE(ListDir(dir.path).empty());
    }
    TempDir small;
    // The control case: under the same limit a small lattice must still run, which shows that the
    // refusals above come from the lattice size and not from a program that cannot start in so
    // little memory.
    EXPECT_EQ(RunShell(small.path, limit + QuotedProgram("rfonce") + " D 2 L 50").status, 0);
    TempDir past;
    // 2000000 units of 1024 bytes are about 2.05 GB, ample for the 0.284 GB the lattice needs. The
    // sweep would take far too long to finish here, so timeout ends it after 3 seconds.
    const RunResult r = RunShell(past.path, "ulimit -v 2000000; timeout 3 '" +
                                                Program("bin/rfonce") + "' D 2 L 46341 R 0.9");
    // timeout returns 124 when it had to stop the command. Any other status means that the program
    // ended by itself, for instance by refusing the lattice.
    EXPECT_EQ(r.status, 124) << r.err;
    // The program is killed in mid-sweep, so these two lines arrive only if they were flushed
    // before the sweep began. Text still sitting in a buffer would be lost.
    EXPECT_EQ(r.out, "rfonce run with  R = 0.9 D = 2, L = 46341, seed = 1\nUsing bits\n");
}

// The extreme seed ranges that fit are run and named without overflow.
TEST(BatchPrograms, SeedRangesAtTheEndsOfInt)
{
    // File names carry the first seed and the last, first + runs - 1. Three runs from 2147483645
    // end exactly at 2147483647. No runs from -2147483648 gives -2147483649, which is below the
    // range of int, so the name has to be computed in a wider type. The rfsweep case selects the
    // two disorders 2 and 2.05 with one run each, hence two seeds.
    const struct {
        const char* program;
        const char* args;
        const char* file;
    } cases[] = {
        {"rfmean", "D 1 L 2 seed 2147483645 runs 3",
         "data/Aval_moments/Average_Aval_moments_D1_L2_R2.160_seed2147483645_seed2147483647"},
        {"rfmean", "D 1 L 2 seed -2147483648 runs 0",
         "data/Aval_moments/Average_Aval_moments_D1_L2_R2.160_seed-2147483648_seed-2147483649"},
        {"rfsweep", "D 1 L 2 seed 2147483646 runs 1 rMin 2 rMax 2.05",
         "data/Aval_moments/RRange_Aval_moments0_D1_L2_seed2147483646_seed2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args);
        TempDir dir;
        const RunResult r = Batch(dir, c.program, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(FileExists(dir / c.file)) << r.out;
    }
}

// Beyond |R| = 1e15 the couplings round away against the fields: such R, like
// R that is not a number, is refused before anything is printed or created,
// whichever engine the lattice would take. R = 1e15 itself runs.
TEST(BatchPrograms, DisordersNoEngineCanSweepAreUsageErrors)
{
    const struct {
        const char* program;
        const char* args;
    } cases[] = {
        {"rfonce", "D 2 L 50 R 1e20"}, {"rfonce", "D 2 L 50 R 1e16"},
        {"rfonce", "D 3 L 25 R 1e20"}, {"rfonce", "D 3 L 262 R -1e20"},
        {"rfonce", "R nan"},           {"rfmean", "R 1e16"},
        {"rfmean", "R 1e20 runs 2"},   {"rfmean", "R -inf D 2 L 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args);
        TempDir dir;
        const RunResult r = Batch(dir, c.program, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out.find("Usage: "), 0u) << r.out;
        // The usage text alone could also follow a banner, so the absence of the banner is checked
        // separately.
        EXPECT_EQ(r.out.find("run with"), std::string::npos) << r.out;
        EXPECT_EQ(SplitLines(r.err).size(), 1u) << r.err;
        // Only the limit is looked for, not the whole sentence, so the wording of the message may
        // change as long as it names 1e15.
        EXPECT_NE(r.err.find("1e15"), std::string::npos) << r.err;
        EXPECT_TRUE(ListDir(dir.path).empty());
    }
    TempDir dir;
    // The limit itself is allowed, tried here with the negative sign because the rule is on the
    // absolute value. The file name writes R in fixed notation with three decimals, which is why
    // all sixteen digits appear below.
    const RunResult r = Batch(dir, "rfonce", "D 2 L 10 R -1e15");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(dir / "data/average/MofHReal_D2_L10_R-1000000000000000.000_seed1"));
}

TEST(BatchPrograms, SameArgumentsGiveIdenticalFiles)
{
    TempDir a, b;
    ASSERT_EQ(Batch(a, "rfmean", "D 2 L 16 R 1.1 runs 3 seed 9").status, 0);
    ASSERT_EQ(Batch(b, "rfmean", "D 2 L 16 R 1.1 runs 3 seed 9").status, 0);
    // diff -r returns 0 only when both trees hold the same names with the same bytes, so a file
    // present on one side only fails as well.
    const RunResult diff = RunShell(a.path, "diff -r data '" + b.path + "/data'");
    EXPECT_EQ(diff.status, 0) << diff.out;
    // Runs again in a directory that already holds the results. Files must be replaced, since
    // appending to them would make the second comparison differ.
    ASSERT_EQ(Batch(a, "rfmean", "D 2 L 16 R 1.1 runs 3 seed 9").status, 0);
    EXPECT_EQ(RunShell(a.path, "diff -r data '" + b.path + "/data'").status, 0);
}

// Output that cannot be written is found out before the first sweep: one line
// on standard error, status 1, no sweep (its engine line and the file lines
// never come). The directory lines on standard output are those of a
// directory that cannot be made, whether "data" or a directory inside it is
// a plain file; a directory in a result file's place stops the program too.
TEST(BatchPrograms, UnwritableOutputStopsBeforeTheSweep)
{
    // Has no engine line, because rfonce checks its output before it announces the engine. rfmean
    // and rfsweep announce it first, so their banners below include "Using sorted list".
    const std::string onceBanner = "rfonce run with  R = 2.16 D = 3, L = 6, seed = 1\n";
    const std::string meanBanner =
        "rfmean run with  R = 2.16 D = 3, L = 10, initial seed = 1, 20 runs per value,\n"
        "Using sorted list\n";
    // The 26 disorders with 20 runs each use seeds 1 to 520, which is where seed520 in the rfsweep
    // file name below comes from.
    const std::string sweepBanner =
        "rfsweep run with  D = 3, L = 10, initial seed = 1, 20 runs per value,\n"
        "Run at R values of 1.8, 1.9, 2, 2.05, 2.08, 2.1, 2.12, 2.14, 2.15, 2.16, 2.17, 2.18, "
        "2.2, 2.22, 2.25, 2.3, 2.35, 2.45, 2.6, 2.8, 3, 3.5, 4, 5, 6, 8\n"
        "Using sorted list\n";
    const struct {
        const char* program;
        const char* args;
        // An empty string here or in the next field means that nothing of that kind is made. When
        // both are set, the directory is the parent that the plain file needs.
        const char* file;       // made a plain file ...
        const char* directory;  // ... or a directory, beforehand
        std::string out;
        // The text after the last colon is the system's reason. When data/average itself is a
        // plain file, mkdir would report that it exists, yet the expected reason is "Not a
        // directory", so the program has to tell a directory already there from a file in its
        // place.
        const char* err;
    } cases[] = {
        {"rfonce", "L 6", "data", "", onceBanner + "Failed to create directory data/average\n",
         "rfonce: cannot create directory data/average: Not a directory\n"},
        {"rfmean", "L 10 runs 20", "data", "",
         meanBanner + "Failed to create directory data/MofHReal\n",
         "rfmean: cannot create directory data/MofHReal: Not a directory\n"},
        {"rfsweep", "L 10 runs 20", "data", "",
         sweepBanner + "Failed to create directory data/CorrelMoments\n",
         "rfsweep: cannot create directory data/CorrelMoments: Not a directory\n"},
        {"rfonce", "L 6", "data/average", "data",
         onceBanner + "Failed to create directory data/average\n",
         "rfonce: cannot create directory data/average: Not a directory\n"},
        {"rfmean", "L 10 runs 20", "data/Correl", "data",
         meanBanner + "Failed to create directory data/Correl\n",
         "rfmean: cannot create directory data/Correl: Not a directory\n"},
        {"rfsweep", "L 10 runs 20", "data/FiniteMoments", "data",
         sweepBanner + "Failed to create directory data/FiniteMoments\n",
         "rfsweep: cannot create directory data/FiniteMoments: Not a directory\n"},
        {"rfonce", "L 6", "", "data/average/DMdH_D3_L6_R2.160_seed1", onceBanner,
         "rfonce: cannot write data/average/DMdH_D3_L6_R2.160_seed1: Is a directory\n"},
        {"rfmean", "L 10 runs 20", "", "data/DMdH/Average_DMdH_D3_L10_R2.160_seed1_seed20",
         meanBanner,
         "rfmean: cannot write data/DMdH/Average_DMdH_D3_L10_R2.160_seed1_seed20: Is a "
         "directory\n"},
        // Not the widest point of its series.
        {"rfsweep", "L 10 runs 20", "",
         "data/Aval_moments/RRange_Aval_moments2_D3_L10_seed1_seed520", sweepBanner,
         "rfsweep: cannot write data/Aval_moments/RRange_Aval_moments2_D3_L10_seed1_seed520: Is a "
         "directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.file + " " + c.directory);
        TempDir dir;
        // Comes before the plain file is written, since a file such as data/average can only be
        // created once data exists.
        if (*c.directory)
            RunShell(dir.path, std::string("mkdir -p ") + c.directory);
        // The stream is a temporary that closes at the end of its statement, so the text is on
        // disk before the program starts.
        if (*c.file)
            std::ofstream(dir / c.file) << "keep me\n";
        const RunResult r = Batch(dir, c.program, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // The file in the way belongs to the user, so the program must neither replace nor
        // truncate it on its way to the error.
        if (*c.file) {
            EXPECT_EQ(ReadFile(dir / c.file), "keep me\n");
        }
        // Directories may have been made, but no file.
        EXPECT_EQ(RunShell(dir.path, "find . -type f | sort").out,
                  *c.file ? std::string("./") + c.file + "\n" : "");
    }
}

// A result directory the program may not write into: read-only (a read-only
// file system when the test runs as root, whom permissions do not stop; where
// root may not mount one, the program runs as an unprivileged user instead).
TEST(BatchPrograms, ReadOnlyResultDirectoryStopsBeforeTheSweep)
{
    TempDir dir;
    RunShell(dir.path, "mkdir -p data/average");
    // The mount is tried only as root, because && stops at the first false operand. It can still
    // fail for root, for example in a container without that privilege, and then the permission
    // route below is taken.
    const bool mounted = geteuid() == 0 && mount("tmpfs", (dir / "data/average").c_str(), "tmpfs",
                                                 MS_RDONLY, "size=64k") == 0;
    std::string user;
    if (!mounted) {
        chmod((dir / "data/average").c_str(), 0555);
        if (geteuid() == 0) {
            // The unprivileged user must be able to enter the temporary directory, or the run
            // would fail there and never reach the read-only data/average.
            chmod(dir.path.c_str(), 0755);
            user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        }
    }
    // The prefix is empty unless root could not mount, so in the other cases the program runs as
    // the current user.
    const RunResult r = RunShell(dir.path, user + QuotedProgram("rfonce") + " L 6");
    // Unmounted before any expectation, so that no mount is left inside the temporary directory
    // when the test ends. MNT_DETACH takes it out of the tree even if something still holds it
    // open.
    if (mounted)
        umount2((dir / "data/average").c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, 1);
    // The directory already exists, so no "Failed to create directory" line appears. The failure
    // concerns writing into it and is reported on standard error only.
    EXPECT_EQ(r.out, "rfonce run with  R = 2.16 D = 3, L = 6, seed = 1\n");
    // The two set-ups fail with different system errors: a read-only mount is reported as such,
    // while mode 0555 gives a permission error.
    EXPECT_EQ(r.err, std::string("rfonce: cannot write into directory data/average: ") +
                         (mounted ? "Read-only file system" : "Permission denied") + "\n");
}

TEST(Rfmean, OneRunEqualsRfonceWithTheMeanRepeated)
{
    TempDir once, mean;
    ASSERT_EQ(Batch(once, "rfonce", "L 10 seed 3").status, 0);
    const RunResult r = Batch(mean, "rfmean", "L 10 seed 3 runs 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SplitLines(r.out)[0],
              "rfmean run with  R = 2.16 D = 3, L = 10, initial seed = 3, 1 runs per value,");
    for (const char* name : ONE_RUN_SERIES) {
        SCOPED_TRACE(name);
        const std::string a =
            ReadFile(once / ("data/average/" + std::string(name) + "_D3_L10_R2.160_seed3"));
        const std::string b = ReadFile(mean / ("data/" + std::string(name) + "/Average_" + name +
                                               "_D3_L10_R2.160_seed3_seed3"));
        const auto onceRows = NumberRows(a);
        const auto meanRows = NumberRows(b);
        // Equal row counts are asserted first, because the loop uses one index for both files.
        ASSERT_EQ(onceRows.size(), meanRows.size());
        for (size_t i = 0; i < onceRows.size(); ++i) {
            // Averages have three columns where a single run has two. With one run the third
            // column repeats the second.
            ASSERT_EQ(meanRows[i].size(), 3u);
            EXPECT_EQ(meanRows[i][0], onceRows[i][0]);
            EXPECT_EQ(meanRows[i][1], onceRows[i][1]);
            if (!std::isnan(meanRows[i][1])) {
                EXPECT_EQ(meanRows[i][2], meanRows[i][1]);
            }
        }
        // Same text for the first two columns, number format included.
        const auto la = SplitLines(a), lb = SplitLines(b);
        // Each rfonce line plus a space must be the start of the rfmean line. The extra character
        // ends the second number: "1 0.5" would otherwise also match "1 0.55 0.55".
        for (size_t i = 0; i < la.size(); ++i)
            EXPECT_EQ(lb[i].substr(0, la[i].size() + 1), la[i] + " ");
    }
}

// With no runs the last seed is 7 + 0 - 1 = 6, one below the first, so the names end in
// seed7_seed6. All 17 files are still announced, each in its own directory.
TEST(Rfmean, NoRunsStillWritesEmptyAverages)
{
    TempDir dir;
    const RunResult r = Batch(dir, "rfmean", "seed 7 runs 0");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = SplitLines(r.out);
    ASSERT_EQ(out.size(), 2u + 17u);
    EXPECT_EQ(out[0],
              "rfmean run with  R = 2.16 D = 3, L = 25, initial seed = 7, 0 runs per value,");
    EXPECT_EQ(out[1], "Using sorted list");
    EXPECT_EQ(out[2],
              "Outputting MofHReal to data/MofHReal/Average_MofHReal_D3_L25_R2.160_seed7_seed6");
    EXPECT_EQ(ReadFile(dir / "data/Correl/Average_Correl_D3_L25_R2.160_seed7_seed6"), "");
    EXPECT_EQ(ListDir(dir / "data").size(), 17u);
}

TEST(Rfsweep, DisorderSelectionAndBanner)
{
    const struct {
        const char* args;
        const char* line;
        // Only whether this is 0 matters: then no file line may follow the three heading lines.
        size_t files;
    } cases[] = {
        {"runs 0",
         "Run at R values of 1.8, 1.9, 2, 2.05, 2.08, 2.1, 2.12, 2.14, 2.15, 2.16, "
         "2.17, 2.18, 2.2, 2.22, 2.25, 2.3, 2.35, 2.45, 2.6, 2.8, 3, 3.5, 4, 5, 6, 8",
         0},
        {"rMin 9", "Run at R values of ", 0},
        {"rMin 2.1 rMax 2.2 runs 1 L 3",
         "Run at R values of 2.1, 2.12, 2.14, 2.15, 2.16, 2.17, 2.18, 2.2", 1},
    };
    // Both limits are inclusive: 2.1 to 2.2 selects eight disorders with both ends among them. A
    // minimum of 9 lies above the largest disorder, 8, and leaves the list empty. That is not an
    // error, and the banner then ends after "of ".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        const RunResult r = Batch(dir, "rfsweep", c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> out = SplitLines(r.out);
        ASSERT_GE(out.size(), 3u);
        EXPECT_EQ(out[1], c.line);
        EXPECT_EQ(out[2], "Using sorted list");
        // One directory per series (D + 4), created even when nothing runs.
        EXPECT_EQ(ListDir(dir / "data").size(), 7u);
        if (c.files == 0) {
            EXPECT_EQ(out.size(), 3u);
        }
    }
}

TEST(Rfsweep, OneDisorderAgreesWithRfmeanOfTheSameSeeds)
{
    TempDir sweep, mean;
    // Equal limits select the single disorder 2.16, so the three runs use seeds 100 to 102, the
    // same as the rfmean run they are compared with.
    const RunResult r = Batch(sweep, "rfsweep", "rMin 2.16 rMax 2.16 seed 100 runs 3 L 6");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SplitLines(r.out)[0],
              "rfsweep run with  D = 3, L = 6, initial seed = 100, 3 runs per value,");
    ASSERT_EQ(Batch(mean, "rfmean", "R 2.16 seed 100 runs 3 L 6").status, 0);
    for (const char* name :
         {"Aval_moments", "CorrelMoments", "FiniteMoments", "AllSpanningMoments"}) {
        SCOPED_TRACE(name);
        const auto averaged =
            NumberRows(ReadFile(mean / ("data/" + std::string(name) + "/Average_" + name +
                                        "_D3_L6_R2.160_seed100_seed102")));
        ASSERT_FALSE(averaged.empty());
        // The two programs lay out the same numbers differently. rfmean writes one file per series
        // with a row per point, while rfsweep writes one file per point with a row per disorder.
        // Row i of the average therefore belongs to the file whose name has i after the series
        // name.
        for (size_t i = 0; i < averaged.size(); ++i) {
            const std::string file = sweep / ("data/" + std::string(name) + "/RRange_" + name +
                                              std::to_string(i) + "_D3_L6_seed100_seed102");
            const auto range = NumberRows(ReadFile(file));
            ASSERT_EQ(range.size(), 1u) << file;
            // In the sweep files the first column is the disorder, not the x of the point, so only
            // the two columns after it are compared.
            EXPECT_EQ(range[0][0], 2.16);
            for (int col = 1; col < 3; ++col) {
                // An average can be NaN, as when a ratio is taken with no non-spanning avalanche.
                // NaN is unequal even to itself, so such entries are skipped.
                if (!std::isnan(averaged[i][col])) {
                    EXPECT_EQ(range[0][col], averaged[i][col]);
                }
            }
        }
    }
    EXPECT_NE(r.out.find("Outputting Aval_moments to data/Aval_moments/RRange_Aval_moments0_"
                         "D3_L6_seed100_seed102\n"),
              std::string::npos);
}

TEST(Rfsweep, SeedsAdvanceAcrossDisorders)
{
    // Two disorders of two runs: seeds 5..8, so the details end in seed5_seed8;
    // the second disorder's runs equal an rfmean starting at seed 7.
    TempDir sweep, mean;
    ASSERT_EQ(Batch(sweep, "rfsweep", "rMin 2.15 rMax 2.16 seed 5 runs 2 L 4").status, 0);
    ASSERT_EQ(Batch(mean, "rfmean", "R 2.16 seed 7 runs 2 L 4").status, 0);
    const auto range =
        NumberRows(ReadFile(sweep / "data/Aval_moments/RRange_Aval_moments0_D3_L4_seed5_seed8"));
    const auto averaged = NumberRows(
        ReadFile(mean / "data/Aval_moments/Average_Aval_moments_D3_L4_R2.160_seed7_seed8"));
    // One row per disorder, in rising order of R. The count is asserted because both rows are
    // indexed below.
    ASSERT_EQ(range.size(), 2u);
    EXPECT_EQ(range[0][0], 2.15);
    EXPECT_EQ(range[1][0], 2.16);
    // Row 0 of the rfmean file is the point that the 0 in RRange_Aval_moments0 stands for. If the
    // second disorder started again at seed 5, its mean would come from other random fields than
    // seeds 7 and 8.
    EXPECT_EQ(range[1][1], averaged[0][1]);
}

}  // namespace
