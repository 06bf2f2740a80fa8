// Pure geometry and colour tables of gridshow: the window layout, colour levels, the
// built-in maps, the colormap file format, the arrow head and segment clipping.
#include "display/layout.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

int saturate(long long v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

}  // namespace

window_layout compute_layout(int nx, int ny, int pix, int vertical)
{
    window_layout l{};
    long long p = pix;
    if (p <= 0) {
        int m = nx > ny ? nx : ny;
        p = m <= 16 ? 32 : m <= 32 ? 16 : m <= 64 ? 8 : m <= 256 ? 4 : m <= 512 ? 2 : 1;
    }
    long long b2 = 2LL * border_width;
    long long lw = nx * p, lh = ny * p;
    long long bar_x, bar_y, bar_w, bar_h, text_y, text_w, top_w;
    if (!vertical) {
        bar_x = 40;
        bar_y = 40 + lh + b2 + 40;
        bar_w = lw;
        bar_h = lw >= 20 ? 20 : 8;
        text_y = bar_y + bar_h + b2 + 40;
        text_w = lw;
        top_w = 40 + lw + 40;
    } else {
        bar_y = 40;
        bar_x = 40 + lw + b2 + 40;
        bar_h = lh;
        bar_w = lh >= 20 ? 20 : 8;
        text_y = 40 + lh + b2 + 40;
        text_w = lw + 40 + bar_w;
        top_w = bar_x + bar_w + 40;
    }
    long long text_h = text_w >= 20 ? 40 : 16;
    l.pixels_per_site = saturate(p);
    l.lattice = rect{40, 40, saturate(lw), saturate(lh)};
    l.bar = rect{saturate(bar_x), saturate(bar_y), saturate(bar_w), saturate(bar_h)};
    l.text = rect{40, saturate(text_y), saturate(text_w), saturate(text_h)};
    l.top = rect{0, 0, saturate(top_w), saturate(text_y + text_h + 20)};
    if (nx >= 30 && ny >= 30) {
        l.head_length = 0.5;
        l.head_width = 0.45;
    } else {
        l.head_length = 0.3;
        l.head_width = 0.25;
    }
    return l;
}

long long offscreen_bytes(const window_layout& l)
{
    long long pixels = 0;
    for (const rect& r : {l.top, l.lattice, l.bar, l.text})
        pixels += static_cast<long long>(r.width) * r.height;
    return 4 * pixels;
}

int color_level(double z, double zmin, double range, int levels)
{
    double q = levels * (z - zmin) / range;
    if (!std::isfinite(q))
        return 0;
    q = std::floor(q);
    if (q < 0)
        return 0;
    if (q > levels - 1)
        return levels - 1;
    return static_cast<int>(q);
}

const char* blue_to_red(int k)
{
    // Entries 0..63 fade from blue to white, 64..127 deepen from white to red.
    static char names[BLUE_TO_RED_LEVELS][8];
    static bool made = false;
    if (!made) {
        for (int n = 0; n < BLUE_TO_RED_LEVELS; n++) {
            int h = n < 64 ? 4 * n : 4 * (127 - n);
            if (n < 64)
                std::snprintf(names[n], sizeof names[n], "#%02x%02xff", h, h);
            else
                std::snprintf(names[n], sizeof names[n], "#ff%02x%02x", h, h);
        }
        made = true;
    }
    return names[k];
}

// Pattern k has 15 - k pixels set, cleared in an ordered-dither sequence; only the
// low four bits of each row are used.
const unsigned char four_by_four_dither[GRAY_LEVELS][4] = {
    {0xfe, 0xff, 0xff, 0xff}, {0xfe, 0xff, 0xfb, 0xff}, {0xfa, 0xff, 0xfb, 0xff},
    {0xfa, 0xff, 0xfa, 0xff}, {0xfa, 0xfd, 0xfa, 0xff}, {0xfa, 0xfd, 0xfa, 0xf7},
    {0xfa, 0xf5, 0xfa, 0xf7}, {0xfa, 0xf5, 0xfa, 0xf5}, {0xf8, 0xf5, 0xfa, 0xf5},
    {0xf8, 0xf5, 0xf2, 0xf5}, {0xf0, 0xf5, 0xf2, 0xf5}, {0xf0, 0xf5, 0xf0, 0xf5},
    {0xf0, 0xf4, 0xf0, 0xf5}, {0xf0, 0xf4, 0xf0, 0xf1}, {0xf0, 0xf0, 0xf0, 0xf1},
    {0xf0, 0xf0, 0xf0, 0xf0},
};

