// The program-wide records of the lattice display gridshow: its settings, the
// colour levels, the z range, the last value of every site and the input buffers.
// Every other unit of the display reads them; they include nothing of it but the
// matrix record.
#pragma once

#include <cstdio>

#include "display/math_io.h"

struct lattice_record {
    int nx;      // sites in x (columns); in matrix mode the columns of the last frame
    int ny;      // sites in y (rows); in matrix mode the rows of the last frame
    int offset;  // 1 with "-1": input coordinates are 1-based
};

enum draw_mode_value { DRAW_SITES = 0, DRAW_ARROWS = 1, DRAW_BONDS = 2 };
enum update_mode_value { UNBUFFERED = 0, BUFFERED = 1, MATRIX = 2 };

const int CMAP_NAME_SIZE = 64;  // colour and colormap file names: 63 characters
const int TEXT_SIZE = 128;      // title, geometry string, input line: 127 characters
const int FIELD_SIZE = 32;      // one field of an input line: 31 characters
const int FIELD_COUNT = 10;     // token buffers; at most five are used by data lines

struct graphics_record {
    int draw_mode;
    int grid;           // one-pixel background gap right of and below each filled site
    int default_color;  // colormap entry of arrows and bonds whose line gives none
    int pixels_per_site;
    int gray;
    char cmap_name[CMAP_NAME_SIZE];
    FILE* cmap_file;
    int print_color;
    int text_color;  // -1: no text
    char title[TEXT_SIZE];
    int show_range;
};

struct dynamics_record {
    int update_mode;
    int initial_pause;  // seconds; negative means no pause
    int leave;          // makes the loop of the current mode return to the mode dispatch
    int frills;         // 0 with "-nofrills": matrix frames only, no commands
};

struct set_record {
    int nx;
    int ny;
    int default_color;
    int text_color;
    int pixels_per_site;
    int cmap;
    int z_fixed;
    int** updated;  // ny rows of nx flags: site has received a value since start-up
};

struct zscale_record {
    double zmin;
    double zmax;
    double range;  // always zmax - zmin
};

// The colour levels. Pixel and pixmap values are X ids (unsigned long).
struct map_record {
    int depth;
    int levels;
    unsigned long* pixels;  // entries -1 (background) .. levels-1
    unsigned long background;
    unsigned long border;
    char (*names)[CMAP_NAME_SIZE];
    unsigned long* stipples;  // gray map only: one 4x4 bitmap per level
    unsigned int stipple_width;
    unsigned int stipple_height;
    int vertical;  // colour bar at the right of the lattice
};

extern lattice_record lattice;
extern graphics_record graphics;
extern dynamics_record dynamics;
extern set_record set;
extern zscale_record zscale;
extern map_record map;
extern matrix* zmat;  // last value of each site: row j = y, column i = x
extern int input;     // 1 with "-bin": matrix frames are binary
extern int pcnt;      // number of the next print file
extern int border_width;
extern char inp[FIELD_COUNT][FIELD_SIZE];
extern char line[TEXT_SIZE];
extern char geomstr[TEXT_SIZE];

// Lattice size fixed at start-up: the extent of the updated flags, of zmat's first
// shape and of the lattice window. Matrix frames never draw beyond it.
extern int max_nx, max_ny;

// Sets every record to its initial value.
void init_records();
