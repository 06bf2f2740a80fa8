// The gridshow input protocol without the drawing: reading lines into the fixed
// buffers, splitting fields, interpreting data lines and "#" commands.
#pragma once

#include "display/gshow_records.h"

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
    CMD_NONE,
    CMD_DRAW,
    CMD_NOBUFFER,
    CMD_BUFFER,
    CMD_MATRIX,
    CMD_PRINT,
    CMD_Z,
    CMD_ERASE,
    CMD_PAUSE,
    CMD_QUIT,
    CMD_STRING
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
