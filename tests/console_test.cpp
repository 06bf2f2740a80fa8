// rfshell driven by command files and standard input, with recording stand-ins
// for the plotting program and the lattice display first on PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/TestSupport.h"

namespace {

using testing_support::FileExists;
using testing_support::Program;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::RunShell;
using testing_support::SplitLines;
using testing_support::TempDir;

std::string HelpScreen()
{
    return "\n"
           "------------------------------------------------------------------------\n"
           " COMMAND SYNTAX\n"
           "\n"
           "  \"d    #\"        ---      Set the number of dimensions\n"
           "  \"l    #\"        ---      Set the width\n"
           "  \"r    #\"        ---      Set the disorder\n"
           "  \"seed #\"        ---      Set the random number seed\n"
           "  \"algorithm #\"   ---      Choose an algorithm: 0=bits 1=Sorted List 2=Brute Force\n"
           "\n"
           "  \"display   +/-\" ---      Toggle all graph displays on or off\n"
           "  \"output    +/-\" ---      Toggle the output of all files\n"
           "  \"d_latice\", \"d_loop\", \"d_correl\", \"d_size\", \"d_time\", \"d_average\" +/-\n"
           "     Toggle display of lattice, hysteresis loop, correlation function,\n"
           "     avalanche size distribution, time series, and multi-run averages\n"
           "  \"o_loop\", \"o_correl\", \"o_size\", \"o_time\", \"o_average\" +/-\n"
           "     Toggle output of hysteresis loop, correlation function\n"
           "     avalanche size distribution, and time series, and multi-run averages\n"
           "\n"
           "  \"run #\"         ---      Run # simulations with different random seeds\n"
           "  \"setup\"         ---      Display the current configuration\n"
           "  \"quit\", \"q\"     ---      Quit the program\n"
           "  \"help\", \"?\"     ---      Display this help\n"
           "------------------------------------------------------------------------\n";
}

// A working directory with recording stand-ins for xmgrace and gridshow: each
// invocation leaves <name>.<pid>.args (one argument a line), .in (its standard
// input) and, when it has finished, .done in the record directory.
class ConsoleRun {
public:
    ConsoleRun()
    {
        // A copy of the console with no helper programs beside it, so that it
        // starts the stand-ins found first on PATH.
        RunShell(dir.path, "mkdir bin record prog && cp '" + Program("bin/rfshell") + "' prog/");
        WriteStandIn("xmgrace", "cat > \"$f.in\"");
        WriteStandIn("gridshow", "cat > \"$f.in\"");
    }
    std::string Console() const { return dir.path + "/prog/rfshell"; }
    // Shell lines that start the console in the background reading the fifo
    // "pipe" (kept open on descriptor 3), writing to out and err; $console is
    // its process.
    std::string InBackground() const
    {
        return "mkfifo pipe\n"
               "PATH='" +
               dir.path + "/bin':\"$PATH\" '" + Console() +
               "' <pipe >out 2>err &\n"
               "console=$!\n"
               "exec 3>pipe\n";
    }
    // Replaces a stand-in's body (what it does with its standard input).
    void WriteStandIn(const std::string& name, const std::string& body)
    {
        std::ofstream script(dir / ("bin/" + name));
        script << "#!/bin/sh\n"
               << "f=\"" << dir.path << "/record/" << name << ".$$\"\n"
               << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$f.args\"\n"
               << body << "\n"
               << "touch \"$f.done\"\n";
        script.close();
        RunShell(dir.path, "chmod +x bin/" + name);
    }
    // A stand-in that lives as the helper program does: it records its start,
    // ends with status on quitLine (recording that it quit), and after the end
    // of its input stays up until the file it returns is made.
    std::string WriteLingeringStandIn(const std::string& name, const std::string& quitLine,
                                      int status)
    {
        const std::string release = dir / "release";
        WriteStandIn(name, ": > \"$f.start\"\n"
                           "while IFS= read -r line; do\n"
                           "  if [ \"$line\" = '" +
                               quitLine +
                               "' ]; then : > \"$f.quit\"; "
                               ": > \"$f.done\"; exit " +
                               std::to_string(status) +
                               "; fi\n"
                               "done\n"
                               "while [ ! -e '" +
                               release + "' ]; do sleep 0.2; done");
        return release;
    }
    RunResult Shell(const std::string& commands, const std::string& args = "")
    {
        std::ofstream(dir / "commands") << commands;
        return RunShell(dir.path, "PATH='" + dir.path + "/bin':\"$PATH\" '" + Console() +
                                      "' commands " + args);
    }
    RunResult ShellFromInput(const std::string& commands, const std::string& args = "")
    {
        std::ofstream(dir / "input") << commands;
        return RunShell(dir.path,
                        "PATH='" + dir.path + "/bin':\"$PATH\" '" + Console() + "' " + args,
                        dir / "input");
    }
    // The finished invocations of a stand-in, waiting up to 30 s for `count`.
    std::vector<std::string> Records(const std::string& name, size_t count)
    {
        std::vector<std::string> found;
        for (int i = 0; i < 300; ++i) {
            found = SplitLines(RunShell(dir / "record", "ls " + name + ".*.done 2>/dev/null").out);
            if (found.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (std::string& f : found)
            f = dir / ("record/" + f.substr(0, f.size() - 5));
        std::sort(found.begin(), found.end());
        return found;
    }
    TempDir dir;
};

std::string Prompted(const std::vector<std::string>& outputs)
{
    std::string text = HelpScreen();
    for (const std::string& out : outputs)
        text += ">>> " + out + "\n";
    return text + ">>> ";
}

TEST(Console, EmptySourceAndSeedArgument)
{
    ConsoleRun c;
    RunResult r = c.Shell("");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, HelpScreen() + ">>> ");
    r = c.ShellFromInput("");
    EXPECT_EQ(r.out, HelpScreen() + ">>> ");

    // The seed argument: a base-10 prefix.
    r = c.Shell("seed\n9\n", "7x");
    EXPECT_EQ(r.out, Prompted({"Seed changed from 7 to 9.\n"}));
    // One that is no int is refused before anything is read or run, never wrapped.
    for (const char* seed : {"99999999999", "4294967297", "-2147483649"}) {
        SCOPED_TRACE(seed);
        r = c.Shell("run 1\n", seed);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("rfshell: seed ") + seed +
                             ": out of range, integers run from -2147483648 to 2147483647\n");
    }
    r = c.Shell("setup q\n", "-2147483648");
    EXPECT_NE(r.out.find("seed = -2147483648\n"), std::string::npos);

