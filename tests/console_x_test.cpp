// The console with the real programs it starts, under a private Xvfb: the live
// lattice display leaves a final picture coloured avalanche by avalanche, and a
// graph opens a Grace window.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "HysteresisFiles/SortedListHysteresisSimulation.h"
#include "display/layout.h"
#include "tests/TestSupport.h"
#include "tests/display/xvfb_fixture.h"

using namespace rfim;

namespace {

using xtest::child_process;
using xtest::temp_dir;
using xtest::wait_until;
using xtest::xvfb_server;

// The build's bin/ is not on the path: the console finds the display beside
// itself, and the display its colour map in share/rfim beside bin/.
std::map<std::string, std::string> Environment(const xvfb_server& x)
{
    const char* path = std::getenv("PATH");
    return {{"DISPLAY", x.display_name()}, {"PATH", path ? path : "/usr/bin:/bin"}};
}

uint32_t Rgb(const std::string& name)
{
    return static_cast<uint32_t>(std::stoul(name.substr(1), nullptr, 16));
}

TEST(ConsoleWithDisplay, FinalPictureShowsEachAvalancheInItsColour)
{
    xvfb_server x;
    temp_dir dir;
    const std::string map = std::string(RFIM_SOURCE_DIR) + "/display/GScolors_long.map";
    xtest::write_file(dir.file("commands"),
                      "d 2 l 20 r 2.5 algorithm 1 display - d_lattice + output - run 1\n");
    child_process console({testing_support::Program("bin/rfshell"), "commands"}, Environment(x),
                          dir.path);
    ASSERT_EQ(console.wait(60), 0) << console.err();

    // The same sweep again, to know which avalanche flipped each site.
    SortedListHysteresisSimulation engine(2.5, 2, 20, 1);
    testing_support::RecordingAction record;
    engine.AddAction(record);
    while (engine.M < engine.N)
        engine.FlipNext();

    std::FILE* file = std::fopen(map.c_str(), "r");
    ASSERT_NE(file, nullptr);
    colormap_file colours;
    const char* why = "";
    ASSERT_TRUE(read_colormap_file(file, &colours, &why)) << why;
    std::fclose(file);
    // Site (i, j) of a 21 x 21 lattice at one pixel a site, inside the window's
    // and the lattice window's borders.
    std::map<std::pair<int, int>, uint32_t> expected;
    int colour = 25;
    for (const auto& avalanche : record.avalanches) {
        char text[32];
        std::snprintf(text, sizeof text, "%f", static_cast<float>(colour / 216.0));
        const int level = color_level(std::atof(text), 0, 1, colours.levels);
        for (int site : avalanche.sites)
            expected[{site / 20, site % 20}] = Rgb(colours.names[level]);
        colour = colour == 215 ? 1 : colour + 1;
    }
    free_colormap_file(&colours);
    ASSERT_GT(record.avalanches.size(), 10u);

    auto mismatches = [&] {
        const xtest::image img = x.screenshot();
        int wrong = 0;
        for (const auto& [site, rgb] : expected)
            wrong += img.at(48 + site.first, 48 + site.second) != rgb;
        return wrong;
    };
    EXPECT_TRUE(wait_until([&] { return mismatches() == 0; }, 30))
        << mismatches() << " sites differ";
}

// The processes of a program running in a directory, by process id.
std::vector<pid_t> ProcessesIn(const std::string& dir, const std::string& program)
{
    std::vector<pid_t> found;
    for (const std::string& entry :
         testing_support::SplitLines(testing_support::RunShell("/proc", "ls -d [0-9]*").out)) {
        const std::string proc = "/proc/" + entry;
        char cwd[4096];
        const ssize_t n = readlink((proc + "/cwd").c_str(), cwd, sizeof cwd - 1);
        if (n <= 0 || std::string(cwd, n) != dir)
            continue;
        if (testing_support::ReadFile(proc + "/comm") == program + "\n")
            found.push_back(std::stoi(entry));
    }
    return found;
}

// The lattice display processes running in a directory.
std::vector<pid_t> DisplaysIn(const std::string& dir) { return ProcessesIn(dir, "gridshow"); }

// Run after run, the real display is told to quit once four newer ones are
// showing, so that no more than four stay on the screen.
TEST(ConsoleWithDisplay, OnlyTheFourNewestDisplaysStay)
{
    xvfb_server x;
    temp_dir dir;
    child_process console({testing_support::Program("bin/rfshell")}, Environment(x), dir.path);
    console.write("d 2 l 7 r 2.5 algorithm 1 display - d_lattice + output - run 7 setup\n");
    EXPECT_TRUE(
        wait_until([&] { return console.out().find("seed = 8\n") != std::string::npos; }, 60));
    EXPECT_TRUE(wait_until([&] { return DisplaysIn(dir.path).size() == 4; }, 30))
        << DisplaysIn(dir.path).size() << " displays";
    console.write("q\n");
    EXPECT_EQ(console.wait(30), 0) << console.err();
    // The last four wait for a click that never comes.
    for (pid_t display : DisplaysIn(dir.path))
        kill(display, SIGTERM);
}

TEST(ConsoleWithGrace, GraphOpensAWindow)
{
    xvfb_server x;
    temp_dir dir;
    xtest::write_file(dir.file("commands"), "l 8 algorithm 1 display - d_loop + output - run 1\n");
    child_process console({testing_support::Program("bin/rfshell"), "commands"}, Environment(x),
                          dir.path);
    ASSERT_EQ(console.wait(60), 0) << console.err();
    // xmgrace names its main window after the project, "Grace: ...".
    const std::string list = "DISPLAY=" + x.display_name() + " xwininfo -root -tree";
    EXPECT_TRUE(wait_until(
        [&] {
            return testing_support::RunShell(dir.path, list).out.find("\"Grace:") !=
                   std::string::npos;
        },
        60));
}

// Sweep after sweep, the real plotting program is told to quit once the
// graphs of four newer sweeps are open, and quits.
TEST(ConsoleWithGrace, OnlyTheGraphsOfTheFourNewestSweepsStay)
{
    xvfb_server x;
    temp_dir dir;
    child_process console({testing_support::Program("bin/rfshell")}, Environment(x), dir.path);
    console.write("l 8 algorithm 1 display - d_loop + output - run 6 setup\n");
    EXPECT_TRUE(
        wait_until([&] { return console.out().find("seed = 7\n") != std::string::npos; }, 60));
    auto graphs = [&] { return ProcessesIn(dir.path, "xmgrace").size(); };
    EXPECT_TRUE(wait_until([&] { return graphs() == 4; }, 60)) << graphs() << " graphs";
    // Not a passing moment: the count stays.
    usleep(3000000);
    EXPECT_EQ(graphs(), 4u);
    console.write("q\n");
    EXPECT_EQ(console.wait(30), 0) << console.err();
    // The last four end with the X server.
}

}  // namespace
