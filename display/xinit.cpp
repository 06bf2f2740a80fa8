// gridshow's window, colour levels and stipples: everything done with the X server
// before the first input line is read.
#include "display/xinit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/Fatal.h"
#include "common/ProgramDirectory.h"
#include "display/gx2.h"
#include "display/layout.h"

namespace {

// Owns the allocated block. It has to be freed through this pointer, because map.pixels points one
// entry into the block and is not a valid argument for free.
unsigned long* pixel_table = nullptr;  // entry -1 first, so map.pixels = pixel_table + 1

// Needs map.levels set first. With 16 levels it allocates 17 zeroed entries, so map.pixels[-1] to
// map.pixels[15] are valid; initialize_map fills them later.
void make_pixel_table()
{
    std::free(pixel_table);
    pixel_table = static_cast<unsigned long*>(
        std::calloc(static_cast<std::size_t>(map.levels) + 1, sizeof(unsigned long)));
    if (!pixel_table)
        rfim::Fatal(1, "no memory for %d colour levels", map.levels);
    map.pixels = pixel_table + 1;
}

// Replaces the name table with empty names and sets map.levels, so it has to run before
// make_pixel_table and before loops over the levels.
void set_names(int levels)
{
    std::free(map.names);
    map.names = static_cast<char(*)[CMAP_NAME_SIZE]>(std::calloc(levels, CMAP_NAME_SIZE));
    if (!map.names)
        rfim::Fatal(1, "no memory for %d colour names", levels);
    map.levels = levels;
}

// Cuts a longer name to CMAP_NAME_SIZE - 1 characters and still terminates it.
void copy_name(char* dest, const char* src) { std::snprintf(dest, CMAP_NAME_SIZE, "%s", src); }

// Opens a colormap file without waiting on it: anything but a regular file (a
// FIFO that nobody writes, a device, a directory) is refused, *refusal saying why.
FILE* open_regular(const char* name, const char** refusal)
{
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // *refusal stays untouched here, which open_colormap takes as leave to try its next place.
    if (fd < 0)
        return nullptr;
    struct stat status;
    // Tests the open descriptor, not the name, so the file tested is the very one that will be
    // read.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *refusal = S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the stream owns the descriptor and fclose closes it; on failure it still belongs
    // to this function.
    FILE* f = fdopen(fd, "r");
    if (!f)
        close(fd);
    return f;
}

// A bare file name that does not open in the current directory is looked up in the
// data directory of the installed programs.
FILE* open_colormap(const char* name, const char** refusal)
{
    FILE* f = open_regular(name, refusal);
    // A refusal ends the search as surely as a success, so a refused file is not silently replaced
    // by a namesake elsewhere. A name with a slash is a path and is tried just once.
    if (f || *refusal || std::strchr(name, '/'))
        return f;
    const std::string directory = rfim::ProgramDirectory();
    std::string beside = directory + RFIM_DATA_FROM_BIN + "/" + name;
    // An empty program directory skips this place and leaves the fixed data directory as the last
    // one tried.
    if (!directory.empty() && ((f = open_regular(beside.c_str(), refusal)) || *refusal))
        return f;
    std::string installed = std::string(RFIM_DATA_DIR) + "/" + name;
    return open_regular(installed.c_str(), refusal);
}

// Parses and allocates one colour in the default colormap; failures end the program
// with status 0.
unsigned long allocate_color(const char* name, bool level)
{
    XColor color;
    // XParseColor turns the name into red, green and blue values; XAllocColor below then supplies
    // the pixel for them. The level flag changes only the wording of the message.
    if (!XParseColor(display, syscolormap, name, &color)) {
        if (level)
            rfim::EndProgram(0, stdout, "basic: color fgdname %s not in database", name);
        rfim::EndProgram(0, stdout, "basic: color %s not in database", name);
    }
    if (!XAllocColor(display, syscolormap, &color))
        rfim::EndProgram(0, stdout, "basic: all colorcells allocated and read/write \n");
    return color.pixel;
}

}  // namespace

// Has to run before the rest of this file's set-up, which uses display, screen and syscolormap. A
// one-bit screen forces gray shading, whatever was asked for.
void initialize_display()
{
    display = XOpenDisplay("");
    if (!display)
        rfim::Fatal(1, "cannot open display \"%s\"", XDisplayName(nullptr));
    screen = DefaultScreen(display);
    map.depth = DefaultDepth(display, screen);
    syscolormap = DefaultColormap(display, screen);
    if (map.depth == 1)
        graphics.gray = 1;
}

