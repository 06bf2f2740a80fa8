// Tests of gridshow's logic that needs no X server: the command line, the layout
// rules, colour levels, the built-in maps, the colormap file format, the line and
// command parsers, arrow heads and segment clipping.
#include "display/gshow_args.h"
#include "display/gshow_lines.h"
#include "display/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs parse_argv on the words after the program name, from fresh records.
void parse_words(std::vector<std::string> words)
{
    init_records();
    std::vector<char*> argv{const_cast<char*>("gridshow")};
    // The loop takes references into this function's own copy, so argv points at writable,
    // terminated text that dies on return. Callers read geomstr, graphics.title and
    // graphics.cmap_name afterwards, so these must hold copies and not pointers into argv.
    for (std::string& w : words)
        argv.push_back(&w[0]);
    // There is no null pointer after the last word, unlike the argv of main, so argc is the one
    // limit the parser may rely on.
    parse_argv(static_cast<int>(argv.size()), argv.data());
}

// The same, returning what parse_argv wrote to standard error.
std::string parse(std::vector<std::string> words)
{
    // gtest allows one stderr capture at a time, so a test must not call this while its own
    // capture is open. The parsed settings stay in the global records for the caller to inspect.
    testing::internal::CaptureStderr();
    parse_words(words);
    return testing::internal::GetCapturedStderr();
}

TEST(GshowOptions, LaterWordsWinAndArgumentsAreConsumed)
{
    EXPECT_EQ(parse({"-a", "-b"}), "");
    // Both words write the same field, so the last one decides; the reversed order below must give
    // the opposite mode.
    EXPECT_EQ(graphics.draw_mode, DRAW_BONDS);
    parse({"-b", "-a"});
    EXPECT_EQ(graphics.draw_mode, DRAW_ARROWS);
    parse({"-matrix", "-buffer"});
    EXPECT_EQ(dynamics.update_mode, BUFFERED);

    EXPECT_EQ(parse({"-z", "2", "5"}), "");
    EXPECT_EQ(zscale.zmin, 2);
    EXPECT_EQ(zscale.zmax, 5);
    // The range is derived from the two arguments: 5 - 2 = 3. z_fixed records that the scale was
    // given on the command line.
    EXPECT_EQ(zscale.range, 3);
    EXPECT_EQ(set.z_fixed, 1);

    // "-printcolor" takes no argument: the number after it is an ignored word.
    EXPECT_EQ(parse({"-printcolor", "3", "-nx", "7"}), "");
    // The value stays 1 and not 3, and the 7 still reaches lattice.nx, which shows that the stray
    // 3 neither became an argument nor stopped the parse.
    EXPECT_EQ(graphics.print_color, 1);
    EXPECT_EQ(lattice.nx, 7);

    // Whole words only; unknown words are ignored silently, and so is a late "-h".
    EXPECT_EQ(parse({"-nxx", "5", "-h", "-aa", "-ny", "4"}), "");
    // The set record holds "was given" flags, separate from the values. A prefix match on "-nxx"
    // would turn this flag on, and one on "-aa" would change the draw mode below.
    EXPECT_EQ(set.nx, 0);
    EXPECT_EQ(graphics.draw_mode, DRAW_SITES);
    EXPECT_EQ(lattice.ny, 4);
}

TEST(GshowOptions, EveryOptionSetsItsField)
{
    // The meaning of a word depends on its place: the first "-1" is an option that sets
    // lattice.offset, while the "-1" after "-textcolor" and the "-4" after "-initpause" are
    // consumed as arguments although they start with a dash.
    EXPECT_EQ(
        parse({"-nx",   "12",         "-ny",       "34",        "-1",     "-bin",      "-grid",
               "-gray", "-norange",   "-nofrills", "-vert",     "-pix",   "3",         "-initpause",
               "-4",    "-textcolor", "-1",        "-defcolor", "9",      "-geometry", "+10+20",
               "-cmap", "my.map",     "-title",    "hello",     "-matrix"}),
        "");
    EXPECT_EQ(lattice.nx, 12);
    EXPECT_EQ(lattice.ny, 34);
    EXPECT_EQ(set.nx + set.ny, 2);
    EXPECT_EQ(lattice.offset, 1);
    EXPECT_EQ(input, 1);
    EXPECT_EQ(graphics.grid, 1);
    EXPECT_EQ(graphics.gray, 1);
    EXPECT_EQ(graphics.show_range, 0);
    EXPECT_EQ(dynamics.frills, 0);
    EXPECT_EQ(map.vertical, 1);
    EXPECT_EQ(graphics.pixels_per_site, 3);
    EXPECT_EQ(set.pixels_per_site, 1);
    EXPECT_EQ(dynamics.initial_pause, -4);
    EXPECT_EQ(graphics.text_color, -1);
    EXPECT_EQ(set.text_color, 1);
    EXPECT_EQ(graphics.default_color, 9);
    EXPECT_EQ(set.default_color, 1);
    EXPECT_STREQ(geomstr, "+10+20");
    EXPECT_STREQ(graphics.cmap_name, "my.map");
    EXPECT_EQ(set.cmap, 1);
    EXPECT_STREQ(graphics.title, "hello");
    EXPECT_EQ(dynamics.update_mode, MATRIX);
}