    // Every message names the console alike, whatever file it runs from.
    RunShell(c.dir.path, "cp prog/rfshell prog/console && touch commands");
    r = RunShell(c.dir.path, "prog/console commands 99999999999 </dev/null");
    EXPECT_EQ(r.err, "rfshell: seed 99999999999: out of range, integers run from -2147483648 to "
                     "2147483647\n");
    r = RunShell(c.dir.path, "prog/console commands >&-");
    EXPECT_EQ(r.err, "rfshell: error writing standard output: Bad file descriptor\n");
}

// An operand that cannot be read: the command's message as ever, with the
// setting unchanged, then one line on standard error naming the word; the
// rest of its line is skipped and the session reads on. A session from a
// file or a pipe then ends with status 1, also through quit.
TEST(Console, UnreadableOperandsAreRefusedAndTheSessionReadsOn)
{
    const struct {
        const char* command;
        const char* message;  // on standard output, empty when none
        const char* error;
    } cases[] = {
        {"d x", "D changed from 2 to 2.\n", "cannot read \"x\" as an integer for d"},
        {"l abc", "L changed from 4 to 4.\n", "cannot read \"abc\" as an integer for l"},
        {"r 1e400", "R changed from 1 to 1.\n", "cannot read \"1e400\" as a number for r"},
        {"seed 99999999999", "Seed changed from 1 to 1.\n",
         "cannot read \"99999999999\" as an integer for seed"},
        {"algorithm -x", "Algorithm set to bits\n",
         "cannot read \"-x\" as an integer for algorithm"},
        {"run x", "", "cannot read \"x\" as an integer for run"},
    };
    const std::string setup = "\nR = 1\nD = 2\nL = 100\nseed = 1\nalgorithm = bits\n\n"
                              "                            display     output\n"
                              "Lattice                        \n"
                              "Size Distribution                          \n"
                              "Average Size Distribution                  \n"
                              "Correlation Function                       \n"
                              "Average Correlation Function               \n"
                              "Hysteresis Loop                            \n"
                              "Time Series                                \n";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.command);
        ConsoleRun c;
        // The second setup is on the refused word's line and skipped.
        const std::string commands = std::string("display - output - l 4\n") + k.command +
                                     " setup\nl 100 setup\nquit\nsetup\n";
        for (bool fromFile : {true, false}) {
            const RunResult r = fromFile ? c.Shell(commands) : c.ShellFromInput(commands);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err,
                      std::string("rfshell: ") + k.error + "; the rest of the line is skipped\n");
            const std::string off =
                "Lattice Display off\nHysteresis Loop Display off\nTime Series Display off\n"
                "Correlation Function Display off\nSize Distribution Display off\n"
                "Average Correlation Function Display off\n"
                "Average Size Distribution Function Display off\n";
            const std::string none =
                "Hysteresis Loop Output off\nTime Series Output off\n"
                "Correlation Function Output off\nSize Distribution Output off\n"
                "Average Correlation Function Output off\n"
                "Average Size Distribution Function Output off\n";
            std::string want = Prompted({off, none, "L changed from 100 to 4.\n", k.message,
                                         "L changed from 4 to 100.\n", setup});
            EXPECT_EQ(r.out, want + "Exiting\n");
        }
    }

    // The commands end where an operand should be: said, and refused alike.
    ConsoleRun c;
    RunResult r = c.Shell("d 3\nl");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rfshell: the commands ended before an integer for l\n");
    const std::string want = Prompted({"D changed from 2 to 3.\n", "L changed from 100 to 100.\n"});
    EXPECT_EQ(r.out, want.substr(0, want.size() - 4));
    // The word is named as it was read, every byte of it.
    const std::string word = std::string("a") + '\0' + "b";
    r = c.Shell("l " + word + "\n");
    EXPECT_EQ(r.err, "rfshell: cannot read \"" + word +
                         "\" as an integer for l; the rest of the line is skipped\n");
    // A number at the front of a word is read; the rest of the word is read
    // as the next word.
    r = c.Shell("l 12x setup");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(">>> L changed from 100 to 12.\n\n>>> " + HelpScreen() +
                         "\n>>> \nR = 1\nD = 2\nL = 12\n"),
              std::string::npos)
        << r.out;
}

