// gridshow as a user runs it: the built program under a private Xvfb, fed on its
// standard input, checked pixel by pixel on root-window dumps. Positions: the
// top-level window sits at the root's origin with a 4-pixel border, each sub-window
// has a 4-pixel border too, so a sub-window at (x, y) draws from root (x + 8, y + 8).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/layout.h"
#include "tests/display/xvfb_fixture.h"

namespace {

using xtest::child_process;
using xtest::image;
using xtest::temp_dir;
using xtest::wait_until;
using xtest::xvfb_server;

const std::string BIN_DIR = RFIM_BUILD_DIR "/bin";
const uint32_t BLACK = 0x000000, GRAY_BORDER = 0x777777, RED = 0xff0000, BLUE = 0x0000ff;
const uint32_t ENTRY_64 = 0xfffcfc;  // the built-in map's middle entry

// Something (a file, a link) stands at the path.
bool exists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

std::map<std::string, std::string> environment(const xvfb_server& x)
{
    const char* path = std::getenv("PATH");
    return {{"DISPLAY", x.display_name()},
            {"PATH", BIN_DIR + ":" + (path ? path : "/usr/bin:/bin")}};
}

std::vector<std::string> command(std::vector<std::string> options, const std::string& program = "")
{
    std::vector<std::string> argv{program.empty() ? BIN_DIR + "/gridshow" : program, "-initpause",
                                  "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

// Root position of a sub-window's first pixel.
struct origin {
    int x, y;
};
origin inside(const rect& r) { return {r.x + 8, r.y + 8}; }

// One gridshow under a server, with the layout its options give.
struct gridshow {
    const xvfb_server& x;
    temp_dir dir;
    window_layout layout;
    child_process p;
    int syncs = 0;
    uint32_t background = BLACK;

    gridshow(const xvfb_server& server, std::vector<std::string> options, int nx, int ny,
             int pix = 0, int vertical = 0)
        : x(server),
          layout(compute_layout(nx, ny, pix, vertical)),
          p(command(options), environment(server), dir.path)
    {
    }

    // Root coordinates of a point of site (i, j), as fractions of the cell.
    int sx(int i, double f = 0.5) const
    {
        return inside(layout.lattice).x + int(std::floor((i + f) * layout.pixels_per_site));
    }
    int sy(int j, double f = 0.5) const
    {
        return inside(layout.lattice).y + int(std::floor((j + f) * layout.pixels_per_site));
    }

    // Non-background pixels of the upper text line.
    int text_pixels(const image& img) const
    {
        origin t = inside(layout.text);
        int band = int(std::floor(0.45 * layout.text.height + 0.5));
        return layout.text.width * band -
               img.count(background, t.x, t.y, t.x + layout.text.width, t.y + band);
    }

    // Everything written so far has been drawn: the program answers a text command,
    // which it draws straight into the window, alternately with and without text.
    bool sync()
    {
        bool shown = ++syncs % 2 == 1;
        p.write(shown ? "#string sync\n" : "#string \n");
        return wait_until([&] { return (text_pixels(x.screenshot()) > 0) == shown; });
    }

    bool shows(int px, int py, uint32_t color)
    {
        return wait_until([&] { return x.screenshot().at(px, py) == color; });
    }

    int quit()
    {
        p.write("#quit\n");
        return p.wait();
    }
};

TEST(GridshowWindow, LayoutOfTheWindows)
{
    xvfb_server x;
    {
        gridshow g(x, {"-nx", "100", "-ny", "100"}, 100, 100);
        ASSERT_TRUE(g.sync());
        image img = x.screenshot();
        // 480 x 616 top-level: its border inside [0, 488) x [0, 624).
        EXPECT_EQ(img.at(2, 300), GRAY_BORDER);
        EXPECT_EQ(img.at(485, 300), GRAY_BORDER);
        EXPECT_EQ(img.at(488, 300), BLACK);
        EXPECT_EQ(img.at(300, 621), GRAY_BORDER);
        EXPECT_EQ(img.at(300, 624), BLACK);
        // Lattice window at (40, 40): its border, then an empty 400 x 400 lattice.
        EXPECT_EQ(img.at(43, 100), BLACK);
        EXPECT_EQ(img.at(45, 100), GRAY_BORDER);
        EXPECT_EQ(img.count(BLACK, 48, 48, 448, 448), 400 * 400);
        EXPECT_EQ(img.at(449, 100), GRAY_BORDER);
        // Colour bar 400 x 20 at (40, 488), blue at the left, red at the right.
        EXPECT_EQ(img.at(48, 496), BLUE);
        EXPECT_EQ(img.at(447, 515), RED);
        EXPECT_EQ(img.at(250, 517), GRAY_BORDER);
        EXPECT_EQ(g.quit(), 255);
    }
    {
        gridshow g(x, {"-nx", "100", "-ny", "100", "-vert"}, 100, 100, 0, 1);
        ASSERT_TRUE(g.sync());
        image img = x.screenshot();
        // 548 x 548 top-level; the 20 x 400 bar at (488, 40), blue at the bottom.
        EXPECT_EQ(img.at(553, 300), GRAY_BORDER);
        EXPECT_EQ(img.at(556, 300), BLACK);
        EXPECT_EQ(img.at(300, 553), GRAY_BORDER);
        EXPECT_EQ(img.at(300, 556), BLACK);
        EXPECT_EQ(img.at(500, 447), BLUE);
        EXPECT_EQ(img.at(500, 48), RED);
        EXPECT_EQ(g.quit(), 255);
    }
    {
        // 10 x 10 gets 32 pixels per site.
        gridshow g(x, {"-nx", "10", "-ny", "10"}, 10, 10);
        g.p.write("9 9 1\n");
        EXPECT_TRUE(g.shows(48 + 9 * 32, 48 + 9 * 32, RED));
        image img = x.screenshot();
        EXPECT_EQ(img.count(RED, 48, 48, 368, 368), 32 * 32);
        EXPECT_EQ(img.at(368 + 1, 300), GRAY_BORDER);
        EXPECT_EQ(g.quit(), 255);
    }
}

TEST(GridshowSites, ColoursOfTheBuiltInMapAndErase)
{
    xvfb_server x;
    gridshow g(x, {"-nx", "10", "-ny", "10"}, 10, 10);
    g.p.write("0 0 0.5\n1 0 1\n2 0 -3\n3 0 7\n4 0 0.25\n 5 0 +0.75\n");
    ASSERT_TRUE(g.sync());
    image img = x.screenshot();
    EXPECT_EQ(img.at(g.sx(0), g.sy(0)), ENTRY_64);
    EXPECT_EQ(img.at(g.sx(1), g.sy(0)), RED);        // entry 127
    EXPECT_EQ(img.at(g.sx(2), g.sy(0)), BLUE);       // entry 0
    EXPECT_EQ(img.at(g.sx(3), g.sy(0)), RED);        // limited to 127
    EXPECT_EQ(img.at(g.sx(4), g.sy(0)), 0x8080ffu);  // entry 32
    EXPECT_EQ(img.at(g.sx(5), g.sy(0)), 0xff7c7cu);  // entry 96
    // A filled site covers its whole cell, nothing more.
    EXPECT_EQ(img.count(ENTRY_64, 48, 48, 80, 80), 32 * 32);
    EXPECT_EQ(img.at(g.sx(0), g.sy(1)), BLACK);

    g.p.write("0 0 erase\nhello 1 1 1\n\n");  // a letter line and an empty line do nothing
    ASSERT_TRUE(g.sync());
    img = x.screenshot();
    EXPECT_EQ(img.at(g.sx(0), g.sy(0)), BLACK);
    EXPECT_EQ(img.at(g.sx(1), g.sy(1)), BLACK);
    EXPECT_EQ(g.quit(), 255);
}

TEST(GridshowSites, GridLeavesAGapRightOfAndBelowEachSite)
{
    xvfb_server x;
    gridshow g(x, {"-nx", "10", "-ny", "10", "-grid"}, 10, 10);
    g.p.write("0 0 1\n1 0 1\n");
    ASSERT_TRUE(g.sync());
    image img = x.screenshot();
    EXPECT_EQ(img.count(RED, 48, 48, 80, 80), 31 * 31);
    EXPECT_EQ(img.at(48 + 31, 60), BLACK);
    EXPECT_EQ(img.at(60, 48 + 31), BLACK);
    EXPECT_EQ(img.at(48 + 32, 60), RED);
    EXPECT_EQ(g.quit(), 255);
}

TEST(GridshowColormap, FileWithFourLevelsAndMissingFile)
{
    xvfb_server x;
    {
        temp_dir maps;
        xtest::write_file(maps.file("four.map"),
                          "background color: #202020\nborder color: #00ffff\nnumber of levels: 4\n"
                          "#ff0000\n#00ff00\n#0000ff\n#ffff00\n");
        gridshow g(x, {"-nx", "10", "-ny", "10", "-cmap", maps.file("four.map")}, 10, 10);
        g.p.write("0 0 0\n1 0 0.3\n2 0 0.6\n3 0 0.9\n");
        g.background = 0x202020;
        ASSERT_TRUE(g.sync());
        ASSERT_TRUE(g.shows(g.sx(3), g.sy(0), 0xffff00));
        image img = x.screenshot();
        EXPECT_EQ(img.at(g.sx(0), g.sy(0)), 0xff0000u);
        EXPECT_EQ(img.at(g.sx(1), g.sy(0)), 0x00ff00u);
        EXPECT_EQ(img.at(g.sx(2), g.sy(0)), 0x0000ffu);
        EXPECT_EQ(img.at(g.sx(5), g.sy(5)), 0x202020u);  // background
        EXPECT_EQ(img.at(45, 100), 0x00ffffu);           // border
        // Four equal bands in the bar.
        origin bar = inside(g.layout.bar);
        const uint32_t bands[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00};
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(img.at(bar.x + 40 + 80 * k, bar.y + 10), bands[k]) << k;
        // The text colour stays entry 1, the second level.
        origin text = inside(g.layout.text);
        EXPECT_GT(img.count(0x00ff00, text.x, text.y, text.x + 320, text.y + 40), 0);
        EXPECT_EQ(g.quit(), 255);
        EXPECT_EQ(g.p.err(), "gridshow (version 3.0)\n");
    }
    {
        gridshow g(x, {"-nx", "10", "-ny", "10", "-cmap", "no-such.map"}, 10, 10);
        g.p.write("0 0 0.5\n");
        EXPECT_TRUE(g.shows(g.sx(0), g.sy(0), ENTRY_64));
        EXPECT_EQ(g.quit(), 255);
        EXPECT_EQ(g.p.err(), "gridshow (version 3.0)\nWarning: colormap file not found.\n");
    }
    {
        temp_dir maps;
        xtest::write_file(maps.file("bad.map"), "background color: black\nnumber of levels: 2\n");
        gridshow g(x, {"-nx", "10", "-ny", "10", "-cmap", maps.file("bad.map")}, 10, 10);
        g.p.write("0 0 0.5\n");
        EXPECT_TRUE(g.shows(g.sx(0), g.sy(0), ENTRY_64));
        EXPECT_EQ(g.quit(), 255);
        EXPECT_NE(g.p.err().find("refused: no \"border color:\" line; using the built-in map."),
                  std::string::npos)
            << g.p.err();
    }
    {
        // A colour name the server does not know ends the program with status 0.
        temp_dir maps;
        xtest::write_file(
            maps.file("unknown.map"),
            "background color: black\nborder color: red\nnumber of levels: 1\nnocolour\n");
        gridshow g(x, {"-nx", "10", "-ny", "10", "-cmap", maps.file("unknown.map")}, 10, 10);
        EXPECT_EQ(g.p.wait(), 0);
        EXPECT_EQ(g.p.out(), "basic: color fgdname nocolour not in database");
    }
}

TEST(GridshowColormap, BareNameIsFoundInTheInstalledDataDirectory)
{
    xvfb_server x;
    temp_dir prefix;
    std::string setup = "mkdir -p '" + prefix.file("bin") + "' '" + prefix.file("share/rfim") +
                        "' '" + prefix.file("work") + "' && cp '" + BIN_DIR + "/gridshow' '" +
                        prefix.file("bin") +
                        "/' && cp '" RFIM_SOURCE_DIR "/display/GScolors_long.map' '" +
                        prefix.file("share/rfim") + "/'";
    ASSERT_EQ(std::system(setup.c_str()), 0);
    // The colour of level 0, as the map file names it.
    FILE* f = std::fopen(RFIM_SOURCE_DIR "/display/GScolors_long.map", "r");
    ASSERT_NE(f, nullptr);
    colormap_file c;
    const char* why = nullptr;
    ASSERT_EQ(read_colormap_file(f, &c, &why), 1);
    std::fclose(f);
    const uint32_t level0 = static_cast<uint32_t>(std::strtoul(c.names[0] + 1, nullptr, 16));
    free_colormap_file(&c);
    {
        child_process p(command({"-nx", "10", "-ny", "10", "-cmap", "GScolors_long.map"},
                                prefix.file("bin/gridshow")),
                        environment(x), prefix.file("work"));
        p.write("0 0 0\n");
        EXPECT_TRUE(wait_until([&] { return x.screenshot().at(60, 60) == level0; }));
        p.write("#quit\n");
        EXPECT_EQ(p.wait(), 255);
        EXPECT_EQ(p.err(), "gridshow (version 3.0)\n");
    }
    {
        // A file of that name in the current directory comes first.
        xtest::write_file(
            prefix.file("work/GScolors_long.map"),
            "background color: black\nborder color: red\nnumber of levels: 1\n#00ff00\n");
        child_process p(command({"-nx", "10", "-ny", "10", "-cmap", "GScolors_long.map"},
                                prefix.file("bin/gridshow")),
                        environment(x), prefix.file("work"));
        p.write("0 0 0\n");
        EXPECT_TRUE(wait_until([&] { return x.screenshot().at(60, 60) == 0x00ff00; }));
        p.write("#quit\n");
        EXPECT_EQ(p.wait(), 255);
    }
}

TEST(GridshowArrows, PointingRightThenHalfLengthDown)
{
    xvfb_server x;
    gridshow g(x, {"-a", "-pix", "40", "-nx", "10", "-ny", "10"}, 10, 10, 40);
    // Cell (2, 3) spans root x 128..167 and y 168..207; its centre row is y = 188.
    g.p.write("2 3 0.25\n");
    ASSERT_TRUE(g.shows(140, 188, ENTRY_64));
    image img = x.screenshot();
    EXPECT_EQ(img.at(129, 188), ENTRY_64);  // from the left edge of the cell...
    EXPECT_EQ(img.at(167, 188), ENTRY_64);  // ...to the right edge
    EXPECT_EQ(img.at(140, 185), BLACK);     // a thin shaft
    EXPECT_EQ(img.at(158, 186), ENTRY_64);  // the head: 12 pixels long, 6 wide
    EXPECT_EQ(img.at(158, 189), ENTRY_64);
    EXPECT_EQ(img.at(158, 184), BLACK);
    EXPECT_EQ(img.at(148, 178), BLACK);

    g.p.write("2 3 0.5 0.5\n");  // half the z range long, pointing down
    ASSERT_TRUE(g.shows(148, 195, ENTRY_64));
    img = x.screenshot();
    EXPECT_EQ(img.at(140, 188), BLACK);  // the old arrow is gone
    EXPECT_EQ(img.at(148, 180), ENTRY_64);
    EXPECT_EQ(img.at(148, 174), BLACK);  // half length: from y 178 to 198 only
    EXPECT_EQ(img.at(148, 202), BLACK);

    g.p.write("4 4 0.75 1 0\n5 5 0.75 1 999\n");  // colour entries limited to the map
    ASSERT_TRUE(g.sync());
    img = x.screenshot();
    EXPECT_EQ(img.at(g.sx(4), g.sy(4)), BLUE);
    EXPECT_EQ(img.at(g.sx(5), g.sy(5)), RED);
    g.p.write("4 4 erase\n");
    ASSERT_TRUE(g.shows(g.sx(4), g.sy(4), BLACK));
    EXPECT_EQ(g.quit(), 255);
}

TEST(GridshowBonds, DrawEraseColourAndFarEnds)
{
    xvfb_server x;
    gridshow g(x, {"-b", "-pix", "40", "-nx", "10", "-ny", "10"}, 10, 10, 40);
    // From the corner point (2, 3) to (3, 3): root (128, 168) to (168, 168).
    g.p.write("2 3 0.25\n");
    ASSERT_TRUE(g.shows(148, 168, ENTRY_64));
    image img = x.screenshot();
    EXPECT_EQ(img.at(129, 168), ENTRY_64);
    EXPECT_EQ(img.at(148, 170), BLACK);
    EXPECT_EQ(img.at(175, 168), BLACK);

    g.p.write("2 3 0.25 erase\n");
    ASSERT_TRUE(g.shows(148, 168, BLACK));

    g.p.write("5 5 0.5 2 10\n");  // two sites down in entry 10
    ASSERT_TRUE(g.shows(248, 320, 0x2828ff));
    EXPECT_EQ(x.screenshot().at(248, 340), BLACK);
    g.p.write("5 5 0.5 2 -1\n");  // entry -1: the background
    ASSERT_TRUE(g.shows(248, 320, BLACK));

    g.p.write("0 1 0.25 1e12 127\n");  // far beyond the lattice: clipped to it
    ASSERT_TRUE(g.shows(440, 88, RED));
    EXPECT_EQ(g.quit(), 255);
}

TEST(GridshowText, RangeLineAndStringCommand)
{
    xvfb_server x;
    gridshow g(x, {"-nx", "10", "-ny", "10"}, 10, 10);
    // The z range line and the same text sent as a string, drawn in the same font
    // one line apart (baselines 13 and 29 of the 40-pixel window).
    g.p.write("#string z: [0.0e+00, 1.0e+00]\n");
    ASSERT_TRUE(wait_until([&] { return g.text_pixels(x.screenshot()) > 0; }));
    origin t = inside(g.layout.text);
    auto same_lines = [&](const image& img) {
        int differ = 0, lit = 0;
        for (int dy = 3; dy <= 15; dy++)
            for (int dx = 0; dx < g.layout.text.width; dx++) {
                uint32_t upper = img.at(t.x + dx, t.y + dy),
                         lower = img.at(t.x + dx, t.y + 16 + dy);
                differ += upper != lower;
                lit += lower != BLACK;
            }
        return differ == 0 && lit > 50;
    };
    EXPECT_TRUE(same_lines(x.screenshot()));
    g.p.write("#z 0 2\n");
    EXPECT_TRUE(wait_until([&] { return !same_lines(x.screenshot()); }));
    g.p.write("#string z: [0.0e+00, 2.0e+00]\n");
    EXPECT_TRUE(wait_until([&] { return same_lines(x.screenshot()); }));
    EXPECT_EQ(g.quit(), 255);
}

TEST(GridshowText, NoTextWithTextColourMinusOne)
{
    xvfb_server x;
    gridshow g(x, {"-nx", "10", "-ny", "10", "-textcolor", "-1", "-title", "title"}, 10, 10);
    g.p.write("0 0 1\n#string hello\n");
    ASSERT_TRUE(g.shows(g.sx(0), g.sy(0), RED));
    image img = x.screenshot();
    origin t = inside(g.layout.text);
    EXPECT_EQ(img.count(BLACK, t.x, t.y, t.x + 320, t.y + 40), 320 * 40);
    EXPECT_EQ(g.quit(), 255);
}

TEST(GridshowModes, BufferedDrawsOnlyAtDraw)
{
    xvfb_server x;
    gridshow g(x, {"-buffer", "-nx", "10", "-ny", "10"}, 10, 10);
    g.p.write("3 4 1\n");
    ASSERT_TRUE(g.sync());
    EXPECT_EQ(x.screenshot().at(g.sx(3), g.sy(4)), BLACK);
    g.p.write("#draw\n");
    ASSERT_TRUE(g.shows(g.sx(3), g.sy(4), RED));
    // Back to unbuffered: each line shows at once.
    g.p.write("#nobuffer\n5 5 0\n");
    ASSERT_TRUE(g.shows(g.sx(5), g.sy(5), BLUE));
    // "#draw" in unbuffered mode changes nothing, and "#erase" clears at once.
    g.p.write("#draw\n#erase\n");
    ASSERT_TRUE(g.shows(g.sx(3), g.sy(4), BLACK));
    EXPECT_EQ(x.screenshot().at(g.sx(5), g.sy(5)), BLACK);
    EXPECT_EQ(g.quit(), 255);
}

TEST(GridshowModes, MatrixFramesSetTheRangeAndAreClipped)
{
    xvfb_server x;
    gridshow g(x, {"-matrix", "-nx", "10", "-ny", "10"}, 10, 10);
    g.p.write("1 2 3\n4 5 6\n\n");  // 2 rows of 3, range [1, 6]
    ASSERT_TRUE(g.shows(g.sx(0), g.sy(0), BLUE));
    ASSERT_TRUE(g.shows(g.sx(2), g.sy(1), RED));
    image img = x.screenshot();
    EXPECT_EQ(img.at(g.sx(1), g.sy(0)), 0x6464ffu);  // 2: entry floor(128 / 5) = 25
    EXPECT_EQ(img.at(g.sx(3), g.sy(0)), BLACK);      // outside the frame
    EXPECT_EQ(img.at(g.sx(0), g.sy(2)), BLACK);
    // A frame larger than the lattice is clipped to it.
    std::string big;
    for (int r = 0; r < 12; r++) {
        for (int c = 0; c < 12; c++)
            big += std::to_string(r * 12 + c) + " ";
        big += "\n";
    }
    g.p.write("% twelve by twelve\n" + big + "\n");
    ASSERT_TRUE(g.shows(g.sx(9), g.sy(9), 0xff5c5c));  // 117 of [0, 143]: entry 104
    // "#draw" is nothing in matrix mode; a "#z" fixes the range for later frames.
    g.p.write("#z 0 1\n0.5 0.5\n\n");
    ASSERT_TRUE(g.shows(g.sx(1), g.sy(0), ENTRY_64));
    EXPECT_EQ(g.quit(), 255);
}

TEST(GridshowModes, BadMatrixFrameEndsWithTheLibraryReport)
{
    xvfb_server x;
    temp_dir dir;
    child_process p(command({"-matrix", "-nx", "10", "-ny", "10"}), environment(x), dir.path);
    p.write("1 2 3\n4 5\n\n");
    EXPECT_EQ(p.wait(), 2);
    EXPECT_NE(p.err().find("Run-time error... Exiting to system\n"
                           "get_matrix: cols in row one doesn't divide # of elements\n"),
              std::string::npos)
        << p.err();
}

std::string binary_frame(int rows, int cols, const std::vector<double>& values)
{
    std::string s(reinterpret_cast<const char*>(&rows), 4);
    s.append(reinterpret_cast<const char*>(&cols), 4);
    s.append(reinterpret_cast<const char*>(values.data()), 8 * values.size());
    return s;
}

TEST(GridshowModes, NoFrillsReadsOnlyFrames)
{
    xvfb_server x;
    {
        gridshow g(x, {"-matrix", "-bin", "-nofrills", "-nx", "4", "-ny", "4"}, 4, 4);
        g.p.write(binary_frame(2, 2, {0, 1, 1, 0}));
        ASSERT_TRUE(g.shows(g.sx(0), g.sy(0), BLUE));
        EXPECT_TRUE(g.shows(g.sx(1), g.sy(0), RED));
        g.p.write(binary_frame(2, 2, {1, 0, 0, 1}));
        EXPECT_TRUE(g.shows(g.sx(0), g.sy(0), RED));
        EXPECT_TRUE(g.shows(g.sx(1), g.sy(0), BLUE));
        g.p.close_stdin();
        EXPECT_TRUE(wait_until([&] {
            x.click(g.sx(0), g.sy(0));
            return !g.p.running();
        }));
        EXPECT_EQ(g.p.wait(), 255);
    }
    {
        // A "#" line between text frames is a comment of the frame reader, not a command.
        gridshow g(x, {"-matrix", "-nofrills", "-nx", "4", "-ny", "4"}, 4, 4);
        g.p.write("1 0\n0 1\n\n#quit\n0 1\n1 0\n\n");
        ASSERT_TRUE(g.shows(g.sx(1), g.sy(0), RED));
        EXPECT_TRUE(g.shows(g.sx(0), g.sy(0), BLUE));
        EXPECT_TRUE(g.p.running());
    }
}

TEST(GridshowInput, OffsetCoordinatesOutsideTheLatticeAndQuit)
{
    xvfb_server x;
    gridshow g(x, {"-1", "-nx", "10", "-ny", "10"}, 10, 10);
    g.p.write("1 1 0.5\n\n0 0 0.5\n11 1 0.5\n10 10 1\n");
    ASSERT_TRUE(g.shows(g.sx(9), g.sy(9), RED));
    EXPECT_EQ(x.screenshot().at(g.sx(0), g.sy(0)), ENTRY_64);
    EXPECT_EQ(g.quit(), 255);
    EXPECT_EQ(g.p.err(), "gridshow (version 3.0)\n\ngridshow: 0 0 is outside lattice.\n"
                         "\ngridshow: 11 1 is outside lattice.\n");
}

TEST(GridshowInput, EndOfInputWaitsForAClickInTheLattice)
{
    xvfb_server x;
    gridshow g(x, {"-nx", "10", "-ny", "10"}, 10, 10);
    g.p.write("0 0 1\n");
    ASSERT_TRUE(g.sync());
    g.p.close_stdin();
    origin bar = inside(g.layout.bar);
    ASSERT_TRUE(x.click(bar.x + 5, bar.y + 5));  // the bar does not end the program
    EXPECT_FALSE(wait_until([&] { return !g.p.running(); }, 1.0));
    EXPECT_EQ(x.screenshot().at(g.sx(0), g.sy(0)), RED);  // the window stays up
    ASSERT_TRUE(x.click(g.sx(5), g.sy(5)));
    EXPECT_EQ(g.p.wait(), 255);
}

TEST(GridshowGray, SitesAreShadedWithTheStipplePatterns)
{
    xvfb_server x;
    // A colormap file has no stipples for its levels: gray shading keeps the gray map.
    gridshow g(x, {"-gray", "-nx", "10", "-ny", "10", "-cmap", "any.map"}, 10, 10);
    g.p.write("0 0 0\n1 0 1\n2 0 0.5\n");
    ASSERT_TRUE(g.sync());
    image img = x.screenshot();
    const uint32_t W = 0xffffff;
    auto block = [&](int i) {  // a 4 x 4 block inside site (i, 0), as rows of '#' and '.'
        std::string s;
        for (int y = 0; y < 4; y++) {
            for (int x0 = 0; x0 < 4; x0++)
                s += img.at(48 + 32 * i + 8 + x0, 48 + 8 + y) == W ? '#' : '.';
            s += '/';
        }
        return s;
    };
    EXPECT_EQ(block(0), ".###/####/####/####/");  // level 0: one pixel clear
    EXPECT_EQ(block(1), "..../..../..../..../");  // level 15: empty
    EXPECT_EQ(block(2), "...#/#.#./.#.#/#.#./");  // level 8
    EXPECT_EQ(img.at(2, 100), W);                 // the gray map's white border
    EXPECT_EQ(g.quit(), 255);
    EXPECT_EQ(g.p.err(),
              "gridshow (version 3.0)\nWarning: colormap file not used with gray shading.\n");
}

// Reads a binary PGM (P5) as rows of gray values.
struct gray_image {
    int width = 0, height = 0;
    std::string pixels;
    int at(int x, int y) const
    {
        return static_cast<unsigned char>(pixels[std::size_t(y) * width + x]);
    }
};

gray_image read_pgm(const std::string& path)
{
    std::string d = xtest::read_file(path);
    gray_image img;
    // Header: "P5", width, height, maximum, separated by white space and "#" comments.
    std::size_t pos = 0;
    auto token = [&]() {
        for (;;) {
            while (pos < d.size() && std::isspace(static_cast<unsigned char>(d[pos])))
                pos++;
            if (pos < d.size() && d[pos] == '#') {
                while (pos < d.size() && d[pos] != '\n')
                    pos++;
                continue;
            }
            std::size_t start = pos;
            while (pos < d.size() && !std::isspace(static_cast<unsigned char>(d[pos])))
                pos++;
            return d.substr(start, pos - start);
        }
    };
    if (token() != "P5")
        return img;
    img.width = std::atoi(token().c_str());
    img.height = std::atoi(token().c_str());
    token();
    img.pixels = d.substr(pos + 1);
    if (img.pixels.size() < std::size_t(img.width) * img.height)
        img.width = img.height = 0;
    return img;
}

// Renders a PostScript page at 72 dpi on Letter paper.
gray_image render(const std::string& ps, const std::string& pgm)
{
    std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 "
                          "-dDEVICEWIDTHPOINTS=612 -dDEVICEHEIGHTPOINTS=792 -dFIXEDMEDIA "
                          "-sOutputFile='" +
                          pgm + "' '" + ps + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read_pgm(pgm);
}

TEST(GridshowPrint, PrintPipesUpdatedSitesToGridprint)
{
    xvfb_server x;
    // A stand-in printer that writes its arguments and input into the output file.
    temp_dir dir;
    std::string printer = dir.file("bin");
    ASSERT_EQ(std::system(("mkdir '" + printer + "'").c_str()), 0);
    xtest::write_file(printer + "/gridprint", "#!/bin/sh\necho \"$*\"\ncat\n");
    ASSERT_EQ(std::system(("chmod +x '" + printer + "/gridprint'").c_str()), 0);
    // gridshow prints through the gridprint beside it before the one on the path.
    ASSERT_EQ(std::system(("cp '" + BIN_DIR + "/gridshow' '" + printer + "/'").c_str()), 0);
    child_process p(command({"-nx", "4", "-ny", "3", "-printcolor"}, printer + "/gridshow"),
                    environment(x), dir.path);
    p.write("1 0 0.5\n3 2 1\n1 0 erase\n#print\n0 1 0.25\n#print\n#quit\n");
    EXPECT_EQ(p.wait(), 255);
    EXPECT_EQ(xtest::read_file(dir.file("gshow.1.ps")),
              "-nx 4 -ny 3 -color\n1 0 5.000000e-01\n3 2 1.000000e+00\n");
    EXPECT_EQ(xtest::read_file(dir.file("gshow.2.ps")),
              "-nx 4 -ny 3 -color\n1 0 5.000000e-01\n0 1 2.500000e-01\n3 2 1.000000e+00\n");
}

TEST(GridshowPrint, GridprintPagesRenderTheUpdatedSites)
{
    xvfb_server x;
    gridshow g(x, {"-nx", "4", "-ny", "3"}, 4, 3);
    g.p.write("1 0 0.5\n3 2 1\n#print\n0 1 0.25\n#print\n");
    EXPECT_EQ(g.quit(), 255);
    // 4 x 3 sites fill 523 points of width from (36, 756) down: cells of 130.75.
    auto cell = [](const gray_image& img, int i, int j) {
        double cx = 36 + (i + 0.5) * 130.75, cy = 756 - (j + 0.5) * 130.75;
        return img.at(int(cx), int(792 - cy));
    };
    gray_image first = render(g.dir.file("gshow.1.ps"), g.dir.file("1.pgm"));
    ASSERT_EQ(first.width, 612);
    EXPECT_NEAR(cell(first, 1, 0), 0.1 * 255, 3);  // smallest listed value
    EXPECT_NEAR(cell(first, 3, 2), 0.9 * 255, 3);  // largest
    EXPECT_EQ(cell(first, 0, 1), 255);             // not listed: paper
    EXPECT_EQ(cell(first, 2, 2), 255);
    gray_image second = render(g.dir.file("gshow.2.ps"), g.dir.file("2.pgm"));
    EXPECT_NEAR(cell(second, 0, 1), 0.1 * 255, 3);
    EXPECT_NEAR(cell(second, 1, 0), (0.1 + 0.8 / 3) * 255, 3);
    EXPECT_NEAR(cell(second, 3, 2), 0.9 * 255, 3);
    EXPECT_EQ(cell(second, 2, 0), 255);
}

// A page that the printer cannot make whole is reported by the display, which
// goes on, and leaves no page behind, neither empty nor torn; an older page of
// that name stays as it was. The printer reports a page it cannot write.
TEST(GridshowPrint, FailuresAreReportedAndLeaveNoPage)
{
    xvfb_server x;
    temp_dir dir;
    std::string bin = dir.file("bin");
    ASSERT_EQ(std::system(
                  ("mkdir '" + bin + "' && cp '" + BIN_DIR + "/gridshow' '" + bin + "/'").c_str()),
              0);
    xtest::write_file(bin + "/gridprint", "#!/bin/sh\necho half a page\nexit 1\n");
    ASSERT_EQ(std::system(("chmod +x '" + bin + "/gridprint'").c_str()), 0);
    xtest::write_file(dir.file("gshow.2.ps"), "older page\n");
    child_process p(command({"-nx", "4", "-ny", "3"}, bin + "/gridshow"), environment(x), dir.path);
    p.write("1 0 0.5\n#print\n#print\n#quit\n");
    EXPECT_EQ(p.wait(), 255);
    for (int n : {1, 2})
        EXPECT_NE(p.err().find("gridshow: printing gshow." + std::to_string(n) +
                               ".ps failed (gridprint ended with status 1)"),
                  std::string::npos)
            << p.err();
    EXPECT_FALSE(exists(dir.file("gshow.1.ps")));
    EXPECT_EQ(xtest::read_file(dir.file("gshow.2.ps")), "older page\n");
    EXPECT_EQ(std::system(("ls -A '" + dir.path + "' | grep -q tmp").c_str()) == 0, false);

    EXPECT_EQ(std::system(("echo '0 0 1' | '" + BIN_DIR +
                           "/gridprint' -nx 1 -ny 1 -color >/dev/full 2>'" +
                           dir.file("printer.err") + "'")
                              .c_str()),
              1 << 8);
    EXPECT_EQ(xtest::read_file(dir.file("printer.err")),
              "gridprint: error writing standard output: No space left on device\n");
}

// A link planted where a page goes is replaced by the page, not written
// through: what it points at stays as it was, or is not made. Temporary pages
// that a gridshow killed while it printed left for that page are removed.
TEST(GridshowPrint, PlantedLinksAreReplacedNotFollowed)
{
    xvfb_server x;
    gridshow g(x, {"-nx", "4", "-ny", "3"}, 4, 3);
    xtest::write_file(g.dir.file("victim"), "keep\n");
    // Temporary pages of a gridshow killed while it printed go; others stay.
    child_process gone({"true"}, {}, g.dir.path, false);
    ASSERT_EQ(gone.wait(), 0);
    const std::string dead = std::to_string(gone.pid()), alive = std::to_string(getpid());
    for (const std::string& name :
         {".gshow.1.ps." + dead + ".tmp", ".gshow.1.ps." + alive + ".tmp",
          ".gshow.3.ps." + dead + ".tmp", ".gshow.1.ps." + dead + ".part"})
        xtest::write_file(g.dir.file(name), "left\n");
    ASSERT_EQ(std::system(("ln -s victim '" + g.dir.file("gshow.1.ps") + "' && ln -s gone '" +
                           g.dir.file("gshow.2.ps") + "'")
                              .c_str()),
              0);
    g.p.write("1 0 0.5\n#print\n#print\n");
    ASSERT_TRUE(g.sync());
    EXPECT_EQ(g.quit(), 255);
    EXPECT_EQ(xtest::read_file(g.dir.file("victim")), "keep\n");
    EXPECT_FALSE(exists(g.dir.file("gone")));
    EXPECT_FALSE(exists(g.dir.file(".gshow.1.ps." + dead + ".tmp")));
    for (const std::string& name : {".gshow.1.ps." + alive + ".tmp", ".gshow.3.ps." + dead + ".tmp",
                                    ".gshow.1.ps." + dead + ".part"})
        EXPECT_TRUE(exists(g.dir.file(name))) << name;
    for (const char* page : {"gshow.1.ps", "gshow.2.ps"}) {
        EXPECT_EQ(std::system(
                      ("test -f '" + g.dir.file(page) + "' && test ! -L '" + g.dir.file(page) + "'")
                          .c_str()),
                  0)
            << page;
        EXPECT_EQ(xtest::read_file(g.dir.file(page)).rfind("%!PS-Adobe-3.0\n", 0), 0u) << page;
    }
}

// A colormap file must be a regular file: a FIFO that nobody writes, or a
// directory, is refused at once with the reason, and the built-in map is used.
TEST(GridshowColormap, OnlyRegularFilesAreRead)
{
    xvfb_server x;
    temp_dir maps;
    ASSERT_EQ(std::system(
                  ("mkdir '" + maps.file("dir.map") + "' && mkfifo '" + maps.file("fifo.map") + "'")
                      .c_str()),
              0);
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {{"dir.map", "Is a directory"}, {"fifo.map", "not a regular file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gridshow d(x, {"-nx", "10", "-ny", "10", "-cmap", maps.file(c.name)}, 10, 10);
        d.p.write("0 0 0.5\n");
        EXPECT_TRUE(d.shows(d.sx(0), d.sy(0), ENTRY_64));
        EXPECT_EQ(d.quit(), 255);
        EXPECT_NE(d.p.err().find(std::string("refused: ") + c.reason + "; using the built-in map."),
                  std::string::npos)
            << d.p.err();
    }
}

// Deterministic noise: bytes from a linear congruential generator, without "#" in
// line mode so that no accidental command (a long "#pause") is formed.
std::string noise(std::size_t n, uint32_t seed, bool allow_hash)
{
    std::string s;
    while (s.size() < n) {
        seed = seed * 1664525u + 1013904223u;
        char c = static_cast<char>(seed >> 24);
        if (allow_hash || c != '#')
            s += c;
    }
    return s;
}

#ifdef RFIM_GRIDSHOW_ASAN
const std::string CHECKED_GRIDSHOW = RFIM_BUILD_DIR "/tests/display/gridshow_asan";
#else
const std::string CHECKED_GRIDSHOW = BIN_DIR + "/gridshow";
#endif

// No sanitizer report in what the program wrote.
::testing::AssertionResult clean(const std::string& err)
{
    for (const char* report :
         {"AddressSanitizer", "LeakSanitizer", "runtime error", "Segmentation"})
        if (err.find(report) != std::string::npos)
            return ::testing::AssertionFailure() << err;
    return ::testing::AssertionSuccess();
}

// Ends a program that waits for the final click: clicks into the lattice until it ends.
int click_until_done(const xvfb_server& x, child_process& p)
{
    wait_until([&] {
        x.click(60, 60);
        return !p.running();
    });
    return p.wait();
}

// A binary frame is read within the lattice and the rest of it skipped: a
// larger one is clipped with the range of the whole frame, and one whose
// elements would fill more memory than the display may take is drawn all the same.
TEST(GridshowModes, BinaryFramesAreReadWithinTheLattice)
{
    xvfb_server x;
    gridshow g(x, {"-matrix", "-bin", "-nofrills", "-nx", "10", "-ny", "10"}, 10, 10);
    std::vector<double> big;
    for (int k = 0; k < 12 * 12; k++)
        big.push_back(k);
    g.p.write(binary_frame(12, 12, big));
    ASSERT_TRUE(g.shows(g.sx(9), g.sy(9), 0xff5c5c));  // 117 of [0, 143]: entry 104
    EXPECT_EQ(x.screenshot().at(g.sx(0), g.sy(0)), BLUE);
    g.p.close_stdin();
    EXPECT_EQ(click_until_done(x, g.p), 255);

    // 8000 x 8000 doubles (512 MB) with the address space limited to 400 MB, then
    // a frame of two sites.
    temp_dir dir;
    const std::string script = "ulimit -v 400000; /usr/bin/python3 -c 'import struct, sys\n"
                               "o = sys.stdout.buffer\n"
                               "o.write(struct.pack(\"=ii\", 8000, 8000))\n"
                               "for r in range(8000): o.write(bytes(64000))\n"
                               "o.write(struct.pack(\"=ii2d\", 1, 2, 0.0, 1.0))' | '" +
                               BIN_DIR +
                               "/gridshow' -initpause 0 -matrix -bin -nofrills -nx 4 -ny 4";
    child_process p({"/bin/sh", "-c", script}, environment(x), dir.path, false);
    const window_layout layout = compute_layout(4, 4, 0, 0);
    const origin o = inside(layout.lattice);
    auto site = [&](int i) { return o.x + int((i + 0.5) * layout.pixels_per_site); };
    const int y = o.y + int(0.5 * layout.pixels_per_site);
    EXPECT_TRUE(wait_until(
        [&] {
            const image img = x.screenshot();
            return img.at(site(0), y) == BLUE && img.at(site(1), y) == RED;
        },
        60))
        << p.err();
    EXPECT_EQ(click_until_done(x, p), 255);
    EXPECT_TRUE(clean(p.err())) << p.err();
}

TEST(GridshowRobustness, LongGarbageAndExtremeInputDoNotCrash)
{
    xvfb_server x;
    temp_dir dir;
    auto run = [&](std::vector<std::string> options, const std::string& input) {
        child_process p(command(options, CHECKED_GRIDSHOW), environment(x), dir.path);
        p.write(input);
        p.close_stdin();
        int status = click_until_done(x, p);
        EXPECT_TRUE(clean(p.err()));
        return status;
    };
    std::string frame;
    for (int r = 0; r < 50; r++) {  // 50 x 50, larger than the lattice
        for (int c = 0; c < 50; c++)
            frame += std::to_string((r * c) % 7) + " ";
        frame += "\n";
    }
    std::string sites = std::string(300, '7') + " 1 0.5\n1 " + std::string(100, '9') + " 0.5\n" +
                        "#s\n#sab\n#string " + std::string(300, 'x') + "\n#\n#pause -5\n" +
                        "#z 0 0\n0 0 0.5\n#z nan inf\n1 1 1\n0 0 nan\n0 0 1e308\n0 0 -1e308\n" +
                        "-2147483648 5 1\n2147483647 -1 1\n99999999999999999999 1 1\n" +
                        noise(20000, 7, false) + "\n#matrix\n" + frame + "\n[]\n" +
                        "#buffer\n3 3 0.5\n#draw\n#nobuffer\n#print\n#print\n";
    EXPECT_EQ(run({"-nx", "10", "-ny", "10", "-title", std::string(500, 't')}, sites + "#quit\n"),
              255);
    EXPECT_EQ(run({"-b", "-nx", "10", "-ny", "10"},
                  "0 0 0.3 1e300 5\n0 0 nan nan nan\n5 5 0.25 -1e20 200\n5 5 inf 1 -7\n"
                  "3 3 0.1 erase\n4 4 0.1 99999999999 -2147483648\n#matrix\n1e300 -1e300\nnan 0\n\n"
                  "#quit\n"),
              255);
    EXPECT_EQ(run({"-a", "-nx", "10", "-ny", "10"},
                  "1 1 nan 1e308 -99999\n1 1 0.25 nan 3\n#z 5 5\n2 2 0.25 7\n#z 1e308 -1e308\n"
                  "2 2 1e300 1e300 2147483647\n#matrix\nnan nan\ninf -inf\n\n"),
              255);
    // The input ends without "#quit": the program waits for the click.
    EXPECT_EQ(run({"-nx", "5", "-ny", "5", "-buffer"}, sites), 255);
    // Garbage frames end with the library's report (status 2) or at the end of input.
    for (uint32_t seed : {1u, 2u, 3u}) {
        int status =
            run({"-matrix", "-bin", "-nofrills", "-nx", "8", "-ny", "8"}, noise(5000, seed, true));
        EXPECT_TRUE(status == 2 || status == 255) << status;
        status = run({"-matrix", "-nx", "8", "-ny", "8"}, noise(5000, seed, false));
        EXPECT_TRUE(status == 2 || status == 255) << status;
    }
    // Frames larger and smaller than the lattice, text and binary.
    std::string big_binary = binary_frame(300, 200, std::vector<double>(300 * 200, 0.25)) +
                             binary_frame(1, 1, {1}) + binary_frame(0, 7, {});
    EXPECT_EQ(run({"-matrix", "-bin", "-nofrills", "-nx", "8", "-ny", "8"}, big_binary), 255);
}

TEST(GridshowStart, HelpMissingSizesAndNoDisplay)
{
    temp_dir dir;
    std::map<std::string, std::string> no_display{{"DISPLAY", ":65000"}};
    {
        child_process p({BIN_DIR + "/gridshow"}, no_display, dir.path, false);
        EXPECT_EQ(p.wait(), 255);
        EXPECT_EQ(
            p.err(),
            "gridshow (version 3.0)\nError: -nx and -ny not set; run 'gridshow -h' for help.\n");
    }
    for (const char* word : {"-h", "-help", "-usage"}) {
        child_process p({BIN_DIR + "/gridshow", word, "-nx", "5"}, no_display, dir.path, false);
        EXPECT_EQ(p.wait(), 255);
        std::string err = p.err();
        EXPECT_EQ(
            err.rfind("gridshow (version 3.0)\n\ngridshow: real-time X-windows animation on "
                      "two-dimensional lattices\n\nusage: gridshow -nx (no. of x points ) -ny "
                      "(no. of y points) \n",
                      0),
            0u)
            << word;
        EXPECT_NE(err.find("\nAvailable options are:\n-z zmin zmax \t sets range"),
                  std::string::npos);
        EXPECT_NE(err.find("#string str   (write character string str to text window)\n"),
                  std::string::npos);
        const std::string end = "-vert \t\t lays out colormap vertically at right\n\n";
        EXPECT_EQ(err.substr(err.size() - end.size()), end);
    }
    {
        // "-h" after other words is no request for help; then the display is missing.
        child_process p({BIN_DIR + "/gridshow", "-nx", "5", "-ny", "5", "-h"}, no_display, dir.path,
                        false);
        EXPECT_EQ(p.wait(), 1);
        EXPECT_EQ(p.err(), "gridshow (version 3.0)\ngridshow: cannot open display \":65000\"\n");
    }
    {
        child_process p({BIN_DIR + "/gridshow", "-nx", "oops", "-ny", "5"}, no_display, dir.path,
                        false);
        EXPECT_EQ(p.wait(), 255);
        EXPECT_EQ(
            p.err(),
            "gridshow (version 3.0)\nbad argument oops\n"
            "Error: -nx and -ny must be positive (got 0 and 5); run 'gridshow -h' for help.\n");
    }
}

}  // namespace
