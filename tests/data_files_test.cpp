// Data series files, seed averages, disorder ranges and output directories.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HysteresisFiles/DirectoryManager.h"
#include "HysteresisFiles/OutputFile.h"
#include "HysteresisFiles/XYAverage.h"
#include "HysteresisFiles/XYData.h"
#include "HysteresisFiles/XYRange.h"
#include "tests/TestSupport.h"

using namespace rfim;

namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;

// An over-long name or path ends the program abnormally, as abort() ends it: an
// exit status, or an exception caught somewhere, would be another way out.
testing::KilledBySignal AbnormalEnd() { return testing::KilledBySignal(SIGABRT); }

// A series holding its points in a table.
class Table : public XYData {
public:
    // Most tests give the points up front. The limit tests pass only a name, because the base
    // constructor checks its length and no point is ever read.
    explicit Table(const char* name, std::vector<std::pair<double, double>> p = {})
        : XYData(name), points(std::move(p))
    {
    }
    int GetNumPoints() const override { return static_cast<int>(points.size()); }
    double GetX(int i) const override { return points[i].first; }
    double GetY(int i) const override { return points[i].second; }
    // Public so that a test can change the series between calls: the next FileOut or AddDataSet()
    // reads whatever the table holds at that moment.
    std::vector<std::pair<double, double>> points;
};

// Runs the body inside a fresh working directory.
class InTempDir : public ::testing::Test {
protected:
    // The old directory is saved before the move, since TearDown needs it. The fixture's tests can
    // then use relative paths such as "data" without touching the directory the program was
    // started in.
    void SetUp() override
    {
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
    }
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow, and before dir is destroyed.
    void TearDown() override { ASSERT_EQ(chdir(previous), 0); }
    TempDir dir;
    char previous[4096];
};

// Only the first number of a file is cut to six significant digits; every later one gets up to
// fourteen. So 0.1234567 is written as 0.123457 at the start of the second case but in full on its
// next line. An empty series still makes a file, with nothing in it.
TEST(XYDataFile, NumberFormat)
{
    TempDir dir;
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::vector<std::pair<double, double>> points;
        std::string text;
    } cases[] = {
        {{{1, 0.5}, {1.5, 1.0 / 3}}, "1 0.5\n1.5 0.33333333333333\n"},
        {{{0.1234567, 0.5}, {0.1234567, 0.1234567}}, "0.123457 0.5\n0.1234567 0.1234567\n"},
        {{{1e-20, 2e30}, {123456789012345678.0, -0.0}}, "1e-20 2e+30\n1.2345678901235e+17 -0\n"},
        {{{inf, -inf}, {std::nan(""), 0}}, "inf -inf\nnan 0\n"},
        {{}, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Table t("Series", c.points);
        // A name of its own for each case, so that no case can pass on a file left by the one
        // before.
        const std::string details = "case" + std::to_string(n++);
        t.FileOut(dir.path.c_str(), details.c_str(), false);
        const std::string file = dir / ("Series_" + details);
        ASSERT_TRUE(FileExists(file));
        EXPECT_EQ(ReadFile(file), c.text);
    }
}