// A word is read up to 1000 characters: a longer one is refused where it
// stands (a command or an operand), the rest of its line skipped, and the
// session reads on from the next line. Nothing of it is kept, so that a word
// of any length, or an endless one, leaves the console's memory as it was:
// the address space is limited to 64 MB, less than the words fed.
TEST(Console, WordsLongerThanTheLimitAreRefusedInFlatMemory)
{
    const std::string limit = "ulimit -v 64000; ";
    ConsoleRun c;
    const std::string boundary(995, '0');
    std::ofstream(c.dir / "commands") << "display - output - l " << boundary << "12 setup\n";
    RunResult r = RunShell(c.dir.path, limit + "'" + c.Console() + "' commands");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("L changed from 100 to 12.\n"), std::string::npos);

    // 100 MB words made by the shell, so that they are never in the test's memory.
    const std::string word = "head -c 100000000 /dev/zero | tr '\\0' x";
    const struct {
        const char* before;
        const char* message;  // on standard output for the refused word
        const char* error;
    } cases[] = {
        {"", "", "a word of more than 1000 characters is no command"},
        {"d ", "D changed from 2 to 2.\n",
         "cannot read a word of more than 1000 characters as an integer for d"},
        {"r ", "R changed from 1 to 1.\n",
         "cannot read a word of more than 1000 characters as a number for r"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.before);
        r = RunShell(c.dir.path,
                     limit + "{ printf 'display - output - %s' '" + std::string(k.before) + "'; " +
                         word + "; printf ' setup\\nd 3\\nquit\\n'; } | '" + c.Console() + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  std::string("rfshell: ") + k.error + "; the rest of the line is skipped\n");
        const std::string after =
            std::string(">>> ") + k.message + "\n>>> D changed from 2 to 3.\n\n>>> Exiting\n";
        ASSERT_GE(r.out.size(), after.size());
        EXPECT_EQ(r.out.substr(r.out.size() - after.size()), after);
        EXPECT_EQ(r.out.find("\nR = "), std::string::npos);
    }

    // An endless word, from a file or standard input: one refusal, and the
    // console reads on until it is stopped.
    for (const char* source : {"/dev/zero", "</dev/zero"}) {
        SCOPED_TRACE(source);
        r = RunShell(c.dir.path,
                     limit + "timeout 2 '" + c.Console() + "' " + source + " >/dev/null");
        EXPECT_EQ(r.status, 124);
        EXPECT_EQ(r.err, "rfshell: a word of more than 1000 characters is no command; the rest of "
                         "the line is skipped\n");
    }
}

// A link planted where a result file goes is replaced by the file, never
// written through: whatever it points at stays as it was, or is not made,
// and the file holds what a run without the link writes. The M(H) file,
// written while the sweep runs, is one of them.
TEST(Console, LinksPlantedAtResultPathsAreReplacedNotFollowed)
{
    ConsoleRun reference;
    const std::string commands = "display - d 2 l 10 algorithm 1 run 1\n";
    ASSERT_EQ(reference.Shell(commands).status, 0);
    const struct {
        const char* file;
        bool victimExists;
    } cases[] = {
        {"data/MofH_D2_L10_R1.000_seed1", true},
        {"data/MofH_D2_L10_R1.000_seed1", false},
        {"data/Aval_histo_D2_L10_R1.000_seed1", true},
        {"data/average/Average_Correl_D2_L10_R1.000_seed1_seed1", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.file) + (k.victimExists ? ", to a file" : ", dangling"));
        ConsoleRun c;
        RunShell(c.dir.path, "mkdir -p data/average outside");
        if (k.victimExists)
            std::ofstream(c.dir / "outside/victim") << "keep\n";
        ASSERT_EQ(symlink((c.dir / "outside/victim").c_str(), (c.dir / k.file).c_str()), 0);
        const RunResult r = c.Shell(commands);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(RunShell(c.dir.path, "ls outside").out, k.victimExists ? "victim\n" : "");
        if (k.victimExists) {
            EXPECT_EQ(ReadFile(c.dir / "outside/victim"), "keep\n");
        }
        EXPECT_EQ(RunShell(c.dir.path, std::string("find ") + k.file + " -type f").out,
                  std::string(k.file) + "\n");
        EXPECT_EQ(ReadFile(c.dir / k.file), ReadFile(reference.dir / k.file));
    }
}

// A command file that cannot be opened ends the console at once with the
// reason; standard input is not read in its place.
TEST(Console, CommandFileThatCannotBeOpened)
{
    ConsoleRun c;
    std::ofstream(c.dir / "commands") << "setup\n";
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"no-such-file", "No such file or directory"},
        {"commands/x", "Not a directory"},
        {"", "No such file or directory"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const RunResult r = c.ShellFromInput("seed 9 setup\n", std::string("'") + k.name + "' 7");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("rfshell: cannot open command file ") + k.name + ": " +
                             k.reason + "\n");
    }
}

TEST(Console, SettingsTogglesAndSetup)
{
    ConsoleRun c;
    const RunResult r =
        c.Shell("setup r 2.25 seed 1000000 algorithm 7 algorithm 1 nonsense d_lattice x "
                "o_size - output - d_average + d_time + setup q setup",
                "42");
    EXPECT_EQ(r.status, 0);
    const std::string setupBefore = "\nR = 1\nD = 2\nL = 100\nseed = 42\nalgorithm = bits\n\n"
                                    "                            display     output\n"
                                    "Lattice                        X\n"
                                    "Size Distribution                          X\n"
                                    "Average Size Distribution      X           X\n"
                                    "Correlation Function                       X\n"
                                    "Average Correlation Function   X           X\n"
                                    "Hysteresis Loop                X           X\n"
                                    "Time Series                                X\n";
    const std::string setupAfter =
        "\nR = 2.25\nD = 2\nL = 100\nseed = 1000000\nalgorithm = sorted list\n\n"
        "                            display     output\n"
        "Lattice                        \n"
        "Size Distribution                          \n"
        "Average Size Distribution      X           \n"
        "Correlation Function                       \n"
        "Average Correlation Function   X           \n"
        "Hysteresis Loop                X           \n"
        "Time Series                    X           \n";
    // The help screen, then everything up to quit, which ends the program.
    std::string want =
        Prompted({setupBefore, "R changed from 1 to 2.25.\n", "Seed changed from 42 to 1000000.\n",
                  "Algorithm set to bits\n", "Algorithm set to sorted list\n", HelpScreen(),
                  "Lattice Display Off\n", "Size Distribution Output Off\n",
                  "Hysteresis Loop Output off\nTime Series Output off\n"
                  "Correlation Function Output off\nSize Distribution Output off\n"
                  "Average Correlation Function Output off\n"
                  "Average Size Distribution Function Output off\n",
                  "Average Correlation Function Display on\n"
                  "Average Size Distribution Function Display on\n",
                  "Time Series Display On\n", setupAfter});
    want += "Exiting\n";
    EXPECT_EQ(r.out, want);
}