// Turns the lattice size into the four window descriptions that open_Xwindow uses later, so
// lattice.nx and lattice.ny must be known by now. The pixels per site are passed as 0 unless the
// user set them.
void set_window_sizes()
{
    window_layout l = compute_layout(
        lattice.nx, lattice.ny, set.pixels_per_site ? graphics.pixels_per_site : 0, map.vertical);
    auto describe = [](XSizeHints* d, const rect& r, long flags) {
        std::memset(d, 0, sizeof *d);
        d->flags = flags;
        d->x = r.x;
        d->y = r.y;
        d->width = r.width;
        d->height = r.height;
    };
    describe(&wdwg, l.lattice, PPosition | PSize);
    describe(&wdw2g, l.bar, PPosition | PSize);
    describe(&twdw, l.text, PPosition | PSize);
    describe(&wdw, l.top, PPosition | PSize);
    if (geomstr[0]) {
        // Only the position counts; offsets are taken as parsed.
        int x = 0, y = 0;
        unsigned int w, h;
        // The mask tells which parts the string held: "+10+20" moves the window to x 10, y 20,
        // while "300x200" leaves the layout's position in place.
        int mask = XParseGeometry(geomstr, &x, &y, &w, &h);
        if (mask & XValue)
            wdw.x = x;
        if (mask & YValue)
            wdw.y = y;
        // USPosition marks the position as the user's own choice, where PPosition marks one picked
        // by the program.
        wdw.flags = USPosition | PSize;
    }
    head_length = l.head_length;
    head_width = l.head_width;
}

// Only names are stored here; initialize_map allocates the colours. The default and text colours
// change only if the user did not set them, the text taking the middle level.
void install_default_colormap()
{
    copy_name(bdrname, "#777777");
    copy_name(bgdname, "#000000");
    set_names(BLUE_TO_RED_LEVELS);
    for (int k = 0; k < map.levels; k++)
        copy_name(map.names[k], blue_to_red(k));
    make_pixel_table();
    if (!set.default_color)
        graphics.default_color = 64;
    if (!set.text_color)
        graphics.text_color = map.levels / 2;
}

// Every level gets the white pixel, so levels differ by stipple alone. A non-null map.stipples is
// also what makes initialize_map take its stipple branch.
void install_default_graymap()
{
    copy_name(bdrname, "#ffffff");
    copy_name(bgdname, "#000000");
    set_names(GRAY_LEVELS);
    make_pixel_table();
    for (int k = 0; k < map.levels; k++)
        map.pixels[k] = WhitePixel(display, screen);
    std::free(map.stipples);
    map.stipples = static_cast<unsigned long*>(std::calloc(map.levels, sizeof(unsigned long)));
    if (!map.stipples)
        rfim::Fatal(1, "no memory for the gray stipples");
}

// Fixes the window sizes, then picks the levels from the colormap file or a built-in map, and
// allocates them last. Each refused or missing file leaves loaded false and so ends in the
// built-in map.
void input_map_info()
{
    set_window_sizes();
    bool loaded = false;
    if (set.cmap && graphics.gray) {
        // The 16 gray stipples have no counterpart for the levels of a colour file.
        std::fputs("Warning: colormap file not used with gray shading.\n", stderr);
    } else if (set.cmap) {
        const char* refusal = nullptr;
        graphics.cmap_file = open_colormap(graphics.cmap_name, &refusal);
        if (refusal) {
            std::fprintf(stderr, "Warning: colormap file %s refused: %s; using the built-in map.\n",
                         graphics.cmap_name, refusal);
        } else if (!graphics.cmap_file) {
            std::fputs("Warning: colormap file not found.\n", stderr);
        } else {
            colormap_file c;
            const char* why = "";
            int ok = read_colormap_file(graphics.cmap_file, &c, &why);
            // A file that opened but cannot be read is refused with the system's reason.
            const int read_error = std::ferror(graphics.cmap_file) ? errno : 0;
            if (read_error)
                why = std::strerror(read_error);
            // Closed only after ferror and errno have been consulted, since the stream is unusable
            // afterwards and fclose may change errno.
            std::fclose(graphics.cmap_file);
            graphics.cmap_file = nullptr;
            if (!ok) {
                std::fprintf(stderr,
                             "Warning: colormap file %s refused: %s; using the built-in map.\n",
                             graphics.cmap_name, why);
            } else {
                copy_name(bgdname, c.background);
                copy_name(bdrname, c.border);
                std::free(map.names);
                // The map takes over the name table allocated by the reader, so c.names must not
                // be freed here.
                map.names = c.names;
                // Set before make_pixel_table, which sizes its block from it.
                map.levels = c.levels;
                make_pixel_table();
                loaded = true;
            }
        }
    }
    if (!loaded) {
        if (graphics.gray)
            install_default_graymap();
        else
            install_default_colormap();
    }
    initialize_map();
}

// Returns 1 with a one-bit 4 x 4 pixmap that the caller owns, or 0 with width and height
// untouched. The level is not range-checked, so it must be a valid index of four_by_four_dither.
int create_included_stipple(int level, Pixmap* pixmap, unsigned int* width, unsigned int* height)
{
    *pixmap =
        XCreateBitmapFromData(display, RootWindow(display, screen),
                              reinterpret_cast<const char*>(four_by_four_dither[level]), 4, 4);
    if (!*pixmap)
        return 0;
    *width = 4;
    *height = 4;
    return 1;
}