TEST(GshowOptions, BadAndMissingArguments)
{
    // Unreadable: reported, the option still counts as given, the field keeps its value.
    EXPECT_EQ(parse({"-nx", "abc", "-ny", "5"}), "bad argument abc\n");
    // The flag is on while the value is still 0. That is why check_settings, in the death test
    // below, answers "-nx x" with "must be positive" and not with "not set".
    EXPECT_EQ(set.nx, 1);
    EXPECT_EQ(lattice.nx, 0);
    // 99999999999 is above 2147483647, the largest 32-bit int, and must be reported as unreadable
    // instead of wrapping to some other size.
    EXPECT_EQ(parse({"-pix", "99999999999"}), "bad argument 99999999999\n");
    EXPECT_EQ(graphics.pixels_per_site, 0);
    EXPECT_EQ(parse({"-z", "1", "x"}), "bad argument x\n");
    // The two arguments are read separately: zmin takes the 1, while the bad second word leaves
    // zmax at its starting value of 1. The range is then 1 - 1 = 0, a case that color_level has to
    // accept.
    EXPECT_EQ(zscale.zmin, 1);
    EXPECT_EQ(zscale.zmax, 1);
    EXPECT_EQ(zscale.range, 0);
    // Missing at the end of the line: reported with the option and ignored.
    EXPECT_EQ(parse({"-nx", "3", "-defcolor"}), "bad argument -defcolor\n");
    EXPECT_EQ(set.default_color, 0);
    // "-z" needs two words and has one left, so it is dropped without consuming "-a". The parser
    // goes on with "-a" as an option, hence DRAW_ARROWS below.
    EXPECT_EQ(parse({"-z", "-a"}), "bad argument -z\n");
    EXPECT_EQ(set.z_fixed, 0);
    EXPECT_EQ(graphics.draw_mode, DRAW_ARROWS);
    EXPECT_EQ(parse({"-ny"}), "bad argument -ny\n");
    EXPECT_EQ(set.ny, 0);
}

TEST(GshowOptions, LongArgumentsAreTruncatedToTheirFields)
{
    std::string long_name(100, 'm'), long_geometry(300, '1'), long_title(200, 't');
    // The title has two limits, its first blank and 127 characters. Here the 200 letters reach the
    // length limit first; in "two words" the blank comes first, even though the shell would have
    // passed both words as one argument.
    parse({"-cmap", long_name, "-geometry", long_geometry, "-title", long_title + " second"});
    EXPECT_EQ(std::string(graphics.cmap_name), long_name.substr(0, 63));
    EXPECT_EQ(std::string(geomstr), long_geometry.substr(0, 127));
    EXPECT_EQ(std::string(graphics.title), long_title.substr(0, 127));
    parse({"-title", "two words"});
    EXPECT_STREQ(graphics.title, "two");
}

TEST(GshowOptionsDeathTest, SizesThatCannotMakeAWindowAreRefused)
{
    struct Case {
        std::vector<std::string> words;
        // EXPECT_EXIT searches the child's standard error for this text as a regular expression. A
        // fragment is therefore enough, and the "bad argument x" line printed earlier by the
        // parser does not disturb the match.
        const char* message;
    } cases[] = {
        {{}, "Error: -nx and -ny not set; run 'gridshow -h' for help.\n"},
        {{"-nx", "5"}, "Error: -nx and -ny not set; run 'gridshow -h' for help.\n"},
        {{"-nx", "0", "-ny", "5"}, "Error: -nx and -ny must be positive"},
        {{"-nx", "x", "-ny", "5"}, "Error: -nx and -ny must be positive"},
        {{"-nx", "5", "-ny", "-2"}, "Error: -nx and -ny must be positive"},
        {{"-nx", "5", "-ny", "5", "-pix", "0"}, "Error: -pix must be positive"},
        {{"-nx", "40000", "-ny", "5"}, "needs a window wider or taller than 32767 pixels"},
        {{"-nx", "1000", "-ny", "10", "-pix", "40"}, "needs a window wider or taller"},
        // Two 4 GB images (lattice and backing store) that the server would keep.
        {{"-nx", "32000", "-ny", "32000", "-pix", "1"},
         "Error: a 32000 x 32000 lattice at 1 pixels per site needs 7856 MB of off-screen images, "
         "more than 256 MB.\n"},
        {{"-nx", "2000", "-ny", "2000", "-pix", "4"}, "more than 256 MB"},
    };
    // The pixel limit counts sites times scale: 1000 * 40 = 40000 is over 32767. The 32000 x 32000
    // window is 32080 x 32216 with its margins and passes that limit, so the memory rule must
    // refuse it. At 2000 x 2000 and 4 pixels, one 8000 x 8000 image takes 256,000,000 bytes, about
    // 244 MB, and it is the second image that breaks the 256 MB limit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The statement runs in a child process, so the exit does not end the test program and the
        // records it changes are lost with the child. Parsing must happen inside the statement for
        // check_settings to see the words.
        EXPECT_EXIT(
            {
                parse_words(c.words);
                check_settings();
            },
            testing::ExitedWithCode(255), c.message);
    }
}