// Settings that every run test starts from: small 2D lattice, sorted list.
const char* const SMALL = "d 2 l 8 r 1.5 algorithm 1 ";

TEST(Console, RunsAdvanceSeedsAndWriteTheirFiles)
{
    ConsoleRun c;
    const RunResult r = c.Shell(std::string(SMALL) + "display - seed 5 run 3\nsetup\n");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int seed = 5; seed <= 7; ++seed) {
        const std::string name = "_D2_L8_R1.500_seed" + std::to_string(seed);
        EXPECT_NE(r.out.find("Starting:\n  R=1.5\n  D=2\n  L=8\n  seed=" + std::to_string(seed) +
                             "\n\nOutputting MofH to data/MofH" + name +
                             "\nOutputting Avalanche Histogram to data/Aval_histo" + name +
                             "\nOutputting Correlation Function to data/Correl" + name +
                             "\n\nDone.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(FileExists(c.dir / ("data/MofH" + name)));
    }
    EXPECT_NE(r.out.find("seed = 8\n"), std::string::npos);
    const std::string avg = c.dir / "data/average/Average_Aval_histo_D2_L8_R1.500_seed5_seed7";
    const std::vector<std::string> lines = SplitLines(ReadFile(avg));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].substr(0, 2), "1 ");
    EXPECT_TRUE(FileExists(c.dir / "data/average/Average_Correl_D2_L8_R1.500_seed5_seed7"));

    // The loop file holds the M(H) levels reached, in order, 6 digits; the
    // last level is M = 1 once every spin is up.
    const std::vector<std::string> loop =
        SplitLines(ReadFile(c.dir / "data/MofH_D2_L8_R1.500_seed5"));
    ASSERT_EQ(loop.size(), 1001u);
    double previous = -INFINITY;
    for (size_t i = 0; i < loop.size(); ++i) {
        std::istringstream in(loop[i]);
        double h, m;
        in >> h >> m;
        ASSERT_GE(h, previous);
        previous = h;
        ASSERT_NEAR(m, -1 + 2.0 * i / 1000, 1e-6);
    }
    EXPECT_EQ(loop.back().substr(loop.back().find(' ')), " 1");
}

// Each per-run file keeps its number format, whatever the engine: the loop
// file and the size histogram six significant digits throughout, the
// correlation function the data file format (first x with 6, every later
// number with 14). With one seed an average holds the run's own values
// (mean = y, uncertainty = the mean), so its file, written by the average,
// checks the run's file, written by the series, line by line.
TEST(Console, PerRunFilesKeepTheirNumberFormats)
{
    auto fields = [](const std::string& path) {
        std::vector<std::vector<std::string>> rows;
        for (const std::string& line : SplitLines(ReadFile(path))) {
            std::istringstream in(line);
            rows.emplace_back();
            for (std::string word; in >> word;)
                rows.back().push_back(word);
        }
        return rows;
    };
    auto digits = [](const char* format, const std::string& word) {
        char text[64];
        std::snprintf(text, sizeof text, format, std::strtod(word.c_str(), nullptr));
        return std::string(text);
    };
    for (const char* engine : {"0", "1", "2"}) {
        SCOPED_TRACE(std::string("algorithm ") + engine);
        ConsoleRun c;
        const RunResult r =
            c.Shell(std::string("display - d 2 l 24 r 1.3 seed 3 algorithm ") + engine + " run 1");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string run = "_D2_L24_R1.300_seed3";

        const auto loop = fields(c.dir / ("data/MofH" + run));
        ASSERT_EQ(loop.size(), 1001u);
        for (size_t i = 0; i < loop.size(); ++i) {
            ASSERT_EQ(loop[i].size(), 2u);
            EXPECT_EQ(loop[i][0], digits("%g", loop[i][0])) << "line " << i;
            EXPECT_EQ(loop[i][1], digits("%g", std::to_string(-1 + 2.0 * i / 1000)))
                << "line " << i;
        }

        const auto correl = fields(c.dir / ("data/Correl" + run));
        const auto averageCorrel = fields(c.dir / ("data/average/Average_Correl" + run + "_seed3"));
        ASSERT_FALSE(correl.empty());
        ASSERT_EQ(correl.size(), averageCorrel.size());
        size_t longNumbers = 0;
        for (size_t i = 0; i < correl.size(); ++i) {
            ASSERT_EQ(correl[i].size(), 2u);
            ASSERT_EQ(averageCorrel[i].size(), 3u);
            EXPECT_EQ(correl[i][0], averageCorrel[i][0]) << "line " << i;
            EXPECT_EQ(correl[i][1], averageCorrel[i][1]) << "line " << i;
            EXPECT_EQ(averageCorrel[i][2], averageCorrel[i][1]) << "line " << i;
            EXPECT_EQ(correl[i][0], digits(i ? "%.14g" : "%.6g", correl[i][0])) << "line " << i;
            EXPECT_EQ(correl[i][1], digits("%.14g", correl[i][1])) << "line " << i;
            longNumbers += digits("%.6g", correl[i][1]) != correl[i][1];
        }
        EXPECT_GT(longNumbers, 0u);

        const auto sizes = fields(c.dir / ("data/Aval_histo" + run));
        const auto averageSizes =
            fields(c.dir / ("data/average/Average_Aval_histo" + run + "_seed3"));
        ASSERT_FALSE(sizes.empty());
        ASSERT_EQ(sizes.size(), averageSizes.size());
        longNumbers = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            ASSERT_EQ(sizes[i].size(), 2u);
            ASSERT_EQ(averageSizes[i].size(), 3u);
            EXPECT_EQ(sizes[i][0], digits("%g", averageSizes[i][0])) << "line " << i;
            EXPECT_EQ(sizes[i][1], digits("%g", averageSizes[i][1])) << "line " << i;
            EXPECT_EQ(averageSizes[i][2], averageSizes[i][1]) << "line " << i;
            longNumbers += sizes[i][1] != averageSizes[i][1];
        }
        EXPECT_GT(longNumbers, 0u);
    }
}