// Needs the names, the pixel table and, for gray, the stipple array in place. Border and
// background are allocated as colours in both modes.
void initialize_map()
{
    map.border = allocate_color(bdrname, false);
    map.background = allocate_color(bgdname, false);
    if (map.stipples) {
        for (int k = 0; k < map.levels && k < GRAY_LEVELS; k++) {
            Pixmap p = None;
            create_included_stipple(k, &p, &map.stipple_width, &map.stipple_height);
            map.stipples[k] = p;
        }
    } else {
        for (int k = 0; k < map.levels; k++)
            map.pixels[k] = allocate_color(map.names[k], true);
    }
    // Index -1 stands for the background, so a lookup with level -1 needs no special case.
    map.pixels[-1] = map.background;
}

// Returns null for an empty world box or when memory runs out. The box is tested first because the
// scales divide by its width and height.
pix_window* make_pix_window(Window parent, const XSizeHints* d, double xmin, double ymin,
                            double xmax, double ymax, double xoffset, double yoffset,
                            unsigned long border, unsigned long background)
{
    if (xmin >= xmax || ymin >= ymax)
        return nullptr;
    pix_window* pw = static_cast<pix_window*>(std::calloc(1, sizeof(pix_window)));
    if (!pw)
        return nullptr;
    pw->width = d->width;
    pw->height = d->height;
    pw->xmin = xmin;
    pw->ymin = ymin;
    pw->xmax = xmax;
    pw->ymax = ymax;
    pw->xoffset = xoffset;
    pw->yoffset = yoffset;
    // Pixels per world unit: a window 200 pixels wide over a lattice of 50 sites gets 200 / 50 =
    // 4.
    pw->xscale = pw->width / (xmax - xmin);
    pw->yscale = pw->height / (ymax - ymin);
    pw->window = XCreateSimpleWindow(display, parent, d->x, d->y, d->width, d->height, border_width,
                                     border, background);
    // Has the window's size and the screen's default depth, as a background pixmap must match the
    // depth of its window.
    pw->image =
        XCreatePixmap(display, pw->window, d->width, d->height, DefaultDepth(display, screen));
    // No GraphicsExpose/NoExpose events: nothing reads them while input is drawn.
    XGCValues values;
    values.graphics_exposures = False;
    pw->gc = XCreateGC(display, pw->image, GCGraphicsExposures, &values);
    // A new pixmap holds undefined contents; start from the background.
    XSetForeground(display, pw->gc, background);
    XFillRectangle(display, pw->image, pw->gc, 0, 0, d->width, d->height);
    return pw;
}

// Runs after initialize_display and input_map_info, which supply the connection, sizes and
// colours. It creates the top-level window and its three children, attaches the images, maps the
// children and draws the first contents.
void open_Xwindow()
{
    XSetWindowAttributes attributes;
    attributes.backing_store = Always;
    main_window = XCreateSimpleWindow(display, RootWindow(display, screen), wdw.x, wdw.y, wdw.width,
                                      wdw.height, border_width, map.border, map.background);
    main_gc = XCreateGC(display, main_window, 0, nullptr);
    XChangeWindowAttributes(display, main_window, CWBackingStore, &attributes);
    // The size hints are given before the window is mapped, so the window manager can use them
    // when placing it.
    XSetStandardProperties(display, main_window, "gridshow", nullptr, None, nullptr, 0, &wdw);
    XMapRaised(display, main_window);

    // The world box spans nx by ny, so one world unit is one lattice site. The bar and text
    // windows use a unit square instead.
    g1_pixwdw = make_pix_window(main_window, &wdwg, 0, 0, lattice.nx, lattice.ny, 0, 0, map.border,
                                map.background);
    g2_pixwdw = make_pix_window(main_window, &wdw2g, 0, 0, 1, 1, 0, 0, map.border, map.background);
    // The border takes the background colour, which makes it invisible.
    text_wdw =
        make_pix_window(main_window, &twdw, 0, 0, 1, 1, 0, 0, map.background, map.background);
    if (!g1_pixwdw || !g2_pixwdw || !text_wdw)
        rfim::Fatal(1, "no memory for the windows");

    // The font follows the lattice width: 150 pixels, for example, selects 8x13. If neither it nor
    // "fixed" loads, text_font stays null and the GC keeps its default font.
    const char* font = wdwg.width < 100 ? "6x12" : wdwg.width < 200 ? "8x13" : "9x15";
    text_font = XLoadQueryFont(display, font);
    if (!text_font)
        text_font = XLoadQueryFont(display, "fixed");
    if (text_font)
        XSetFont(display, text_wdw->gc, text_font->fid);

    for (pix_window* pw : {g1_pixwdw, g2_pixwdw, text_wdw})
        XSetWindowBackgroundPixmap(display, pw->window, pw->image);
    XMapSubwindows(display, main_window);
    // Of the three children only the lattice window selects events, so key and button input is
    // taken there.
    XSelectInput(display, g1_pixwdw->window,
                 KeyPressMask | ButtonPressMask | ExposureMask | StructureNotifyMask);

    clear_graphics_window(g1_pixwdw);
    clear_graphics_window(text_wdw);
    if (graphics.show_range)
        write_zrange();
    write_text(graphics.title);
    draw_map(g2_pixwdw);
}
