// The gridshow command line: the option table, the help text and the checks that
// the lattice can be shown at all.
#include "display/gshow_args.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/Fatal.h"
#include "display/layout.h"

namespace {

// Turns the command line into values in the program-wide records and ends the program when those
// values cannot give a usable window. The defaults must already be in the records when parse_argv
// runs, because a word that cannot be read is reported on stderr and leaves the earlier value in
// place. parse_argv also notes in the set record which options were given, and check_settings
// relies on those notes to tell a missing size from a bad one. check_settings therefore runs after
// parsing, and before the lattice arrays are allocated and the display is opened.
const char* const HELP_TEXT[] = {
    "\ngridshow: real-time X-windows animation on two-dimensional lattices\n",
    "\nusage: gridshow -nx (no. of x points ) -ny (no. of y points) \n",
    "\t[-z zmin zmax][-1][-a][-b][-bin][-buffer][-cmap filename]\n",
    "\t[-defcolor number][-geometry string][-gray][-grid][-initpause]\n",
    "\t[-nobuffer][-nofrills][-norange][-pix pixels][-printcolor number]\n",
    "\t[-textcolor number][-vert]\n\n",
    "-nx (no. of x points) and -ny (no. of y points) MUST appear on command line\n\n",
    "Possible inputs (to standard input):\n\n",
    "i j z        (i,j integer coordinates, i on [0,NX-1], j on [0,NY-1]; z real)\n",
    "i j erase    (clear site i,j)\n",
    "#erase        (clear entire window)\n",
    "i j d        (in arrow or bond mode, d = clockwise direction / 2 Pi) \n",
    "i j d l      (l = length of arrow, scaled in z range)\n",
    "i j d l c    (color arrow/bond, with c an integer entry number in colormap)\n",
    "#z zmin zmax  (reset z range with minimum zmin and maximum zmax)\n",
    "#draw         (force drawing in -buffer update mode)\n",
    "#nobuffer     (toggle to unbuffered line-at-a-time update mode (default))\n",
    "#buffer       (toggle to -buffer input mode)\n",
    "#matrix       (toggle to -matrix input mode)\n",
    "#print        (send current state of lattice to gridprint for ps hardcopy)\n",
    "#string str   (write character string str to text window)\n",
    "\nAvailable options are:\n",
    "-z zmin zmax \t sets range of z values from zmin to zmax (default: [0.,1.])\n",
    "-1 \t\t for coordinates offset by 1 (x: [1,NX], y: [1,NY])\n",
    "-a \t\t draws arrows rather than filled sites\n",
    "-b \t\t draws bonds rather than filled sites\n",
    "-bin \t\t accepts binary data in matrix update mode\n",
    "-buffer \t sets update mode to be buffered\n",
    "-cmap filename \t reads colormap from specified file\n",
    "-defcolor number sets default arrow/bond color to specified entry in colormap\n",
    "-geometry str \t sets geometry information from str (size ignored)\n",
    "-gray \t\t uses gray bitmaps to shade (default on monochrome)\n",
    "-grid \t\t draws a grid of lines between sites\n",
    "-initpause nsec   pauses initial drawing for nsec seconds\n",
    "-matrix \t sets update mode to be matrix \n\t\t (matrix specified in standard ArrayKit "
    "format)\n",
    "-nobuffer \t sets update mode to be unbuffered (default mode)\n",
    "-nofrills \t runs quickly in -matrix mode with no command strings allowed\n",
    "-norange \t turns off text display of z range\n",
    "-pix pixels \t allocates specified number of pixels per site\n",
    "-printcolor \t specifies printed postscript is to be in color (default gray)\n",
    "-textcolor number draws text in specified colormap entry\n",
    "-vert \t\t lays out colormap vertically at right\n",
    "\n",
};

// "%d": optional blanks and sign, then decimal digits; trailing characters ignored.
// A value outside the int range cannot be read.
bool read_int_word(const char* word, int* out)
{
    char* end;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a range error.
    errno = 0;
    long v = std::strtol(word, &end, 10);
    // Both range tests are needed: where long is 64 bits, 3000000000 converts without ERANGE and
    // only the INT_MAX comparison rejects it; where long is 32 bits, only ERANGE does. "12abc"
    // gives 12, while "abc" leaves end at word and fails. On failure *out is untouched.
    if (end == word || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// "%lf": a floating-point prefix.
bool read_real_word(const char* word, double* out)
{
    char* end;
    double v = std::strtod(word, &end);
    // end still at word means no number was found; *out then keeps its old value, which parse_argv
    // counts on for the z limits.
    if (end == word)
        return false;
    *out = v;
    return true;
}

// Copies at most size - 1 characters.
void copy_word(char* dest, const char* src, std::size_t size)
{
    // src is passed as an argument, not as the format, so a % in a file name is copied literally.
    // snprintf terminates the copy even when it cuts it short, provided size is at least 1.
    std::snprintf(dest, size, "%s", src);
}

// "%s": the first whitespace-free word, at most size - 1 characters of it.
bool read_word(const char* word, char* dest, std::size_t size)
{
    // The cast matters because isspace is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    while (std::isspace(static_cast<unsigned char>(*word)))
        word++;
    std::size_t n = 0;
    while (word[n] && !std::isspace(static_cast<unsigned char>(word[n])))
        n++;
    // An empty or all-blank word fails here, before dest is written, so the caller's earlier text
    // survives.
    if (n == 0)
        return false;
    // Leaves room for the terminator that memcpy does not add; size must be at least 1, or the
    // unsigned subtraction would wrap.
    if (n > size - 1)
        n = size - 1;
    std::memcpy(dest, word, n);
    dest[n] = '\0';
    return true;
}

// Only reports; parsing carries on with the next word.
void bad_argument(const char* word) { std::fprintf(stderr, "bad argument %s\n", word); }

}  // namespace

void help()
{
    for (const char* text : HELP_TEXT)
        std::fputs(text, stderr);
    rfim::EndProgram(-1, stderr, nullptr);
}

void parse_argv(int argc, char** argv)
{
    // k is also advanced inside the body, by the ++k that fetches each operand, so an operand is
    // not looked at again as an option. A word that matches no option is skipped silently.
    for (int k = 1; k < argc; k++) {
        const char* w = argv[k];
        int left = argc - 1 - k;  // words after this one
        // An option whose argument words are missing at the end of the line is ignored.
        auto has_arguments = [&](int n) {
            // For "gridshow -nx 64 -z", argc is 4: at -nx left is 2, so 64 is taken; at -z left is
            // 0, so the option is dropped. Only the count is tested, so a following option word
            // would be consumed as the operand.
            if (left >= n)
                return true;
            bad_argument(w);
            return false;
        };
        auto int_option = [&](int* field, int* given) {
            if (!has_arguments(1))
                return;
            // Set before the number is read, so it records that the option appeared, not that its
            // value was valid.
            if (given)
                *given = 1;
            if (!read_int_word(argv[++k], field))
                bad_argument(argv[k]);
        };
        if (!std::strcmp(w, "-nx")) {
            int_option(&lattice.nx, &set.nx);
        } else if (!std::strcmp(w, "-ny")) {
            int_option(&lattice.ny, &set.ny);
        } else if (!std::strcmp(w, "-z")) {
            if (!has_arguments(2))
                continue;
            // Stops load_new_matrix from replacing these limits with the extremes of each frame.
            set.z_fixed = 1;
            if (!read_real_word(argv[++k], &zscale.zmin))
                bad_argument(argv[k]);
            if (!read_real_word(argv[++k], &zscale.zmax))
                bad_argument(argv[k]);
            // Computed after both limits are handled, so range stays zmax - zmin even if one word
            // was unreadable and its limit kept the old value.
            zscale.range = zscale.zmax - zscale.zmin;
        } else if (!std::strcmp(w, "-1")) {
            lattice.offset = 1;
        } else if (!std::strcmp(w, "-a")) {
            graphics.draw_mode = DRAW_ARROWS;
        } else if (!std::strcmp(w, "-b")) {
            graphics.draw_mode = DRAW_BONDS;
        } else if (!std::strcmp(w, "-bin")) {
            input = 1;
        } else if (!std::strcmp(w, "-buffer")) {
            dynamics.update_mode = BUFFERED;
        } else if (!std::strcmp(w, "-cmap")) {
            if (!has_arguments(1))
                continue;
            set.cmap = 1;
            // Only the name is kept here, cut to 63 characters; the file is not opened during
            // parsing.
            copy_word(graphics.cmap_name, argv[++k], sizeof graphics.cmap_name);
        } else if (!std::strcmp(w, "-defcolor")) {
            int_option(&graphics.default_color, &set.default_color);
        } else if (!std::strcmp(w, "-geometry")) {
            if (!has_arguments(1))
                continue;
            // Copied whole, blanks included, unlike -title, which keeps just the first word of its
            // operand.
            copy_word(geomstr, argv[++k], sizeof geomstr);
        } else if (!std::strcmp(w, "-gray")) {
            graphics.gray = 1;
        } else if (!std::strcmp(w, "-grid")) {
            graphics.grid = 1;
        } else if (!std::strcmp(w, "-initpause")) {
            // No given flag is needed: main sleeps only when the value is above zero.
            int_option(&dynamics.initial_pause, nullptr);
        } else if (!std::strcmp(w, "-matrix")) {
            // The update mode options share one field, so the last one on the line wins.
            dynamics.update_mode = MATRIX;
        } else if (!std::strcmp(w, "-nobuffer")) {
            dynamics.update_mode = UNBUFFERED;
        } else if (!std::strcmp(w, "-nofrills")) {
            // main tests frills before the update mode, so this overrides -buffer and -nobuffer
            // wherever they stand.
            dynamics.frills = 0;
        } else if (!std::strcmp(w, "-norange")) {
            graphics.show_range = 0;
        } else if (!std::strcmp(w, "-pix")) {
            int_option(&graphics.pixels_per_site, &set.pixels_per_site);
        } else if (!std::strcmp(w, "-printcolor")) {
            graphics.print_color = 1;
        } else if (!std::strcmp(w, "-textcolor")) {
            int_option(&graphics.text_color, &set.text_color);
        } else if (!std::strcmp(w, "-title")) {
            if (!has_arguments(1))
                continue;
            if (!read_word(argv[++k], graphics.title, sizeof graphics.title))
                bad_argument(argv[k]);
        } else if (!std::strcmp(w, "-vert")) {
            map.vertical = 1;
        }
    }
}

void check_settings()
{
    // Tests the given flags rather than the sizes, so that a forgotten option gets its own
    // message.
    if (!set.nx || !set.ny)
        rfim::EndProgram(-1, stderr, "Error: -nx and -ny not set; run 'gridshow -h' for help.\n");
    if (lattice.nx < 1 || lattice.ny < 1)
        rfim::EndProgram(
            -1, stderr,
            "Error: -nx and -ny must be positive (got %d and %d); run 'gridshow -h' for "
            "help.\n",
            lattice.nx, lattice.ny);
    // compute_layout takes 0 as a request for automatic sizing, so an explicit "-pix 0" has to be
    // stopped here or it would pass as that request.
    if (set.pixels_per_site && graphics.pixels_per_site < 1)
        rfim::EndProgram(-1, stderr, "Error: -pix must be positive (got %d).\n",
                         graphics.pixels_per_site);
    // Needs the positive sizes established above. The colour bar position is passed too, since it
    // is part of the layout being measured.
    window_layout l = compute_layout(
        lattice.nx, lattice.ny, set.pixels_per_site ? graphics.pixels_per_site : 0, map.vertical);
    if (l.top.width > MAX_WINDOW_SIDE || l.top.height > MAX_WINDOW_SIDE)
        rfim::EndProgram(
            -1, stderr,
            "Error: a %d x %d lattice at %d pixels per site needs a window wider or taller "
            "than %d pixels.\n",
            lattice.nx, lattice.ny, l.pixels_per_site, MAX_WINDOW_SIDE);
    // The side limit alone is not enough: one image of 32767 x 32767 pixels at 4 bytes each takes
    // about 4095 MB, against a limit of 256 MB. The shifts by 20 in the message turn bytes into
    // whole MB, rounding down.
    if (offscreen_bytes(l) > MAX_OFFSCREEN_BYTES)
        rfim::EndProgram(
            -1, stderr,
            "Error: a %d x %d lattice at %d pixels per site needs %lld MB of off-screen "
            "images, more than %lld MB.\n",
            lattice.nx, lattice.ny, l.pixels_per_site, offscreen_bytes(l) >> 20,
            MAX_OFFSCREEN_BYTES >> 20);
}