TEST(Console, RunCountsAndEndOfInput)
{
    ConsoleRun c;
    // The last command of a file is not repeated at end of input.
    RunResult r = c.Shell(std::string(SMALL) + "display - output - run 2");
    ASSERT_EQ(r.status, 0) << r.err;
    size_t runs = 0;
    for (size_t at = r.out.find("Starting:"); at != std::string::npos;
         at = r.out.find("Starting:", at + 1))
        ++runs;
    EXPECT_EQ(runs, 2u);
    // Nothing switched on: no action (no spanning count), no file, but the
    // directories are made and the seed advances.
    EXPECT_EQ(r.out.find("spanning avalanches"), std::string::npos);
    EXPECT_TRUE(FileExists(c.dir / "data/average"));
    EXPECT_EQ(SplitLines(RunShell(c.dir.path, "find data -type f").out).size(), 0u);
}

// No sweep, but the averages are still written, empty, named seed4_seed3, in
// a directory where nothing has made data/average yet.
TEST(Console, RunZeroInAFreshDirectoryWritesEmptyAverages)
{
    ConsoleRun c;
    const RunResult r = c.Shell(std::string(SMALL) + "display - seed 4 run 0 setup");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("Starting:"), std::string::npos);
    EXPECT_NE(r.out.find("seed = 4\n"), std::string::npos);
    for (const char* name : {"Average_Correl", "Average_Aval_histo"}) {
        const std::string path =
            c.dir / ("data/average/" + std::string(name) + "_D2_L8_R1.500_seed4_seed3");
        EXPECT_TRUE(FileExists(path)) << path;
        EXPECT_EQ(ReadFile(path), "");
    }
}

// A run whose seeds, or the seed it leaves for the next run, would pass the
// largest int is skipped with the largest first seed it allows; seeds never
// wrap around.
TEST(Console, SeedRangesThatPassTheLargestSeedAreSkipped)
{
    const struct {
        const char* commands;
        int sweeps;
        const char* seedAfter;
        const char* message;  // on standard error, empty when none
    } cases[] = {
        {"seed 2147483646 run 1", 1, "2147483647", ""},
        {"seed 2147483647 run 1", 0, "2147483647",
         "rfshell: seeds 2147483647 to 2147483647 and the next seed 2147483648 pass the largest "
         "seed 2147483647; the largest first seed allowed for 1 runs is 2147483646; run skipped\n"},
        {"seed 2147483640 run 8", 0, "2147483640",
         "rfshell: seeds 2147483640 to 2147483647 and the next seed 2147483648 pass the largest "
         "seed 2147483647; the largest first seed allowed for 8 runs is 2147483639; run skipped\n"},
        {"seed 2147483639 run 8", 8, "2147483647", ""},
        {"seed -2147483648 run 2", 2, "-2147483646", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commands);
        ConsoleRun run;
        const RunResult r =
            run.Shell(std::string("display - output - l 4 ") + c.commands + " setup");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.message);
        int sweeps = 0;
        for (size_t at = r.out.find("Starting:"); at != std::string::npos;
             at = r.out.find("Starting:", at + 1))
            ++sweeps;
        EXPECT_EQ(sweeps, c.sweeps);
        EXPECT_NE(r.out.find(std::string("seed = ") + c.seedAfter + "\n"), std::string::npos)
            << r.out;
    }
    // The seeds an empty run names in its average files are not wrapped either.
    ConsoleRun run;
    const RunResult r =
        run.Shell("display - o_average + seed 2147483647 run 0 seed -2147483648 run -1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(
        run.dir / "data/average/Average_Correl_D2_L100_R1.000_seed2147483647_seed2147483646"));
    EXPECT_TRUE(FileExists(
        run.dir / "data/average/Average_Correl_D2_L100_R1.000_seed-2147483647_seed-2147483649"));
}

TEST(Console, RefusedSettingsSkipTheRunAndKeepThePrompt)
{
    ConsoleRun c;
    const RunResult r = c.Shell("display - d 0 run 1 d 2 algorithm 0 r 0 run 1 "
                                "algorithm 1 r 1e20 run 1 r 1 l 3 output - run 1");
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> err = SplitLines(r.err);
    ASSERT_EQ(err.size(), 3u) << r.err;
    for (const std::string& line : err)
        EXPECT_NE(line.find("run skipped"), std::string::npos) << line;
    EXPECT_NE(err[2].find("1e15"), std::string::npos) << err[2];
    // Only the last run happened.
    EXPECT_EQ(r.out.find("Starting:"), r.out.rfind("Starting:"));
    EXPECT_NE(r.out.find("seed=1\n"), std::string::npos);
}