// Every number as printf's %.6g (the first of a file) or %.14g writes it:
// ties at the last digit, the switches to and from exponents, subnormals,
// signed zeros and NaNs, and doubles of every exponent from their bits.
TEST(XYDataFile, NumbersAreWhatPrintfWrites)
{
    TempDir dir;
    // The order matters: 123456.5 comes first because only the first number is written with six
    // digits, where it is an exact tie and becomes 123456. At fourteen digits 99999999999999.5 is
    // a tie too, and rounding it up moves it into exponent form, 1e+14.
    std::vector<double> values = {123456.5,
                                  1234565.0,
                                  0.5,
                                  2.5e-5,
                                  1e-4,
                                  9.9999e-5,
                                  9.99999950000001,
                                  99999999999999.5,
                                  999999.5,
                                  1e15,
                                  1e14,
                                  5e-324,
                                  -2.2250738585072014e-308,
                                  1.7976931348623157e308,
                                  -0.0,
                                  -std::nan(""),
                                  0.1 + 0.2};
    // An xorshift generator with a fixed seed, so each run tests the same numbers. The seed must
    // not be zero, because the shifts and exclusive ors would then give zero for ever.
    std::uint64_t bits = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 4000; ++i) {
        bits ^= bits << 13;
        bits ^= bits >> 7;
        bits ^= bits << 17;
        double x;
        // Copying the bits, rather than converting the integer, is what reaches every kind of
        // double, including subnormals, infinities and NaNs.
        std::memcpy(&x, &bits, sizeof x);
        values.push_back(x);
    }
    std::vector<std::pair<double, double>> points;
    std::string expected;
    char text[64];
    // Values are taken in pairs, as x and y. The 17 listed and 4000 generated ones make an odd
    // number, so the bound i + 1 leaves out the last instead of reading past the end.
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        points.emplace_back(values[i], values[i + 1]);
        std::snprintf(text, sizeof text, i == 0 ? "%.6g %.14g\n" : "%.14g %.14g\n", values[i],
                      values[i + 1]);
        expected += text;
    }
    Table t("Series", points);
    t.FileOut(dir.path.c_str(), "printf", false);
    const std::string written = ReadFile(dir / "Series_printf");
    // Equal sizes are required first, so that the substr calls below cannot start beyond the end
    // of the written text.
    ASSERT_EQ(written.size(), expected.size());
    std::size_t line = 0, at = 0;
    while (at < expected.size()) {
        // Each expected line ends in a newline, so find always succeeds and end is the start of
        // the next line. Comparing line by line keeps a failure message down to one line of some
        // two thousand.
        const std::size_t end = expected.find('\n', at) + 1;
        ASSERT_EQ(written.substr(at, end - at), expected.substr(at, end - at)) << "line " << line;
        at = end;
        ++line;
    }
}

TEST(XYDataFile, RewritesAnnouncesAndUsesTheStoredDirectory)
{
    TempDir dir;
    Table t("MofH", {{1, 2}, {3, 4}});
    t.SetDirectory(dir.path.c_str());
    EXPECT_EQ(t.GetDirectory(), dir.path);
    testing::internal::CaptureStdout();
    // Without a directory argument, FileOut writes to the one given to SetDirectory.
    t.FileOut("D2_L4", true);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Outputting MofH to " + dir.path + "/MofH_D2_L4\n");
    // The second write is shorter than the first, so a file that was overwritten in place without
    // being cut would still show "3 4".
    t.points.pop_back();
    t.FileOut("D2_L4", false);
    EXPECT_EQ(ReadFile(dir / "MofH_D2_L4"), "1 2\n");
    // Table overrides neither of these, so they are the defaults of XYData.
    EXPECT_TRUE(t.AbsentEqualsSomething());
    EXPECT_EQ(t.absentEquals(), 0.0);
}

