// The batch front end: keyword parsing and the engine choice by memory estimate.
#include "batch/FrontEnd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "HysteresisFiles/BitsHysteresisSimulation.h"
#include "HysteresisFiles/BruteForceHysteresisSimulation.h"
#include "HysteresisFiles/OutputFile.h"
#include "HysteresisFiles/SortedListHysteresisSimulation.h"
#include "batch/ParallelRuns.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

using namespace rfim;

namespace {

TEST(CommandLine, KeywordsAndValues)
{
    // A value read in part is taken as read, and said on standard error.
    const struct {
        std::vector<const char*> args;
        bool ok;
        long long L;
        double R;
        const char* said;  // on standard error after the program's name, for the values read
    } cases[] = {
        {{}, true, 25, 2.16, ""},
        {{"L", "10", "L", "20"}, true, 20, 2.16, ""},
        {{"L", "12x"}, true, 12, 2.16, "L 12x: read as 12; \"x\" ignored\n"},
        {{"L", "abc"}, true, 0, 2.16, "L abc: read as 0; \"abc\" ignored\n"},
        {{"L", ""}, true, 0, 2.16, "L : read as 0; \"\" ignored\n"},
        {{"L", " 7 "}, true, 7, 2.16, ""},
        {{"R", "1e-5"}, true, 25, 1e-5, ""},
        {{"R", "2,3"}, true, 25, 2, "R 2,3: read as 2; \",3\" ignored\n"},
        {{"R", "2.5junk", "L", "-3"}, true, -3, 2.5, "R 2.5junk: read as 2.5; \"junk\" ignored\n"},
        {{"L", "1.5", "R", "inf"}, true, 1, HUGE_VAL, "L 1.5: read as 1; \".5\" ignored\n"},
        {{"r", "2"}, false, 25, 2.16, ""},
        {{"L"}, false, 25, 2.16, ""},
        {{"R", "2", "L"}, false, 25, 2, ""},
        {{"LL", "2"}, false, 25, 2.16, ""},
        // The ends of int are values; one beyond them is an error, never wrapped.
        {{"L", "2147483647"}, true, 2147483647, 2.16, ""},
        {{"L", "-2147483648"}, true, -2147483648LL, 2.16, ""},
        {{"L", "2147483648"}, false, 25, 2.16, ""},
        {{"L", "-2147483649x"}, false, 25, 2.16, ""},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv{const_cast<char*>("prog")};
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        int L = 25;
        double R = 2.16;
        CommandLine line("usage one", "usage two");
        line.Int("L", L);
        line.Real("R", R);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ok = line.Parse(static_cast<int>(argv.size()), argv.data());
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(out, c.ok ? "" : "usage one\nusage two\n");
        if (c.ok) {
            EXPECT_EQ(L, c.L);
            EXPECT_EQ(R, c.R);
            EXPECT_EQ(err,
                      *c.said ? program_invocation_short_name + std::string(": ") + c.said : "");
        }
    }
}

// A result name longer than the file system allows is found before any run:
// one line names the first such file and how many more there are.
TEST(ResultPaths, NamesBeyondTheSystemLimitAreReported)
{
    testing_support::TempDir dir;
    const long max = pathconf(dir.path.c_str(), _PC_NAME_MAX);
    const std::string fits = dir / std::string(max, 'a');
    const std::string tooLong = dir / std::string(max + 1, 'b');
    EXPECT_TRUE(CheckResultPaths({fits, fits}));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CheckResultPaths({fits, tooLong, tooLong + "c", fits}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(program_invocation_short_name) +
                                                          ": cannot write " + tooLong +
                                                          " (and 1 more): File name too long\n");
    EXPECT_TRUE(OutputFailed());
}

// A name that just fits is written, although its temporary name would not fit
// if it carried the whole name.
TEST(ResultPaths, LongestNameIsWrittenWithoutTemporaryLeft)
{
    testing_support::TempDir dir;
    const long max = pathconf(dir.path.c_str(), _PC_NAME_MAX);
    const std::string path = dir / std::string(max, 'x');
    OutputFile file(path);
    file.Row(1, 2);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(testing_support::ReadFile(path), "1 2\n");
    EXPECT_EQ(testing_support::RunShell(dir.path, "ls -A | wc -l").out, "1\n");
}

// Files completed together are all in place, with nothing left beside them,
// once the CompleteTogether has ended; one that cannot be put in place (a
// directory stands where it goes) is reported, and the others are written.
TEST(ResultPaths, FilesCompletedTogether)
{
    testing_support::TempDir dir;
    testing_support::RunShell(dir.path, "mkdir -p f7/inside");
    testing::internal::CaptureStderr();
    {
        CompleteTogether together;
        for (int i = 0; i < 20; ++i) {
            OutputFile file(dir / ("f" + std::to_string(i)));
            for (int row = 0; row <= i; ++row)
                file.Row(i, row);
            EXPECT_TRUE(file.Close());
        }
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind(std::string(program_invocation_short_name) + ": cannot replace " +
                            (dir / "f7") + ": ",
                        0),
              0u)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(OutputFailed());
    for (int i = 0; i < 20; ++i) {
        if (i == 7)
            continue;
        std::string want;
        for (int row = 0; row <= i; ++row)
            want += std::to_string(i) + " " + std::to_string(row) + "\n";
        EXPECT_EQ(testing_support::ReadFile(dir / ("f" + std::to_string(i))), want) << i;
    }
    EXPECT_EQ(testing_support::RunShell(dir.path, "ls -A | wc -l; ls -A f7").out, "20\ninside\n");
}

TEST(EngineChoice, MemoryEstimateBoundaries)
{
    const struct {
        int D, L;
        bool sorted;
    } cases[] = {
        {3, 261, true}, {3, 262, false}, {2, 4217, true},     {2, 4218, false},
        {4, 64, true},  {4, 65, false},  {1, 17785714, true}, {1, 17785715, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseEngine(c.D, c.L) == EngineKind::SORTED_LIST, c.sorted)
            << "D " << c.D << " L " << c.L;
}

// The factory builds the engine of each kind, and lets the engines' refusals
// through to the programs, which report them.
TEST(EngineChoice, FactoryBuildsEachKindAndPassesRefusalsOn)
{
    const struct {
        EngineKind kind;
        const std::type_info& type;
    } cases[] = {
        {EngineKind::BITS, typeid(BitsHysteresisSimulation)},
        {EngineKind::SORTED_LIST, typeid(SortedListHysteresisSimulation)},
        {EngineKind::BRUTE_FORCE, typeid(BruteForceHysteresisSimulation)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EngineName(c.kind));
        const auto engine = MakeEngine(c.kind, 1.5, 2, 6, 3);
        ASSERT_NE(engine, nullptr);
        const HysteresisSimulation& made = *engine;
        EXPECT_EQ(typeid(made), c.type);
        EXPECT_EQ(engine->N, 36);
        EXPECT_EQ(engine->R, 1.5);
        EXPECT_THROW(MakeEngine(c.kind, 1.5, 0, 6, 3), std::invalid_argument);
        EXPECT_THROW(MakeEngine(c.kind, 1.5, 2, 0, 3), std::invalid_argument);
    }
    EXPECT_EQ(MakeEngine(static_cast<EngineKind>(3), 1.5, 2, 6, 3), nullptr);
}

// One table names the engines for the programs and for the Python module,
// and says which lattices each holds.
TEST(EngineChoice, TheTableNamesEachEngineAndItsLattices)
{
    const struct {
        EngineKind kind;
        const char* name;
        const char* shortName;
        bool past2e31;  // holds more than 2^31 - 1 sites
    } cases[] = {
        {EngineKind::SORTED_LIST, "sorted list", "sorted", false},
        {EngineKind::BRUTE_FORCE, "brute force", "brute", false},
        {EngineKind::BITS, "bits", "bits", true},
    };
    ASSERT_EQ(EngineKinds().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EngineKinds()[i], c.kind);
        EXPECT_STREQ(EngineName(c.kind), c.name);
        EXPECT_STREQ(EngineShortName(c.kind), c.shortName);
        EXPECT_EQ(EngineLatticeProblem(c.kind, 2, 46341).empty(), c.past2e31);
        EXPECT_EQ(EngineLatticeProblem(c.kind, 2, 46340), "");
        EXPECT_EQ(EngineLatticeProblem(c.kind, 0, 5), LatticeProblem(0, 5));
    }
    EXPECT_STREQ(EngineName(static_cast<EngineKind>(3)), "unknown");
}

// The one memory check: below `from` the system is not asked; a run no
// machine holds does not fit, a small one does.
TEST(EngineChoice, MemoryCheck)
{
    const MemoryCheck small = CheckMemory(EngineKind::SORTED_LIST, 2, 10);
    EXPECT_EQ(small.needed, RunMemory(EngineKind::SORTED_LIST, 2, 10));
    EXPECT_TRUE(small.fits);
    EXPECT_GT(small.available, small.needed);
    const MemoryCheck huge = CheckMemory(EngineKind::BITS, 3, 1000000);
    EXPECT_EQ(huge.needed, RunMemory(EngineKind::BITS, 3, 1000000));
    EXPECT_FALSE(huge.fits);
    EXPECT_GE(huge.available, 0);
    const MemoryCheck unasked = CheckMemory(EngineKind::BITS, 3, 1000000, 1e18);
    EXPECT_TRUE(unasked.fits);
    EXPECT_EQ(unasked.available, -1);
    EXPECT_THROW(MakeEngine(EngineKind::BITS, 1.0, 3, 1000000, 1), std::bad_alloc);
}

TEST(Format, LongTexts)
{
    EXPECT_EQ(Format("D%d_L%d_R%.3lf_seed%d", 3, 25, 2.16, 1), "D3_L25_R2.160_seed1");
    EXPECT_EQ(Format("R%.3lf", 1e300).size(), 306u);
}

TEST(Format, Details)
{
    // Three decimals, rounded; seeds beyond int, as an average's last seed may be.
    EXPECT_EQ(RunDetails(3, 25, 2.1234, 1), "D3_L25_R2.123_seed1");
    EXPECT_EQ(RunDetails(2, 8, 0.9995, -4), "D2_L8_R1.000_seed-4");
    EXPECT_EQ(AverageDetails(3, 25, 2.16, 7, 6), "D3_L25_R2.160_seed7_seed6");
    EXPECT_EQ(AverageDetails(1, 5, 1.0, 2147483647, 2147483648LL),
              "D1_L5_R1.000_seed2147483647_seed2147483648");
}

TEST(Workers, CountFollowsSettingRunsAndMemory)
{
    const struct {
        const char* setting;
        int runs;
        double bytesPerRun;
        int threads;
    } cases[] = {
        {"5", 8, 1e3, 5},     // the conventional variable
        {"5", 3, 1e3, 3},     // never more than the runs
        {"5", 0, 1e3, 1},     // at least one
        {"5", 8, 1e18, 1},    // one run that barely fits
        {"junk", 1, 1e3, 1},  // a setting that is not a number is ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.runs));
        setenv("OMP_NUM_THREADS", c.setting, 1);
        const Workers w = ChooseWorkers(c.runs, c.bytesPerRun);
        EXPECT_EQ(w.threads, c.threads);
        EXPECT_EQ(w.ranks, 1);
        EXPECT_TRUE(w.IsMain());
    }
    unsetenv("OMP_NUM_THREADS");
    EXPECT_GE(ChooseWorkers(100, 1e3).threads, 1);
}

}  // namespace
