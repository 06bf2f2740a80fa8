// gridshow's drawing primitives. World coordinates map to pixels by
// px(x) = floor((x - xmin) * xscale + xoffset + 0.5), and likewise for y, which grows
// downwards: row 0 of the lattice is at the top.
#include "display/gx2.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "display/layout.h"

namespace {

const double TWO_PI = 6.283185307179586;

double px(const pix_window* pw, double x)
{
    return std::floor((x - pw->xmin) * pw->xscale + pw->xoffset + 0.5);
}
double py(const pix_window* pw, double y)
{
    return std::floor((y - pw->ymin) * pw->yscale + pw->yoffset + 0.5);
}
double cell_width(const pix_window* pw) { return std::floor(pw->xscale + 0.5); }
double cell_height(const pix_window* pw) { return std::floor(pw->yscale + 0.5); }

// Only unbuffered mode draws into the window as well as the image.
bool to_window() { return dynamics.update_mode == UNBUFFERED; }

short to_short(double v)
{
    if (!(v > SHRT_MIN))
        return SHRT_MIN;  // also NaN
    if (v > SHRT_MAX)
        return SHRT_MAX;
    return static_cast<short>(v);
}

void set_color(pix_window* pw, unsigned long pixel) { XSetForeground(display, pw->gc, pixel); }

void set_solid(pix_window* pw)
{
    if (graphics.gray)
        XSetFillStyle(display, pw->gc, FillSolid);
}

// A rectangle limited to the drawable, so sizes and offsets stay in X's 16-bit range.
void fill_rect(pix_window* pw, double x, double y, double w, double h, bool window)
{
    double x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    double x1 = x + w > pw->width ? pw->width : x + w;
    double y1 = y + h > pw->height ? pw->height : y + h;
    if (!(x1 > x0) || !(y1 > y0))
        return;
    int ix = static_cast<int>(x0), iy = static_cast<int>(y0);
    unsigned iw = static_cast<unsigned>(x1 - x0), ih = static_cast<unsigned>(y1 - y0);
    XFillRectangle(display, pw->image, pw->gc, ix, iy, iw, ih);
    if (window)
        XFillRectangle(display, pw->window, pw->gc, ix, iy, iw, ih);
}

// A line between world points, clipped to just beyond the drawable first.
void draw_line(pix_window* pw, double x1, double y1, double x2, double y2, bool window)
{
    double a = px(pw, x1), b = py(pw, y1), c = px(pw, x2), d = py(pw, y2);
    if (!clip_segment(&a, &b, &c, &d, -2, -2, pw->width + 2.0, pw->height + 2.0))
        return;
    int ia = static_cast<int>(std::floor(a + 0.5)), ib = static_cast<int>(std::floor(b + 0.5));
    int ic = static_cast<int>(std::floor(c + 0.5)), id = static_cast<int>(std::floor(d + 0.5));
    XDrawLine(display, pw->image, pw->gc, ia, ib, ic, id);
    if (window)
        XDrawLine(display, pw->window, pw->gc, ia, ib, ic, id);
}

int limit(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Gray levels fill with their 4x4 pattern: set bits in the level's pixel, the others
// in the background (opaque, so a redrawn site shows no trace of the old one).
void set_level(pix_window* pw, int level)
{
    if (graphics.gray && map.stipples) {
        XSetFillStyle(display, pw->gc, FillOpaqueStippled);
        XSetStipple(display, pw->gc, map.stipples[level]);
        XSetBackground(display, pw->gc, map.background);
    }
    set_color(pw, map.pixels[level]);
}

// One line of the text window: the band from top (fraction of the height) with the
// given share of it, the text's baseline at base.
void text_band(double top, double share, double base, const char* text)
{
    pix_window* pw = text_wdw;
    set_solid(pw);
    set_color(pw, map.background);
    fill_rect(pw, px(pw, 0), py(pw, top), cell_width(pw), std::floor(share * pw->yscale + 0.5),
              true);
    XSetBackground(display, pw->gc, map.background);
    if (graphics.text_color != -1) {
        set_color(pw, entry_pixel(limit(graphics.text_color, 0, map.levels - 1)));
        int x = static_cast<int>(px(pw, 0)), y = static_cast<int>(py(pw, base));
        int n = static_cast<int>(std::strlen(text));
        XDrawImageString(display, pw->window, pw->gc, x, y, text, n);
        XDrawImageString(display, pw->image, pw->gc, x, y, text, n);
    }
    XFlush(display);
}

}  // namespace

unsigned long entry_pixel(int entry) { return map.pixels[limit(entry, -1, map.levels - 1)]; }

int plot_updated_site(pix_window* pw, int i, int j, double z)
{
    double cw = cell_width(pw), ch = cell_height(pw);
    if (graphics.grid) {
        cw -= 1;
        ch -= 1;
    }
    set_level(pw, color_level(z, zscale.zmin, zscale.range, map.levels));
    fill_rect(pw, px(pw, i), py(pw, j), cw, ch, to_window());
    return 1;
}

void erase_site(pix_window* pw, int i, int j)
{
    set_solid(pw);
    set_color(pw, map.background);
    fill_rect(pw, px(pw, i), py(pw, j), cell_width(pw), cell_height(pw), to_window());
}

void plot_updated_arrow(pix_window* pw, int i, int j, double d, double l, int c)
{
    double f = (l - zscale.zmin) / zscale.range;
    if (!(f >= 0))
        f = 0;
    if (f > 1)
        f = 1;
    double a = TWO_PI * d;
    double dx = std::sin(a) * f / 2, dy = -std::cos(a) * f / 2;
    double cx = i + 0.5, cy = j + 0.5;
    erase_arrow(pw, i, j);  // the site's previous arrow is gone
    set_color(pw, map.pixels[limit(c, 0, map.levels - 1)]);
    draw_arrow(pw, cx - dx, cy - dy, cx + dx, cy + dy);
}

void erase_arrow(pix_window* pw, int i, int j) { erase_site(pw, i, j); }

void draw_arrow(pix_window* pw, double x1, double y1, double x2, double y2)
{
    double head[3][2];
    arrow_head(x1, y1, x2, y2, head_length, head_width, head);
    for (int k = 0; k < 3; k++) {
        if (!std::isfinite(head[k][0]) || !std::isfinite(head[k][1]))
            return;
        arrow[k].x = to_short(px(pw, head[k][0]));
        arrow[k].y = to_short(py(pw, head[k][1]));
    }
    draw_line(pw, x1, y1, x2, y2, false);
    XFillPolygon(display, pw->image, pw->gc, arrow, 3, Convex, CoordModeOrigin);
    if (to_window()) {
        draw_line(pw, x1, y1, x2, y2, true);
        XFillPolygon(display, pw->window, pw->gc, arrow, 3, Convex, CoordModeOrigin);
    }
}

void plot_updated_bond(pix_window* pw, int i, int j, double d, double l, int c)
{
    set_solid(pw);
    set_color(pw, entry_pixel(c));  // entry -1 is the background
    double a = TWO_PI * d;
    draw_line(pw, i, j, i + std::sin(a) * l, j - std::cos(a) * l, to_window());
}

void erase_bond(pix_window* pw, int i, int j, double d)
{
    set_solid(pw);
    set_color(pw, map.background);
    double a = TWO_PI * d;
    draw_line(pw, i, j, i + std::sin(a), j - std::cos(a), to_window());
}

void clear_graphics_window(pix_window* pw)
{
    set_solid(pw);
    set_color(pw, map.background);
    fill_rect(pw, px(pw, 0), py(pw, 0), std::floor(lattice.nx * pw->xscale + 0.5),
              std::floor(lattice.ny * pw->yscale + 0.5), to_window());
}

void draw_map(pix_window* pw)
{
    int levels = map.levels;
    for (int k = 0; k < levels; k++) {
        set_level(pw, k);
        if (!map.vertical) {
            // Level 0 at the left.
            double x0 = k == 0 ? 0 : px(pw, static_cast<double>(k) / levels);
            double x1 = px(pw, static_cast<double>(k + 1) / levels);
            fill_rect(pw, x0, py(pw, 0), x1 - x0, cell_height(pw), false);
        } else {
            // Level 0 at the bottom; band k ends where band k - 1 begins.
            double y0 = py(pw, 1 - static_cast<double>(k + 1) / levels);
            double y1 = k == 0 ? pw->height : py(pw, 1 - static_cast<double>(k) / levels);
            fill_rect(pw, px(pw, 0), y0, cell_width(pw), y1 - y0, false);
        }
    }
    set_solid(pw);
    copy_pix2win(pw);
    XFlush(display);
}

void write_text(const char* s)
{
    char text[2 * TEXT_SIZE];
    std::snprintf(text, sizeof text, "%s ", s);
    text_band(0, 0.45, 0.33, text);
}

void write_zrange()
{
    char text[64];
    std::snprintf(text, sizeof text, "z: [%.1e, %.1e]", zscale.zmin, zscale.zmax);
    text_band(0.45, 0.55, 0.73, text);
}

void copy_pix2win(pix_window* pw)
{
    XCopyArea(display, pw->image, pw->window, pw->gc, 0, 0, pw->width, pw->height, 0, 0);
    XRaiseWindow(display, pw->window);
}

void copy_win2pix(pix_window* pw)
{
    XCopyArea(display, pw->window, pw->image, pw->gc, 0, 0, pw->width, pw->height, 0, 0);
    XRaiseWindow(display, pw->window);
}