TEST(GshowLayout, WindowSizesFollowTheLayoutRules)
{
    // A pix of 0 lets the layout choose the scale. First row: 100 sites at 4 pixels make 400, plus
    // 40 on each side gives a width of 480. Downwards, the lattice ends at 440, the bar starts 48
    // lower at 488 and ends at 508, the text starts at 556 and ends at 596, and 20 more give 616.
    // With vertical set, the bar stands to the right of the lattice instead of under it.
    struct Case {
        int nx, ny, pix, vertical;
        rect top, lattice, bar, text;
        int pixels_per_site;
    } cases[] = {
        {100,
         100,
         0,
         0,
         {0, 0, 480, 616},
         {40, 40, 400, 400},
         {40, 488, 400, 20},
         {40, 556, 400, 40},
         4},
        {100,
         100,
         0,
         1,
         {0, 0, 548, 548},
         {40, 40, 400, 400},
         {488, 40, 20, 400},
         {40, 488, 460, 40},
         4},
        {10,
         10,
         0,
         0,
         {0, 0, 400, 536},
         {40, 40, 320, 320},
         {40, 408, 320, 20},
         {40, 476, 320, 40},
         32},
        {600,
         10,
         0,
         0,
         {0, 0, 680, 226},
         {40, 40, 600, 10},
         {40, 98, 600, 20},
         {40, 166, 600, 40},
         1},
        {5, 5, 1, 0, {0, 0, 85, 185}, {40, 40, 5, 5}, {40, 93, 5, 8}, {40, 149, 5, 16}, 1},
        {3, 30, 1, 1, {0, 0, 151, 178}, {40, 40, 3, 30}, {91, 40, 20, 30}, {40, 118, 63, 40}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.nx << "x" << c.ny << " pix " << c.pix << " vert " << c.vertical);
        window_layout l = compute_layout(c.nx, c.ny, c.pix, c.vertical);
        EXPECT_EQ(l.pixels_per_site, c.pixels_per_site);
        // The pairs come in the order top, lattice, bar, text. A failure message names the table
        // row through the trace, but not which of the four rectangles was wrong.
        for (auto pair : {std::make_pair(l.top, c.top), std::make_pair(l.lattice, c.lattice),
                          std::make_pair(l.bar, c.bar), std::make_pair(l.text, c.text)}) {
            EXPECT_EQ(pair.first.x, pair.second.x);
            EXPECT_EQ(pair.first.y, pair.second.y);
            EXPECT_EQ(pair.first.width, pair.second.width);
            EXPECT_EQ(pair.first.height, pair.second.height);
        }
    }
    // Pixels per site by the larger side, at each step of the rule.
    const int sides[][2] = {{16, 32}, {17, 16}, {32, 16}, {33, 8},  {64, 8},
                            {65, 4},  {256, 4}, {257, 2}, {512, 2}, {513, 1}};
    // The table holds values on both sides of each step: 16 still gets 32 pixels and 17 gets 16.
    // Each side is tried as width and as height, with 1 for the other, so a rule that looked at
    // one dimension alone would fail.
    for (const auto& s : sides) {
        EXPECT_EQ(compute_layout(s[0], 1, 0, 0).pixels_per_site, s[1]) << s[0];
        EXPECT_EQ(compute_layout(1, s[0], 0, 0).pixels_per_site, s[1]) << s[0];
    }
    // The large arrow head needs both sides to be at least 30. In these four calls the larger side
    // is 30, so the scale is 16 pixels per site throughout and cannot be what makes the head
    // smaller.
    EXPECT_EQ(compute_layout(30, 30, 0, 0).head_length, 0.5);
    EXPECT_EQ(compute_layout(30, 30, 0, 0).head_width, 0.45);
    EXPECT_EQ(compute_layout(29, 30, 0, 0).head_length, 0.3);
    EXPECT_EQ(compute_layout(30, 29, 0, 0).head_width, 0.25);
    // Off-screen memory of the first layout above: its four rectangles at 4 bytes a pixel.
    EXPECT_EQ(offscreen_bytes(compute_layout(100, 100, 0, 0)),
              4LL * (480 * 616 + 400 * 400 + 400 * 20 + 400 * 40));
}