// At a disorder far beyond the couplings every engine still sweeps to the end:
// the loop file reaches M = 1.
TEST(Console, LargeDisorderSweepsToTheEnd)
{
    for (const char* engine : {"0", "1", "2"}) {
        SCOPED_TRACE(std::string("algorithm ") + engine);
        ConsoleRun c;
        const RunResult r =
            c.Shell(std::string("display - output - o_loop + r 20000 l 20 algorithm ") + engine +
                    " run 1 setup");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("seed = 2\n"), std::string::npos);
        const std::vector<std::string> loop =
            SplitLines(ReadFile(c.dir / "data/MofH_D2_L20_R20000.000_seed1"));
        ASSERT_EQ(loop.size(), 1001u);
        EXPECT_EQ(loop.back().substr(loop.back().find(' ')), " 1");
    }
}

// The graphs the console sends to the plotting program.
TEST(Console, GraphsReachThePlottingProgram)
{
    ConsoleRun c;
    const RunResult r =
        c.Shell(std::string(SMALL) + "d_lattice - d_size + d_correl + d_time + output - run 2");
    ASSERT_EQ(r.status, 0) << r.err;
    // Per run: size, correlation, loop, time series; then two averages.
    const std::vector<std::string> graphs = c.Records("xmgrace", 10);
    ASSERT_EQ(graphs.size(), 10u);
    const std::vector<std::string> sizeArgs = {"-log",
                                               "xy",
                                               "-settype",
                                               "xy",
                                               "-pipe",
                                               "-pexec",
                                               "title \"Avalanche Size Distribution\"",
                                               "-pexec",
                                               "subtitle \"D=2 L=8 R=1.500 seed=1\"",
                                               "-pexec",
                                               "xaxis label \"Size\"",
                                               "-pexec",
                                               "yaxis label \"Frequency\""};
    const std::vector<std::string> averageArgs = {
        "-log",
        "xy",
        "-settype",
        "xydy",
        "-pipe",
        "-pexec",
        "title \"Average Avalanche Size Distribution\"",
        "-pexec",
        "subtitle \"D=2 L=8 R=1.500 Average over 2 seeds from 1 to 2\"",
        "-pexec",
        "xaxis label \"Size\"",
        "-pexec",
        "yaxis label \"Frequency\"",
        "-pexec",
        "s0 errorbar length 0.3"};
    const std::vector<std::string> loopArgs = {"-settype",
                                               "xy",
                                               "-pipe",
                                               "-pexec",
                                               "title \"M vs H\"",
                                               "-pexec",
                                               "subtitle \"D=2 L=8 R=1.500 seed=2\"",
                                               "-pexec",
                                               "xaxis label \"H\"",
                                               "-pexec",
                                               "yaxis label \"M\""};
    int sizeGraphs = 0, averageGraphs = 0, loopGraphs = 0;
    for (const std::string& g : graphs) {
        const std::vector<std::string> args = SplitLines(ReadFile(g + ".args"));
        const std::vector<std::string> points = SplitLines(ReadFile(g + ".in"));
        if (args == sizeArgs) {
            ++sizeGraphs;
            // Log scale: no point with y <= 0, and point 0 (size 1) left out.
            for (const std::string& p : points) {
                std::istringstream in(p);
                double x, y;
                in >> x >> y;
                EXPECT_GT(y, 0) << p;
                EXPECT_GT(x, 1) << p;
            }
        } else if (args == averageArgs) {
            ++averageGraphs;
            for (const std::string& p : points) {
                std::istringstream in(p);
                double x, y, e;
                in >> x >> y >> e;
                EXPECT_GT(y, 0);
                EXPECT_LE(e, 0.99 * y * (1 + 1e-5));
            }
        } else if (args == loopArgs) {
            ++loopGraphs;
            // Linear scale, points 1 to the last: 1000 of the 1001 levels.
            EXPECT_EQ(points.size(), 1000u);
        }
    }
    EXPECT_EQ(sizeGraphs, 1);
    EXPECT_EQ(averageGraphs, 1);
    EXPECT_EQ(loopGraphs, 1);
}

TEST(Console, PromptReturnsWhileAGraphIsOpen)
{
    ConsoleRun c;
    c.WriteStandIn("xmgrace", "cat > \"$f.in\"; while [ ! -e '" + c.dir / "release" +
                                  "' ]; do sleep 0.05; done");
    const RunResult r = c.Shell(std::string(SMALL) + "display - d_loop + output - run 1 setup");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Hysteresis Loop                X"), std::string::npos);
    // The console has finished; the graph is still open.
    EXPECT_TRUE(SplitLines(RunShell(c.dir / "record", "ls *.done 2>/dev/null").out).empty());
    std::ofstream(c.dir / "release") << "";
    EXPECT_EQ(c.Records("xmgrace", 1).size(), 1u);
}

TEST(Console, LatticeLinesAndRedrawBatching)
{
    ConsoleRun c;
    const RunResult r = c.Shell("display - d_lattice + output - r 0.9 algorithm 1 run 1");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> displays = c.Records("gridshow", 1);
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(SplitLines(ReadFile(displays[0] + ".args")),
              (std::vector<std::string>{"-buffer", "-pix", "1", "-nx", "101", "-ny", "101", "-cmap",
                                        "GScolors_long.map"}));
    const std::vector<std::string> lines = SplitLines(ReadFile(displays[0] + ".in"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "#draw");
    std::set<std::pair<int, int>> sites;
    std::set<std::string> colours;
    int sinceDraw = 0, draws = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "#draw") {
            ++draws;
            // More than N / 200 = 50 flips between redraws, but for the last.
            if (i + 1 < lines.size()) {
                EXPECT_GT(sinceDraw, 50) << "redraw at line " << i;
            }
            sinceDraw = 0;
            continue;
        }
        std::istringstream in(lines[i]);
        int x, y;
        std::string value;
        in >> x >> y >> value;
        sites.insert({x, y});
        colours.insert(value);
        ++sinceDraw;
    }
    EXPECT_EQ(sites.size(), 10000u);  // every site of the 100 x 100 lattice, once each
    EXPECT_EQ(lines.size(), 10000u + draws);
    EXPECT_EQ(lines[0].substr(lines[0].rfind(' ') + 1), "0.115741");  // colour 25 of 216
    EXPECT_TRUE(colours.count("0.120370"));                           // the next avalanche
}

