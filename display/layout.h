// Pure geometry and colour tables of gridshow: the window layout, colour levels,
// the built-in maps, the colormap file format, the arrow head and segment clipping.
// Nothing here needs an X server.
#pragma once

#include <cstdio>

#include "display/gshow_records.h"

struct rect {
    int x, y, width, height;
};

struct window_layout {
    int pixels_per_site;
    rect top, lattice, bar, text;
    double head_length, head_width;  // arrow head constants
};

// Window sizes for an nx x ny lattice; pix 0 chooses pixels per site automatically.
window_layout compute_layout(int nx, int ny, int pix, int vertical);

// Largest top-level window side the program creates (X coordinates are 16-bit).
const int MAX_WINDOW_SIDE = 32767;

// Memory the X server keeps for a layout: the off-screen images of the lattice,
// colour bar and text windows and the top window's backing store, at 4 bytes a
// pixel. The server holds it until the program ends, so it is bounded.
long long offscreen_bytes(const window_layout& l);
const long long MAX_OFFSCREEN_BYTES = 256LL << 20;

// The level of z: floor(levels * (z - zmin) / range) limited to 0..levels-1;
// a quotient that is not finite gives 0.
int color_level(double z, double zmin, double range, int levels);

// Built-in colour map: 128 names from blue through white to red.
const int BLUE_TO_RED_LEVELS = 128;
const char* blue_to_red(int k);

// Built-in gray map: 16 patterns of 4 x 4 pixels, one byte per row, least
// significant bit leftmost.
const int GRAY_LEVELS = 16;
extern const unsigned char four_by_four_dither[GRAY_LEVELS][4];

// A colormap file read into memory. The names are allocated; free with
// free_colormap_file.
struct colormap_file {
    char background[CMAP_NAME_SIZE];
    char border[CMAP_NAME_SIZE];
    int levels;
    char (*names)[CMAP_NAME_SIZE];
};

// Reads the colormap file format; returns 1, or 0 with *why saying what is wrong.
int read_colormap_file(FILE* stream, colormap_file* out, const char** why);
void free_colormap_file(colormap_file* c);

// Arrow head triangle for an arrow from (x1, y1) to (x2, y2): tip first.
void arrow_head(double x1, double y1, double x2, double y2, double head_length, double head_width,
                double points[3][2]);

// Clips the segment to the box [lo, hi] in both coordinates. Returns 0 when nothing
// of it is inside (or a coordinate is not finite).
int clip_segment(double* x1, double* y1, double* x2, double* y2, double lo_x, double lo_y,
                 double hi_x, double hi_y);