TEST(XYDataFile, PermissionsFollowTheUmask)
{
    TempDir dir;
    Table t("Perm", {{1, 1}});
    // The expected modes are 0666 with the bits of the mask cleared: 0666 without 0022 is 0644. A
    // temporary file created with private permissions and then renamed would fail the first two
    // cases.
    for (auto [mask, mode] : {std::pair{0002, 0664}, {0022, 0644}, {0077, 0600}}) {
        const mode_t old = umask(mask);
        // The mask is printed in decimal, so the files are Perm_2, Perm_18 and Perm_63. Separate
        // names make each file a new one, created under its own mask.
        const std::string details = std::to_string(mask);
        t.FileOut(dir.path.c_str(), details.c_str(), false);
        // The umask is shared by the whole process. It is restored before the first ASSERT, which
        // could leave the test early.
        umask(old);
        struct stat st;
        ASSERT_EQ(stat((dir / ("Perm_" + details)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode_t(mode)) << "umask " << mask;
    }
}

TEST(XYDataFile, FileThatCannotBeCreatedIsReported)
{
    TempDir dir;
    Table t("Lost", {{1, 1}});
    testing::internal::CaptureStderr();
    t.FileOut((dir / "missing").c_str(), "x", false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(dir / "missing/Lost_x"), std::string::npos) << err;
    EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
    // These functions take no series: the failure is remembered outside the table, and
    // FinishOutput turns it into a value of 1.
    EXPECT_TRUE(OutputFailed());
    EXPECT_EQ(FinishOutput(), 1);
}

TEST(XYDataFile, NoTemporaryFileIsLeftBehind)
{
    TempDir dir;
    Table t("Clean", {{1, 1}, {2, 2}});
    t.FileOut(dir.path.c_str(), "a", false);
    t.FileOut(dir.path.c_str(), "a", false);
    // The -A option also lists names starting with a dot, so a hidden temporary file would be
    // counted. The second write covers the case where the target already exists.
    EXPECT_EQ(testing_support::RunShell(dir.path, "ls -A | wc -l").out, "1\n");
}

// Builds a directory path of exactly `length` characters under base.
std::string DeepDirectory(const std::string& base, size_t length)
{
    // The base must already exist, since mkdir creates only the last part of a path; that is also
    // why each level is made before the next is added.
    std::string path = base;
    while (path.size() < length) {
        // One character is set aside for the slash, and 200 keeps each part below the usual 255
        // character limit on file names. From "data" to 948, four full steps of 201 give 808, then
        // a slash and 139 letters give 948.
        const size_t step = std::min<size_t>(200, length - path.size() - 1);
        path += "/" + std::string(step, 'd');
        mkdir(path.c_str(), 0777);
    }
    return path;
}

TEST(XYDataDeathTest, LengthLimits)
{
    const std::string name1000(1000, 'n');
    Table ok(name1000.c_str());
    EXPECT_EQ(std::string(ok.GetName()).size(), 1000u);
    // EXPECT_EXIT runs the statement in a child process, so the abort does not end the test
    // program, and matches the child's stderr against the pattern. The n{1001} requires the whole
    // name to be printed, not a shortened one.
    EXPECT_EXIT(Table(std::string(1001, 'n').c_str()), AbnormalEnd(),
                "XYData name is longer than maximum 1000;\nXYData name is n{1001}\n");

    TempDir dir;
    // directory + "/" + name + "_" + details: exactly 1000 characters is fine.
    const std::string deep = DeepDirectory(dir.path, 900);
    Table t("S", {{1, 1}});
    // The 3 stands for the slash, the one-letter name S and the underscore: 900 + 3 + 97 = 1000.
    const std::string details(1000 - 900 - 3, 'x');
    t.FileOut(deep.c_str(), details.c_str(), false);
    EXPECT_TRUE(FileExists(deep + "/S_" + details));
    EXPECT_EXIT(t.FileOut(deep.c_str(), (details + "y").c_str(), false), AbnormalEnd(),
                "Total file name length is longer than maximum 1000;\nDirectory name is " + deep +
                    "\nXYData name is S\nSimulation details string is x+y\n");
    // The length is checked before anything is created. The child shares the file system, so a
    // file it had made would be seen here.
    EXPECT_FALSE(FileExists(deep + "/S_" + details + "y"));

    t.SetDirectory(std::string(1000, 'd').c_str());
    // The child's stdout is sent to its stderr, because a death test looks only at stderr and this
    // message may go to stdout.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            t.SetDirectory(std::string(1001, 'd').c_str());
        },
        AbnormalEnd(), "Too long a directory name in SetDirectory");
}