namespace {

void skip_space(FILE* f)
{
    int c;
    do
        c = std::getc(f);
    while (c != EOF && std::isspace(c));
    if (c != EOF)
        std::ungetc(c, f);
}

// Matches a label literally; a blank in it matches any run of white space, so
// blanks and newlines between items are free.
bool match_label(FILE* f, const char* label)
{
    for (const char* p = label; *p; p++) {
        if (*p == ' ') {
            skip_space(f);
        } else if (std::getc(f) != *p) {
            return false;
        }
    }
    return true;
}

// One whitespace-free word of at most size - 1 characters: 1; empty or too long: 0.
int read_name(FILE* f, char* out, std::size_t size)
{
    skip_space(f);
    std::size_t n = 0;
    int c;
    while ((c = std::getc(f)) != EOF && !std::isspace(c)) {
        if (n >= size - 1)
            return 0;
        out[n++] = static_cast<char>(c);
    }
    out[n] = '\0';
    return n > 0;
}

}  // namespace

int read_colormap_file(FILE* f, colormap_file* out, const char** why)
{
    *out = colormap_file{};
    char word[CMAP_NAME_SIZE];
    if (!match_label(f, " background color: "))
        return *why = "no \"background color:\" line", 0;
    if (!read_name(f, out->background, sizeof out->background))
        return *why = "background colour name missing or longer than 63 characters", 0;
    if (!match_label(f, " border color: "))
        return *why = "no \"border color:\" line", 0;
    if (!read_name(f, out->border, sizeof out->border))
        return *why = "border colour name missing or longer than 63 characters", 0;
    if (!match_label(f, " number of levels: "))
        return *why = "no \"number of levels:\" line", 0;
    char* end = nullptr;
    long levels = 0;
    if (read_name(f, word, sizeof word)) {
        errno = 0;
        levels = std::strtol(word, &end, 10);
    }
    if (!end || *end || errno == ERANGE || levels < 1 || levels >= INT_MAX)
        return *why = "the number of levels is not a positive integer", 0;
    // Names are stored as they are read, so a level count the file does not back
    // with names never allocates more than the file holds.
    int capacity = 0;
    for (int k = 0; k < levels; k++) {
        if (k == capacity) {
            int grown = capacity ? (capacity > INT_MAX / 2 ? INT_MAX : 2 * capacity) : 16;
            auto p = static_cast<char(*)[CMAP_NAME_SIZE]>(
                std::realloc(out->names, static_cast<std::size_t>(grown) * CMAP_NAME_SIZE));
            if (!p)
                return free_colormap_file(out), *why = "out of memory for colour names", 0;
            out->names = p;
            capacity = grown;
        }
        if (!read_name(f, out->names[k], CMAP_NAME_SIZE))
            return free_colormap_file(out),
                   *why = "fewer colour names than levels, or a name longer than 63 characters", 0;
    }
    out->levels = static_cast<int>(levels);
    return 1;
}

void free_colormap_file(colormap_file* c)
{
    std::free(c->names);
    c->names = nullptr;
    c->levels = 0;
}

void arrow_head(double x1, double y1, double x2, double y2, double head_length, double head_width,
                double points[3][2])
{
    double dx = x2 - x1, dy = y2 - y1;
    points[0][0] = x2;
    points[0][1] = y2;
    points[1][0] = x2 - head_length * (dx + head_width * dy);
    points[1][1] = y2 - head_length * (dy - head_width * dx);
    points[2][0] = x2 - head_length * (dx - head_width * dy);
    points[2][1] = y2 - head_length * (dy + head_width * dx);
}

int clip_segment(double* x1, double* y1, double* x2, double* y2, double lo_x, double lo_y,
                 double hi_x, double hi_y)
{
    if (!std::isfinite(*x1) || !std::isfinite(*y1) || !std::isfinite(*x2) || !std::isfinite(*y2))
        return 0;
    // Measured from the end nearer the origin, so that a far-off other end (a long
    // bond from a lattice corner) does not swamp the position in rounding.
    if (std::fmax(std::fabs(*x2), std::fabs(*y2)) < std::fmax(std::fabs(*x1), std::fabs(*y1)))
        return clip_segment(x2, y2, x1, y1, lo_x, lo_y, hi_x, hi_y);
    // Parametric clipping (ACM Transactions on Graphics 3, 1 (1984)): the part of
    // x1 + t (x2 - x1), 0 <= t <= 1, inside the box.
    double dx = *x2 - *x1, dy = *y2 - *y1;
    double t0 = 0, t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {*x1 - lo_x, hi_x - *x1, *y1 - lo_y, hi_y - *y1};
    for (int k = 0; k < 4; k++) {
        if (p[k] == 0) {
            if (q[k] < 0)
                return 0;
            continue;
        }
        double t = q[k] / p[k];
        if (p[k] < 0) {
            if (t > t1)
                return 0;
            if (t > t0)
                t0 = t;
        } else {
            if (t < t0)
                return 0;
            if (t < t1)
                t1 = t;
        }
    }
    double ax = *x1 + t0 * dx, ay = *y1 + t0 * dy;
    double bx = *x1 + t1 * dx, by = *y1 + t1 * dy;
    *x1 = ax;
    *y1 = ay;
    *x2 = bx;
    *y2 = by;
    return 1;
}