TEST(GshowColors, LevelsOfValues)
{
    // The level is (z - zmin) / range * levels, cut to a whole number and held within 0 to levels
    // - 1. For 3.5 on a scale from 1 with range 5: 2.5 / 5 * 128 = 64. For z = 1 on [0, 1] the
    // product is 128, one past the end, so it becomes 127. A zero range, NaN and an infinite
    // quotient give level 0, so infinity does not land on the top level.
    struct Case {
        double z, zmin, range;
        int levels, level;
    } cases[] = {
        {0.5, 0, 1, 128, 64},     {1, 0, 1, 128, 127},
        {-3, 0, 1, 128, 0},       {7, 0, 1, 128, 127},
        {0.999, 0, 1, 128, 127},  {0, 0, 1, 128, 0},
        {0.25, 0, 1, 4, 1},       {3.5, 1, 5, 128, 64},
        {2, 2, 0, 128, 0},        {NAN, 0, 1, 128, 0},
        {INFINITY, 0, 1, 128, 0}, {5, 0, 1e-320, 16, 0},  // quotient overflows to infinity
    };
    // Converting NaN or infinity to int is undefined in C++, so color_level has to sort these
    // cases out before its cast.
    for (const Case& c : cases)
        EXPECT_EQ(color_level(c.z, c.zmin, c.range, c.levels), c.level) << c.z << " " << c.range;
}

TEST(GshowColors, BuiltInMaps)
{
    // Colours run from blue through near-white to red in steps of 4. Up to level 63, red and green
    // are 4 * k: 32 gives 128, hex 80. From 64 on, green and blue are 4 * (127 - k): 64 gives 252,
    // hex fc, and 127 gives 0.
    EXPECT_STREQ(blue_to_red(0), "#0000ff");
    EXPECT_STREQ(blue_to_red(1), "#0404ff");
    EXPECT_STREQ(blue_to_red(32), "#8080ff");
    EXPECT_STREQ(blue_to_red(63), "#fcfcff");
    EXPECT_STREQ(blue_to_red(64), "#fffcfc");
    EXPECT_STREQ(blue_to_red(126), "#ff0404");
    EXPECT_STREQ(blue_to_red(127), "#ff0000");
    // The set stores copies of the text and drops repeats, so a size of 128 means that no two
    // levels share a colour.
    std::set<std::string> names;
    for (int k = 0; k < BLUE_TO_RED_LEVELS; k++)
        names.insert(blue_to_red(k));
    EXPECT_EQ(names.size(), 128u);

    // Pattern k has 15 - k pixels set in the low nibbles, the high nibbles are set, and
    // each pattern clears one more pixel of the one before.
    for (int k = 0; k < GRAY_LEVELS; k++) {
        int bits = 0;
        for (int row = 0; row < 4; row++) {
            EXPECT_EQ(four_by_four_dither[k][row] & 0xf0, 0xf0);
            for (int b = 0; b < 4; b++)
                bits += (four_by_four_dither[k][row] >> b) & 1;
            // Pattern 0 has no predecessor. For the others, a bit set here but clear in the
            // pattern before would survive the mask; together with the bit count, this means
            // exactly one pixel goes out per step.
            if (k > 0) {
                EXPECT_EQ(four_by_four_dither[k][row] & ~four_by_four_dither[k - 1][row], 0) << k;
            }
        }
        EXPECT_EQ(bits, 15 - k) << k;
    }
}

// Reads a colormap file from text.
int read_map(const std::string& text, colormap_file* c, const char** why)
{
    // fmemopen takes a non-const buffer and reads it in place, so the copy must outlive the
    // stream. The stream is closed before the copy goes out of scope.
    std::string copy = text;
    FILE* f = fmemopen(&copy[0], copy.size(), "r");
    int ok = read_colormap_file(f, c, why);
    std::fclose(f);
    return ok;
}