TEST(XYAverage, MeansAndUncertainties)
{
    Table a("A", {{1, 1}, {2, 5}});
    Table b("B", {{1, 3}, {2, 5}});
    XYAverage avg(&a);
    EXPECT_EQ(avg.GetData(), &a);
    // Without an argument, the sample comes from the series given to the constructor; the overload
    // below takes it from another table. Both go into the same sums.
    avg.AddDataSet();
    // One sample: the uncertainty is the mean itself.
    EXPECT_EQ(avg.GetY(0), 1);
    EXPECT_EQ(avg.GetSD(0), 1);
    avg.AddDataSet(b);
    EXPECT_EQ(avg.GetNumSets(), 2);
    EXPECT_EQ(avg.GetY(0), 2);
    EXPECT_EQ(avg.GetSD(0), 1);  // (10/2 - 16/4) / 1
    EXPECT_EQ(avg.GetY(1), 5);
    EXPECT_EQ(avg.GetSD(1), 0);
    avg.Reset();
    EXPECT_EQ(avg.GetNumSets(), 0);
    EXPECT_EQ(avg.GetNumPoints(), 0);
    // Only b counts after the reset: a mean of 3 rather than 2 shows that the old sums are gone.
    avg.AddDataSet(b);
    EXPECT_EQ(avg.GetY(0), 3);
    EXPECT_EQ(avg.GetSamples(0), 1);
}

TEST(XYAverage, MissingPointsAndMismatchedX)
{
    Table shortSet("S", {{1, 2}});
    Table longSet("L", {{1, 4}, {2, 6}, {3, 8}});
    {  // A longer second set: earlier sets count as 0 at the new points.
        // With absent points counted as 0, the third point is (0 + 8) / 2 = 4 over two samples,
        // and the first is (2 + 4) / 2 = 3.
        XYAverage avg(true, 0.0);
        avg.AddDataSet(shortSet);
        avg.AddDataSet(longSet);
        ASSERT_EQ(avg.GetNumPoints(), 3);
        EXPECT_EQ(avg.GetSamples(2), 2);
        EXPECT_EQ(avg.GetY(2), 4);
        EXPECT_EQ(avg.GetY(0), 3);
    }
    // The third point is (8 + 0) / 2 = 4 when absence counts as the value 0. Otherwise the short
    // set is left out there, and the mean stays 8 from one sample.
    for (bool absentIsValue : {true, false}) {  // a shorter second set
        XYAverage avg(absentIsValue, 0.0);
        avg.AddDataSet(longSet);
        avg.AddDataSet(shortSet);
        EXPECT_EQ(avg.GetSamples(1), absentIsValue ? 2 : 1);
        EXPECT_EQ(avg.GetY(2), absentIsValue ? 4 : 8);
    }
    {  // x off by 1e-9 at the second point: only the first point is taken.
        // The third x agrees again but is not taken either: adding stops at the first mismatch.
        // The set still counts in GetNumSets, so the number of sets and the samples at a point can
        // differ.
        Table off("O", {{1, 10}, {2 + 1e-9, 10}, {3, 10}});
        XYAverage avg(true, 0.0);
        avg.AddDataSet(longSet);
        avg.AddDataSet(off);
        EXPECT_EQ(avg.GetNumSets(), 2);
        EXPECT_EQ(avg.GetSamples(0), 2);
        EXPECT_EQ(avg.GetSamples(1), 1);
        EXPECT_EQ(avg.GetSamples(2), 1);
    }
}