// A display built or installed beside the console is started before the one
// on the path.
TEST(Console, DisplayBesideTheConsoleComesFirst)
{
    ConsoleRun c;
    std::ofstream(c.dir / "prog/gridshow")
        << "#!/bin/sh\ncat >/dev/null\ntouch '" << c.dir.path << "/record/beside.$$.done'\n";
    RunShell(c.dir.path, "chmod +x prog/gridshow");
    const RunResult r = c.Shell("display - d_lattice + output - algorithm 1 l 6 run 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(c.Records("beside", 1).size(), 1u);
    EXPECT_TRUE(c.Records("gridshow", 0).empty());
}

TEST(Console, DisplayThatExitsAtOnceDoesNotStopTheConsole)
{
    ConsoleRun c;
    c.WriteStandIn("gridshow", "exit 0");
    c.WriteStandIn("xmgrace", "exit 0");
    const RunResult r = c.Shell("d_size + d_correl + output - r 0.9 algorithm 1 run 2 setup");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("seed = 3\n"), std::string::npos);
    size_t done = 0;
    for (size_t at = r.out.find("Done."); at != std::string::npos; at = r.out.find("Done.", at + 1))
        ++done;
    EXPECT_EQ(done, 2u);
}

// Graphs and displays that have ended leave no zombie children behind while
// the console keeps reading commands.
TEST(Console, FinishedChildrenAreNotLeftAsZombies)
{
    ConsoleRun c;
    c.WriteStandIn("gridshow", "exit 0");
    const std::string script =
        c.InBackground() + "echo 'd_size + d_lattice + output - r 0.9 algorithm 1 l 10 run 3' >&3\n"
                           "for i in $(seq 300); do [ $(ls record/xmgrace.*.args 2>/dev/null | wc "
                           "-l) -ge 8 ] && break; sleep 0.1; done\n"
                           "sleep 0.5\n"
                           "ps -o stat= --ppid $console > children\n"
                           "echo q >&3\n"
                           "exec 3>&-\n"
                           "wait $console\n";
    const RunResult r = RunShell(c.dir.path, script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(c.Records("xmgrace", 8).size(), 8u);
    const std::string children = ReadFile(c.dir / "children");
    EXPECT_EQ(children.find('Z'), std::string::npos) << children;
    EXPECT_NE(ReadFile(c.dir / "out").find("Exiting"), std::string::npos);
}

// Over a long session with graphs on, the console keeps the graphs of the
// last four sweeps and the average graphs of the last four run commands open,
// and as many pipes: the graphs of the oldest are told to quit when those of
// another start. The stand-in lives as the plotting program does: it ends on
// "@exit", and after the end of its input it keeps its window up until the
// test lets it go.
TEST(Console, GraphWindowsAndDescriptorsStayBounded)
{
    ConsoleRun c;
    const std::string release = c.WriteLingeringStandIn("xmgrace", "@exit", 0);
    // Each run command here opens three graphs: the loop of its one sweep and
    // the two averages. Once the graphs of `run commands` have started and
    // the oldest have quit, the open graphs and the console's descriptors.
    const std::string script =
        c.InBackground() +
        "count() { ls record | grep -c \"\\.$1\\$\"; }\n"
        "settle() {\n"
        "  for i in $(seq 600); do [ $(count start) -ge $((3 * $1)) ] && grep -q \"seed = $(($1 + "
        "1))\\$\" out && break; sleep 0.1; done\n"
        "  for i in $(seq 100); do [ $(($(count start) - $(count quit))) -le 12 ] && break; sleep "
        "0.1; done\n"
        "  sleep 0.3\n"
        "  echo $(($(count start) - $(count quit))) $(ls /proc/$console/fd | wc -l) >> counts\n"
        "}\n"
        "echo 'display - d_loop + d_average + output - r 0.9 algorithm 1 l 4 run 1 setup' >&3\n"
        "settle 1\n"
        "echo 'run 1 run 1 run 1 run 1 run 1 setup' >&3\n"
        "settle 6\n"
        "echo 'run 1 run 1 run 1 run 1 run 1 run 1 run 1 run 1 run 1 run 1 setup' >&3\n"
        "settle 16\n"
        "echo q >&3\n"
        "exec 3>&-\n"
        "wait $console\n"
        "touch '" +
        release + "'\n";
    const RunResult r = RunShell(c.dir.path, script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(c.dir / "err"), "");
    const std::vector<std::string> counts = SplitLines(ReadFile(c.dir / "counts"));
    ASSERT_EQ(counts.size(), 3u) << r.err;
    int open[3], fds[3];
    for (int i = 0; i < 3; ++i)
        std::istringstream(counts[i]) >> open[i] >> fds[i];
    EXPECT_EQ(open[0], 3);
    EXPECT_EQ(open[1], 12);
    EXPECT_EQ(open[2], 12);
    EXPECT_EQ(fds[1], fds[0] + 9);
    EXPECT_EQ(fds[2], fds[1]);
    // Every graph of runs 1 to 12 was told to quit, none of runs 13 to 16;
    // the run is the last number of the subtitle.
    const std::vector<std::string> graphs = c.Records("xmgrace", 48);
    ASSERT_EQ(graphs.size(), 48u);
    int quit = 0;
    for (const std::string& g : graphs) {
        const std::vector<std::string> args = SplitLines(ReadFile(g + ".args"));
        const auto subtitle = std::find_if(args.begin(), args.end(), [](const std::string& a) {
            return a.compare(0, 9, "subtitle ") == 0;
        });
        ASSERT_NE(subtitle, args.end());
        const std::string digits = subtitle->substr(subtitle->find_last_of(" =") + 1);
        const int run = std::atoi(digits.c_str());
        EXPECT_EQ(FileExists(g + ".quit"), run <= 12) << *subtitle;
        quit += FileExists(g + ".quit");
    }
    EXPECT_EQ(quit, 36);
}

// A run whose engine would not fit in the memory available is skipped before
// the engine takes any of it, with what it needs and what there is; the
// session goes on. (The address space is limited to 256 MB, which bounds
// what the console may count on on any machine, and makes a console that
// tried fail at once instead of filling the memory.)
TEST(Console, RunThatDoesNotFitInMemoryIsSkippedBeforeTheEngineIsBuilt)
{
    ConsoleRun c;
    std::ofstream(c.dir / "commands") << "display - output - algorithm 1 d 2 l 46340 run 1\n"
                                         "algorithm 0 d 2 l 46341 run 1\n"
                                         "algorithm 1 run 1\n"
                                         "algorithm 0 l 8 run 1 setup\n";
    const RunResult r = RunShell(c.dir.path, "ulimit -v 250000; PATH='" + c.dir.path +
                                                 "/bin':\"$PATH\" '" + c.Console() + "' commands");
    EXPECT_EQ(r.status, 0);
    const std::string start =
        "rfshell: a sorted list engine with L = 46340 in D = 2 needs about 30.1 GB, more than the ";
    ASSERT_EQ(r.err.compare(0, start.size(), start), 0) << r.err;
    // Past 2^31 sites the bits engine is refused for its memory, the sorted
    // list for its number of sites.
    const std::vector<std::string> lines = SplitLines(r.err);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(lines[0].find(" GB of memory")),
              " GB of memory available; run skipped");
    const std::string bits =
        "rfshell: a bits engine with L = 46341 in D = 2 needs about 0.3 GB, more than the ";
    EXPECT_EQ(lines[1].compare(0, bits.size(), bits), 0) << lines[1];
    EXPECT_EQ(lines[2], "rfshell: the lattice has L^D = 46341^2 sites, more than the 2147483647 "
                        "the sorted list and brute force engines can hold; run skipped");
    // Only the run of the 8 x 8 lattice happened, with seed 1.
    EXPECT_EQ(r.out.find("Starting:"), r.out.rfind("Starting:"));
    EXPECT_NE(r.out.find("  L=8\n  seed=1\n"), std::string::npos);
    EXPECT_NE(r.out.find("seed = 2\n"), std::string::npos);
}