TEST(GshowColormapFile, ReadsTheFormatAndRefusesWhatDoesNotFollowIt)
{
    colormap_file c;
    const char* why = nullptr;
    ASSERT_EQ(read_map("background color: black\nborder color: #777777\nnumber of levels: 4\n"
                       "red\ngreen\n#0000ff\nrgb:ff/ff/00\n",
                       &c, &why),
              1);
    EXPECT_STREQ(c.background, "black");
    EXPECT_STREQ(c.border, "#777777");
    // This is an ASSERT because the checks below index c.names, which would be out of range with
    // fewer levels.
    ASSERT_EQ(c.levels, 4);
    EXPECT_STREQ(c.names[0], "red");
    EXPECT_STREQ(c.names[3], "rgb:ff/ff/00");
    // The level names belong to the struct until this call, and the next read fills the same
    // struct.
    free_colormap_file(&c);
    // Blanks and newlines between items are free.
    ASSERT_EQ(read_map("  background   color:\n white border color:red\nnumber of levels:\n1 blue",
                       &c, &why),
              1);
    EXPECT_STREQ(c.background, "white");
    EXPECT_STREQ(c.names[0], "blue");
    free_colormap_file(&c);

    // Names of 64 characters are refused, both as a background and as a level, whereas an overlong
    // "-cmap" argument is silently cut to 63.
    const std::string name64(64, 'a');
    const char* bad[] = {
        "",
        "background colour: black\nborder color: red\nnumber of levels: 1\nblue\n",
        "background color: black\nborder: red\nnumber of levels: 1\nblue\n",
        "background color: black\nborder color: red\nnumber of levels: 0\n",
        "background color: black\nborder color: red\nnumber of levels: -3\nblue\n",
        "background color: black\nborder color: red\nnumber of levels: 2x\nblue\nred\n",
        "background color: black\nborder color: red\nnumber of levels: 3\nblue\nred\n",
        "background color: black\nborder color: red\nnumber of levels: 2000000000\nblue\n",
        "background color:\n",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // Without this reset, the message of the previous case would satisfy the check that a
        // reason was given.
        why = nullptr;
        EXPECT_EQ(read_map(text, &c, &why), 0);
        EXPECT_NE(why, nullptr);
        // A refused file leaves names null, even when some names were read before the error, as
        // with 3 levels announced and 2 present. The caller then has nothing to free.
        EXPECT_EQ(c.names, nullptr);
    }
    EXPECT_EQ(
        read_map("background color: " + name64 + "\nborder color: red\nnumber of levels: 1\nb\n",
                 &c, &why),
        0);
    EXPECT_EQ(read_map("background color: black\nborder color: red\nnumber of levels: 1\n" + name64,
                       &c, &why),
              0);
}