// Long runs of equal samples leave remainders of rounding: negative ones far
// above 1e-12 of the sum of squares (n^2 |v| / Q = 4.5e-12 for 10^5 samples of
// 0.1, 9.5e-12 for 10^6, 5.6e-12 for 10^6 samples of 1/3) give the uncertainty
// 0; 10^5 samples of 1/3 happen to leave a positive one, whose root stands.
TEST(XYAverage, RoundingRemaindersAndNumericalFaults)
{
    const struct {
        double y;
        int n;
        bool negative;
    } cases[] = {{0.1, 100000, true},
                 {0.1, 1000000, true},
                 {1.0 / 3, 100000, false},
                 {1.0 / 3, 1000000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("y " + std::to_string(c.y) + " n " + std::to_string(c.n));
        Table one("Equal", {{1.0, c.y}});
        XYAverage avg(&one);
        for (int i = 0; i < c.n; ++i)
            avg.AddDataSet();
        ASSERT_EQ(avg.GetSamples(0), c.n);
        EXPECT_NEAR(avg.GetY(0), c.y, 1e-11);
        if (c.negative)
            EXPECT_EQ(avg.GetSD(0), 0.0);
        else
            EXPECT_LT(avg.GetSD(0), 1e-8 * c.y);
    }
    // The arguments are the number of samples, their sum and the sum of their squares. For two
    // samples the value under the root is Q / 2 - (S / 2)^2: the last line has 10 / 2 - 4 = 1, and
    // the "large negative" one 1 / 2 - 1 = -0.5, which gives 0 instead of a NaN.
    EXPECT_EQ(MeanUncertainty(2, 2, 2 - 1e-15), 0.0);  // negligible negative
    EXPECT_EQ(MeanUncertainty(2, 2, 1), 0.0);          // large negative
    EXPECT_EQ(MeanUncertainty(3, NAN, NAN), 0.0);
    EXPECT_EQ(MeanUncertainty(1, 7, 49), 7.0);
    EXPECT_EQ(MeanUncertainty(2, 4, 10), 1.0);  // samples 1 and 3
}

TEST(XYAverage, AverageFile)
{
    TempDir dir;
    Table a("Correl", {{0.1234567, 1}, {2, 3}});
    a.SetDirectory(dir.path.c_str());
    XYAverage avg(&a);
    avg.AddDataSet();
    testing::internal::CaptureStdout();
    avg.FileOut("D3_L4", true);
    std::fflush(stdout);
    const std::string file = dir / "Average_Correl_D3_L4";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Outputting Correl to " + file + "\n");
    // The columns are x, mean and uncertainty. With one sample the last two are equal, and the
    // six-digit rule for the first number holds here as well.
    EXPECT_EQ(ReadFile(file), "0.123457 1 1\n2 3 3\n");
    XYAverage empty(&a);
    empty.FileOut(dir.path.c_str(), "none", false);
    EXPECT_EQ(ReadFile(dir / "Average_Correl_none"), "");
}

TEST(XYRange, FilesPerPointOverTheParameter)
{
    TempDir dir;
    Table series("Aval_histo", {{1, 1}, {2, 2}, {3, 3}});
    series.SetDirectory(dir.path.c_str());
    XYAverage avg(&series);
    // The 2 limits how many points are followed: the first average has three points, yet no file
    // with index 2 appears at the end.
    XYRange range("R", 2, &avg);
    range.FilesOut("before", false);
    EXPECT_EQ(testing_support::RunShell(dir.path, "ls | wc -l").out, "0\n");

    avg.AddDataSet();
    // The range has to keep the numbers themselves, as the average is reset and refilled for the
    // next parameter value.
    range.AddDataSet(2.0);
    avg.Reset();
    series.points = {{1, 5}, {2, 7}};  // a shorter average at the next value
    avg.AddDataSet();
    series.points = {{1, 3}, {2, 9}};
    avg.AddDataSet();
    range.AddDataSet(2.25);

    testing::internal::CaptureStdout();
    range.FilesOut("D3_L5_seed1_seed2", true);
    std::fflush(stdout);
    const std::string f0 = dir / "RRange_Aval_histo0_D3_L5_seed1_seed2";
    const std::string f1 = dir / "RRange_Aval_histo1_D3_L5_seed1_seed2";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Outputting Aval_histo to " + f0 + "\nOutputting Aval_histo to " + f1 + "\n");
    // Each row is the parameter, the mean and the uncertainty at one point. At 2.25 the samples 5
    // and 3 give the mean 4 and the root of 34 / 2 - 16, which is 1. At 2 there is a single
    // sample, so the uncertainty repeats the mean.
    EXPECT_EQ(ReadFile(f0), "2 1 1\n2.25 4 1\n");
    EXPECT_EQ(ReadFile(f1), "2 2 2\n2.25 8 1\n");
    EXPECT_FALSE(FileExists(dir / "RRange_Aval_histo2_D3_L5_seed1_seed2"));
}

TEST(XYRangeDeathTest, NameAndFileNameLimits)
{
    EXPECT_EXIT(XYRange(std::string(1001, 'R').c_str(), 1, nullptr), AbnormalEnd(),
                "XYData name is longer than maximum 1000;");
    Table series("S", {{1, 1}});
    XYAverage avg(&series);
    XYRange range("R", 1, &avg);
    const std::string directory(500, 'd');
    EXPECT_EXIT(range.FilesOut(directory.c_str(), std::string(465, 'x').c_str(), false),
                AbnormalEnd(),
                "Total file name length is longer than maximum 1000;\nDirectory name is d+\n"
                "XYRange average name is S\nSimulation details string is x+\n");
}

using Directories = InTempDir;

TEST_F(Directories, PoliciesBuildAndCreateTheirPaths)
{
    HierarchicalDirectoryManager hierarchical;
    EXPECT_STREQ(hierarchical.BuildDirectoryForXYData("Correl"), "data/Correl");
    // The second call finds the directory in place, which must not count as a failure.
    EXPECT_STREQ(hierarchical.BuildDirectoryForXYData("Correl"), "data/Correl");
    EXPECT_TRUE(FileExists("data/Correl"));
    FlatDirectoryManager flat;
    EXPECT_STREQ(flat.BuildDirectoryForXYData("Correl"), "data/average");
    EXPECT_TRUE(FileExists("data/average"));
    // The second number is padded with zeros to five digits, so 64 becomes 00064. Three nested
    // levels have to be created, none of which exists yet.
    DLHierarchicalDirectoryManager dl(3, 64);
    EXPECT_STREQ(dl.BuildDirectoryForXYData("Correl"), "D3/D3_L00064/Correl");
    struct stat st;
    ASSERT_EQ(stat("D3/D3_L00064/Correl", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(Directories, DataAsAPlainFileIsLeftAloneAndReported)
{
    std::fclose(std::fopen("data", "w"));
    FlatDirectoryManager flat;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The path is returned even though it could not be created, so a caller cannot learn of the
    // failure from the result.
    EXPECT_STREQ(flat.BuildDirectoryForXYData("x"), "data/average");
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // The exact comparison allows one message on stdout, for the full path only; the system's
    // reason goes to stderr.
    EXPECT_EQ(out, "Failed to create directory data/average\n");
    EXPECT_NE(err.find("data/average: Not a directory"), std::string::npos) << err;
    EXPECT_EQ(ReadFile("data"), "");
}

TEST_F(Directories, PathLimit)
{
    HierarchicalDirectoryManager m;
    // DeepDirectory needs its base to exist, and the test starts in an empty directory.
    mkdir("data", 0777);
    const std::string existing = DeepDirectory("data", 948);
    const std::string name50(50, 'n');  // existing + "/" + 50 = 999 characters
    EXPECT_EQ(std::string(m.MakeDirectory(existing.c_str(), name50.c_str())),
              existing + "/" + name50);
    EXPECT_TRUE(FileExists(existing + "/" + name50));
    // One more letter makes 1000 characters, which is already too long here, while a data file's
    // full name may have exactly 1000.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            m.MakeDirectory(existing.c_str(), (name50 + "n").c_str());
        },
        AbnormalEnd(),
        "Directory name too long in DirectoryManager::MakeDirectory\nExisting path is data/[d/]+\n"
        "New directory is n{51}\n");
    // A null existing path means the new directory stands alone. The length limit still applies,
    // and the message leaves out the line about the existing path.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            m.MakeDirectory(nullptr, std::string(1000, 'n').c_str());
        },
        AbnormalEnd(),
        "Directory name too long in DirectoryManager::MakeDirectory\nNew directory is n{1000}\n");
}

}  // namespace
