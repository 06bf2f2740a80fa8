// The lattice display gridshow: its program-wide records and the operations of its
// command line, input protocol and layout. Nothing here needs an X server; the X
// side is in xinit.h (window, colormap, stipples) and gx2.h (drawing).
#pragma once

#include <cstdio>

#include "display/math_io.h"

// ---- program-wide records ----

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

// ---- the one way out of the program ----
// Writes the formatted message (if any) to stream and ends the process with status.
[[noreturn]] __attribute__((format(printf, 3, 4))) void end_program(int status, FILE* stream,
                                                                   const char* format, ...);

// ---- start-up and command line ----
void init_records();
[[noreturn]] void help();
void parse_argv(int argc, char** argv);
// Refuses a command line that cannot make a window: missing or non-positive sizes.
void check_settings();

// ---- input lines ----
// Reads the rest of a line into `line` (at most 127 characters; the rest of a longer
// line is dropped). Returns the number of characters stored, or -1 when the input
// ended before any character.
int read_line(FILE* stream);
// Splits text into the first max_fields whitespace-separated fields of `inp`
// (each at most 31 characters); fields the text does not supply keep their old
// contents. Returns the number of fields the text supplied (at most max_fields).
int split_fields(const char* text, int max_fields);
// Decimal prefix of a field (no digits: 0), limited to -INT_MAX..INT_MAX.
int int_field(const char* field);
// Floating-point prefix of a field (no number: 0.0).
double real_field(const char* field);

enum line_action { LINE_IGNORED, LINE_PLOT, LINE_ERASE };

struct data_line {
  line_action action;
  int i, j;       // reduced by the lattice offset
  double value;   // z of a site, direction d of an arrow or bond
  double length;  // arrows and bonds
  int color;      // arrows and bonds
};

// Interprets the fields of a data line (nfields of them supplied by the line) in
// the current draw mode. An arrow or bond erase empties the field that held "erase".
data_line interpret_data_line(int nfields);

enum command_word {
  CMD_NONE, CMD_DRAW, CMD_NOBUFFER, CMD_BUFFER, CMD_MATRIX, CMD_PRINT,
  CMD_Z, CMD_ERASE, CMD_PAUSE, CMD_QUIT, CMD_STRING
};

// Classifies the text after "#". For CMD_STRING *text is the text to show; for the
// other commands the word and operands are in inp[0..2].
command_word parse_command(const char* rest, const char** text);

// 1 when the reduced coordinates are inside the lattice; else the out-of-lattice
// message and 0.
int in_bounds(int i, int j);

// The print command for output file n, as a shell would be given it. The print
// runs its program and arguments without a shell and makes the page itself
// (through a new file renamed over the name, so that no link there is followed).
void print_command(int n, char* out, int size);

// ---- layout and colour arithmetic ----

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
void arrow_head(double x1, double y1, double x2, double y2, double head_length,
                double head_width, double points[3][2]);

// Clips the segment to the box [lo, hi] in both coordinates. Returns 0 when nothing
// of it is inside (or a coordinate is not finite).
int clip_segment(double* x1, double* y1, double* x2, double* y2, double lo_x, double lo_y,
                 double hi_x, double hi_y);