TEST(GshowColormapFile, TheConsoleMapSeparatesNeighbouringLevels)
{
    // RFIM_SOURCE_DIR must be defined by the build as a string literal, since it is joined to the
    // path at compile time.
    FILE* f = std::fopen(RFIM_SOURCE_DIR "/display/GScolors_long.map", "r");
    ASSERT_NE(f, nullptr);
    colormap_file c;
    const char* why = nullptr;
    ASSERT_EQ(read_colormap_file(f, &c, &why), 1) << why;
    std::fclose(f);
    // The console shows avalanche k as k/216 on [0, 1]: more levels than that keeps
    // consecutive avalanches on different levels.
    ASSERT_GT(c.levels, 216);
    // This map has to spell its colours as "#rrggbb"; a name such as "red", which the format
    // itself accepts, would fail here. EXPECT is used because gtest's ASSERT macros cannot appear
    // in a function that returns a value.
    auto rgb = [&](int k) {
        unsigned r, g, b;
        EXPECT_EQ(std::sscanf(c.names[k], "#%2x%2x%2x", &r, &g, &b), 3) << c.names[k];
        return std::vector<int>{int(r), int(g), int(b)};
    };
    // Straight-line distance in RGB, from 0 to about 441.7 between black and white.
    auto distance = [](std::vector<int> a, std::vector<int> b) {
        return std::sqrt(double((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                (a[2] - b[2]) * (a[2] - b[2])));
    };
    for (int k = 0; k < c.levels; k++) {
        std::vector<int> here = rgb(k);
        // The comparison is with black, whatever background the file names. A dark gray like
        // #404040 is 64 * sqrt(3), about 111, from black and would fail; pure blue at 255 passes.
        EXPECT_GT(distance(here, {0, 0, 0}), 120)
            << "level " << k << " is too close to the background";
        // Each level is compared with the next two, since a jump of one avalanche can skip a
        // level. The bound on k + step ends the check at the last level, without wrapping round to
        // the first.
        for (int step = 1; step <= 2 && k + step < c.levels; step++)
            EXPECT_GT(distance(here, rgb(k + step)), 100) << "levels " << k << " and " << k + step;
    }
    // Avalanches k and k + 1, written "%f" as k/216, land on different levels.
    for (int k = 0; k + 1 < 216; k++) {
        char a[32], b[32];
        std::snprintf(a, sizeof a, "%f", k / 216.0);
        std::snprintf(b, sizeof b, "%f", (k + 1) / 216.0);
        EXPECT_NE(color_level(std::atof(a), 0, 1, c.levels),
                  color_level(std::atof(b), 0, 1, c.levels))
            << k;
    }
    free_colormap_file(&c);
}

// Sends one line through the line reader and field splitter.
int fields_of(const std::string& text)
{
    std::string copy = text + "\n";
    FILE* f = fmemopen(&copy[0], copy.size(), "r");
    read_line(f);
    std::fclose(f);
    // The results stay in the globals line and inp, where the callers look at them; at most five
    // fields are stored.
    return split_fields(line, 5);
}

TEST(GshowLines, LinesAndFieldsAreTruncatedAndFieldsPersist)
{
    init_records();
    std::string long_line = std::string(200, 'x') + "\nnext\n";
    FILE* f = fmemopen(&long_line[0], long_line.size(), "r");
    // The return value is the length kept. The other 73 characters of the long line must be
    // discarded, or the next read would return them instead of "next". The end of input gives -1,
    // which keeps it distinct from an empty line.
    EXPECT_EQ(read_line(f), 127);
    EXPECT_EQ(std::string(line), std::string(127, 'x'));
    EXPECT_EQ(read_line(f), 4);
    EXPECT_STREQ(line, "next");
    EXPECT_EQ(read_line(f), -1);
    std::fclose(f);

    EXPECT_EQ(fields_of("1 2 3 4 5 6 7"), 5);
    EXPECT_STREQ(inp[4], "5");
    EXPECT_STREQ(inp[5], "");  // words after the fifth are not stored
    EXPECT_EQ(fields_of("  9\t8"), 2);
    EXPECT_STREQ(inp[0], "9");
    EXPECT_STREQ(inp[1], "8");
    EXPECT_STREQ(inp[2], "3");  // kept from the line before
    // A word longer than 31 characters is cut, and its tail must not spill into the next field:
    // inp[1] is still the "1".
    EXPECT_EQ(fields_of(std::string(50, '7') + " 1"), 2);
    EXPECT_EQ(std::string(inp[0]), std::string(31, '7'));
    EXPECT_STREQ(inp[1], "1");

    // Both readers take the longest leading number and ignore the rest, giving 0 if there is none.
    // Integers that are too large stop at plus or minus 2147483647, so the lower limit is one
    // above the smallest int.
    EXPECT_EQ(int_field("  -12abc"), -12);
    EXPECT_EQ(int_field("x"), 0);
    EXPECT_EQ(int_field("99999999999999"), 2147483647);
    EXPECT_EQ(int_field("-99999999999999"), -2147483647);
    EXPECT_EQ(real_field("2.5e1z"), 25);
    EXPECT_EQ(real_field(""), 0);
}

TEST(GshowLines, DataLinesInEachDrawMode)
{
    // The offset is subtracted from the coordinates as typed: with offset 1, "1 1" is site 0, 0
    // and "0 0" is -1, -1. Such a line still counts as a plot here; in_bounds is what rejects it.
    // "erase" stands in the third word for sites and arrows, but in the fourth for bonds. Length
    // and colour fall back to 1 when left out.
    struct Case {
        int draw_mode, offset;
        const char* text;
        line_action action;
        int i, j;
        double value, length;
        int color;
    } cases[] = {
        {DRAW_SITES, 0, "3 4 0.5", LINE_PLOT, 3, 4, 0.5, 1, 1},
        {DRAW_SITES, 0, "3 4 erase", LINE_ERASE, 3, 4, 0, 1, 1},
        {DRAW_SITES, 1, "1 1 0.5", LINE_PLOT, 0, 0, 0.5, 1, 1},
        {DRAW_SITES, 1, "0 0 0.5", LINE_PLOT, -1, -1, 0.5, 1, 1},
        {DRAW_ARROWS, 0, "2 3 0.25", LINE_PLOT, 2, 3, 0.25, 1, 1},
        {DRAW_ARROWS, 0, "2 3 0.5 0.5", LINE_PLOT, 2, 3, 0.5, 0.5, 1},
        {DRAW_ARROWS, 0, "2 3 0.5 0.5 7", LINE_PLOT, 2, 3, 0.5, 0.5, 7},
        {DRAW_ARROWS, 0, "2 3 erase", LINE_ERASE, 2, 3, 0, 1, 1},
        {DRAW_ARROWS, 0, "2 3", LINE_IGNORED, 2, 3, 0, 1, 1},
        {DRAW_BONDS, 0, "2 3 0.25", LINE_PLOT, 2, 3, 0.25, 1, 1},
        {DRAW_BONDS, 0, "2 3 0.25 2.7", LINE_PLOT, 2, 3, 0.25, 2, 1},  // whole sites only
        {DRAW_BONDS, 0, "2 3 0.25 2.7 -1", LINE_PLOT, 2, 3, 0.25, 2.7, -1},
        {DRAW_BONDS, 0, "2 3 0.25 erase", LINE_ERASE, 2, 3, 0.25, 1, 1},
        {DRAW_BONDS, 0, "4 5", LINE_IGNORED, 4, 5, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Fields persist between lines, so without this reset "4 5" would pick up the 0.25 of the
        // row before it and be plotted. The draw mode and offset are set afterwards because the
        // reset would overwrite them.
        init_records();
        graphics.draw_mode = c.draw_mode;
        lattice.offset = c.offset;
        data_line d = interpret_data_line(fields_of(c.text));
        EXPECT_EQ(d.action, c.action);
        EXPECT_EQ(d.i, c.i);
        EXPECT_EQ(d.j, c.j);
        // For sites and arrows the third word is "erase" itself, so there is no value to compare.
        // A bond erase still carries its value in that place.
        if (d.action != LINE_ERASE || c.draw_mode == DRAW_BONDS) {
            EXPECT_EQ(d.value, c.value);
        }
        if (c.draw_mode != DRAW_SITES && d.action == LINE_PLOT) {
            EXPECT_EQ(d.length, c.length);
            EXPECT_EQ(d.color, c.color);
        }
    }
}

TEST(GshowLines, ShortLinesReuseEarlierFieldsButNeverAnErase)
{
    init_records();
    // Sites: the third field persists, including an erase.
    EXPECT_EQ(interpret_data_line(fields_of("1 2 0.75")).action, LINE_PLOT);
    data_line d = interpret_data_line(fields_of("5 6"));
    EXPECT_EQ(d.action, LINE_PLOT);
    EXPECT_EQ(d.value, 0.75);
    // Arrows and bonds empty the field that held "erase".
    graphics.draw_mode = DRAW_ARROWS;
    EXPECT_EQ(interpret_data_line(fields_of("1 1 erase")).action, LINE_ERASE);
    // The previous line's "erase" was emptied out of the third field, so this short line finds
    // nothing there and is ignored. Had the word stayed, "1 1" would erase a second time.
    EXPECT_EQ(interpret_data_line(fields_of("1 1")).action, LINE_IGNORED);
    graphics.draw_mode = DRAW_BONDS;
    EXPECT_EQ(interpret_data_line(fields_of("1 1 0.5 erase")).action, LINE_ERASE);
    d = interpret_data_line(fields_of("1 1 0.5"));
    EXPECT_EQ(d.action, LINE_PLOT);
    // With the fourth field emptied as well, the bond length falls back to the top of the z scale,
    // not to a fixed constant.
    EXPECT_EQ(d.length, zscale.zmax);
}

TEST(GshowLines, CommandWords)
{
    // The text passed in is what follows the "#". Commands match as whole, lower-case words with
    // blanks allowed in front, so "drawing" and "Z" are no commands.
    init_records();
    struct Case {
        const char* rest;
        command_word word;
    } cases[] = {
        {"draw", CMD_DRAW},     {"nobuffer", CMD_NOBUFFER}, {"buffer", CMD_BUFFER},
        {"matrix", CMD_MATRIX}, {"print", CMD_PRINT},       {" z 0 1", CMD_Z},
        {"erase", CMD_ERASE},   {"pause 3", CMD_PAUSE},     {"quit", CMD_QUIT},
        {"zoom", CMD_NONE},     {"drawing", CMD_NONE},      {"", CMD_NONE},
        {"   ", CMD_NONE},      {"Z 0 1", CMD_NONE},
    };
    for (const Case& c : cases) {
        const char* text = nullptr;
        EXPECT_EQ(parse_command(c.rest, &text), c.word) << "#" << c.rest;
    }
    const char* text = nullptr;
    // Parsing also splits the line into inp, with the command word in inp[0] and its arguments
    // from inp[1] on.
    parse_command(" z -2 5e-1", &text);
    EXPECT_STREQ(inp[1], "-2");
    EXPECT_STREQ(inp[2], "5e-1");

    // "#s...": six characters after the "s" are dropped, never past the line's end.
    struct Text {
        const char* rest;
        const char* shown;
    } texts[] = {
        {"string hello world", "hello world"},
        {"string ", ""},
        {"s", ""},
        {"sab", ""},
        {"string", ""},
        {"sxxxxxxshort", "short"},
    };
    // A leading "s" is enough to make a string command, whatever follows. In "string hello world"
    // the six dropped characters are "tring ", which leaves "hello world". "sab" has just two
    // characters after the "s", so the skip must stop at the terminator and give an empty text.
    for (const Text& t : texts) {
        EXPECT_EQ(parse_command(t.rest, &text), CMD_STRING) << t.rest;
        EXPECT_STREQ(text, t.shown) << t.rest;
    }
}

TEST(GshowLines, BoundsAndThePrintCommand)
{
    init_records();
    lattice.nx = 4;
    lattice.ny = 3;
    testing::internal::CaptureStderr();
    EXPECT_EQ(in_bounds(0, 0), 1);
    EXPECT_EQ(in_bounds(3, 2), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // in_bounds takes coordinates counted from 0, so the offset does not change which sites are
    // valid. It is added back for the message, so that the user sees the numbers as typed: 4, 0 is
    // reported as 5 1.
    lattice.offset = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(in_bounds(-1, -1), 0);
    EXPECT_EQ(in_bounds(4, 0), 0);
    EXPECT_EQ(in_bounds(0, 3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\ngridshow: 0 0 is outside lattice.\n\ngridshow: 5 1 is outside lattice.\n"
              "\ngridshow: 1 4 is outside lattice.\n");

    char command[TEXT_SIZE];
    // The first argument numbers the output file, and print_color chooses between the gray and
    // colour options. The buffer's size is passed so that the text can be kept within it.
    print_command(2, command, sizeof command);
    EXPECT_STREQ(command, "gridprint -nx 4 -ny 3 -gray 0.1 0.9 > gshow.2.ps\n");
    graphics.print_color = 1;
    print_command(11, command, sizeof command);
    EXPECT_STREQ(command, "gridprint -nx 4 -ny 3 -color > gshow.11.ps\n");
}

TEST(GshowGeometry, ArrowHeadsAndClipping)
{
    double head[3][2];
    arrow_head(0, 0.5, 1, 0.5, 0.5, 0.45, head);  // pointing right, unit length
    EXPECT_DOUBLE_EQ(head[0][0], 1);
    EXPECT_DOUBLE_EQ(head[0][1], 0.5);
    // Back half the length from the tip, 2 * 0.5 * 0.45 = 0.45 wide, symmetric.
    EXPECT_DOUBLE_EQ(head[1][0], 0.5);
    EXPECT_DOUBLE_EQ(head[2][0], 0.5);
    // The absolute difference leaves open which of the two rear corners comes first. The sum of
    // 1.0 places them evenly about the shaft at y = 0.5.
    EXPECT_DOUBLE_EQ(std::fabs(head[1][1] - head[2][1]), 0.45);
    EXPECT_DOUBLE_EQ(head[1][1] + head[2][1], 1.0);

    double x1 = 1, y1 = 1, x2 = 5, y2 = 3;
    EXPECT_EQ(clip_segment(&x1, &y1, &x2, &y2, 0, 0, 10, 10), 1);
    EXPECT_EQ(x2, 5);  // inside: unchanged
    // From 5, 5 the right side at 12 and the lower side at -2 are both 7 away, so a 45 degree line
    // leaves exactly through the corner 12, -2. The start lies inside and has to stay put.
    x1 = 5, y1 = 5, x2 = 5 + 1e12, y2 = 5 - 1e12;
    EXPECT_EQ(clip_segment(&x1, &y1, &x2, &y2, -2, -2, 12, 12), 1);
    EXPECT_DOUBLE_EQ(x2, 12);  // leaves the box through the right side at 45 degrees
    EXPECT_DOUBLE_EQ(y2, -2);
    EXPECT_DOUBLE_EQ(x1, 5);
    x1 = 20, y1 = 20, x2 = 30, y2 = 40;
    EXPECT_EQ(clip_segment(&x1, &y1, &x2, &y2, 0, 0, 10, 10), 0);
    // Comparisons with NaN are false, so a clipper that merely looks for ends beyond the box would
    // let it through.
    x1 = NAN;
    EXPECT_EQ(clip_segment(&x1, &y1, &x2, &y2, 0, 0, 10, 10), 0);
    // A far end on either side of a point in the box.
    x1 = 3, y1 = 5, x2 = 3, y2 = 1e300;
    EXPECT_EQ(clip_segment(&x1, &y1, &x2, &y2, 0, 0, 10, 10), 1);
    EXPECT_EQ(y1, 5);
    EXPECT_EQ(y2, 10);
    // Here the far end comes first. Doubles near 1e300 are spaced vastly wider than the box, so
    // computing the crossing as y1 plus a fraction of the length could miss 0 by a huge amount.
    // The exact comparisons demand the box edge itself. The line is also vertical, so a division
    // by x2 - x1 would be a division by zero.
    x1 = 3, y1 = -1e300, x2 = 3, y2 = 5;
    EXPECT_EQ(clip_segment(&x1, &y1, &x2, &y2, 0, 0, 10, 10), 1);
    EXPECT_EQ(y1, 0);
    EXPECT_EQ(y2, 5);
}

}  // namespace