// Over a long session with the lattice display on, the console keeps only a
// few displays alive, and as many pipes open: the oldest display is told to
// quit when another one starts. The stand-in lives as the display does: it
// ends on "#quit", and after the end of its input it keeps its picture up
// until the test lets it go.
TEST(Console, LiveDisplaysAndDescriptorsStayBoundedOverAThousandRuns)
{
    ConsoleRun c;
    const std::string release = c.WriteLingeringStandIn("gridshow", "#quit", 255);
    // Live displays: started and not yet ended; descriptors: those the
    // console holds; both once the runs so far are done.
    const std::string script =
        c.InBackground() +
        "count() { ls record | grep -c \"\\.$1\\$\"; }\n"
        "settle() {\n"
        "  for i in $(seq 1800); do grep -q \"seed = $1\\$\" out && break; sleep 0.1; done\n"
        "  for i in $(seq 50); do [ $(($(count start) - $(count done))) -le 4 ] && break; sleep "
        "0.1; done\n"
        "  echo $(($(count start) - $(count done))) $(ls /proc/$console/fd | wc -l) >> counts\n"
        "}\n"
        "echo 'display - d_lattice + output - r 0.9 algorithm 1 l 2 run 1 setup' >&3\n"
        "settle 2\n"
        "echo 'run 999 setup' >&3\n"
        "settle 1001\n"
        "echo q >&3\n"
        "exec 3>&-\n"
        "wait $console\n"
        "touch '" +
        release + "'\n";
    const RunResult r = RunShell(c.dir.path, script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(c.dir / "err"), "");
    const std::vector<std::string> counts = SplitLines(ReadFile(c.dir / "counts"));
    ASSERT_EQ(counts.size(), 2u) << r.err;
    int liveFirst, fdsFirst, liveLast, fdsLast;
    std::istringstream(counts[0]) >> liveFirst >> fdsFirst;
    std::istringstream(counts[1]) >> liveLast >> fdsLast;
    EXPECT_EQ(liveFirst, 1);
    EXPECT_EQ(liveLast, 4);
    EXPECT_LE(fdsLast, fdsFirst + 3);
    // Every run started its display; all but the last four were told to quit.
    EXPECT_EQ(SplitLines(RunShell(c.dir / "record", "ls | grep '\\.start$'").out).size(), 1000u);
    const std::vector<std::string> displays = c.Records("gridshow", 1000);
    ASSERT_EQ(displays.size(), 1000u);
    int quit = 0;
    for (const std::string& d : displays)
        quit += FileExists(d + ".quit");
    EXPECT_EQ(quit, 996);
}

}  // namespace
