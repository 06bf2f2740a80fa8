// The gridshow input protocol without the drawing: reading lines into the fixed
// buffers, splitting fields, interpreting data lines and "#" commands.
#include "display/gshow_lines.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

int read_line(FILE* stream)
{
    int n = 0, c;
    bool any = false;
    while ((c = std::getc(stream)) != EOF && c != '\n') {
        any = true;
        if (n < TEXT_SIZE - 1)
            line[n++] = static_cast<char>(c);
    }
    line[n] = '\0';
    return (c == EOF && !any) ? -1 : n;
}

int split_fields(const char* text, int max_fields)
{
    int count = 0;
    const char* p = text;
    while (count < max_fields) {
        while (*p && std::isspace(static_cast<unsigned char>(*p)))
            p++;
        if (!*p)
            break;
        int n = 0;
        while (*p && !std::isspace(static_cast<unsigned char>(*p))) {
            if (n < FIELD_SIZE - 1)
                inp[count][n++] = *p;
            p++;
        }
        inp[count][n] = '\0';
        count++;
    }
    return count;
}

int int_field(const char* field)
{
    long v = std::strtol(field, nullptr, 10);  // saturates on overflow
    if (v > INT_MAX)
        return INT_MAX;
    if (v < -INT_MAX)
        return -INT_MAX;  // so that removing the offset cannot overflow
    return static_cast<int>(v);
}

double real_field(const char* field) { return std::strtod(field, nullptr); }

data_line interpret_data_line(int nfields)
{
    data_line d{LINE_IGNORED,
                int_field(inp[0]) - lattice.offset,
                int_field(inp[1]) - lattice.offset,
                0.0,
                zscale.zmax,
                graphics.default_color};
    switch (graphics.draw_mode) {
    case DRAW_SITES:
        // Only the first three fields count, and their number is not tested.
        if (!std::strcmp(inp[2], "erase")) {
            d.action = LINE_ERASE;
        } else {
            d.action = LINE_PLOT;
            d.value = real_field(inp[2]);
        }
        return d;
    case DRAW_ARROWS:
        if (!std::strcmp(inp[2], "erase")) {
            inp[2][0] = '\0';  // a later short line must not repeat the erase
            d.action = LINE_ERASE;
            return d;
        }
        if (nfields < 3)
            return d;
        d.action = LINE_PLOT;
        d.value = real_field(inp[2]);
        if (nfields >= 4)
            d.length = real_field(inp[3]);
        if (nfields >= 5)
            d.color = int_field(inp[4]);
        return d;
    default:  // bonds
        d.value = real_field(inp[2]);
        if (!std::strcmp(inp[3], "erase")) {
            inp[3][0] = '\0';
            d.action = LINE_ERASE;
            return d;
        }
        if (nfields < 3)
            return d;
        d.action = LINE_PLOT;
        if (nfields == 4)
            d.length = int_field(inp[3]);  // "i j d l": whole sites only
        if (nfields >= 5) {
            d.length = real_field(inp[3]);
            d.color = int_field(inp[4]);
        }
        return d;
    }
}

command_word parse_command(const char* rest, const char** text)
{
    if (rest[0] == 's') {
        // The six characters after the "s" (the rest of "string" and a blank) are
        // dropped unexamined, but never beyond the end of the line.
        std::size_t skip = std::strlen(rest + 1) < 6 ? std::strlen(rest + 1) : 6;
        *text = rest + 1 + skip;
        return CMD_STRING;
    }
    if (split_fields(rest, 3) == 0)
        return CMD_NONE;
    static const struct {
        const char* word;
        command_word command;
    } words[] = {
        {"draw", CMD_DRAW},     {"nobuffer", CMD_NOBUFFER}, {"buffer", CMD_BUFFER},
        {"matrix", CMD_MATRIX}, {"print", CMD_PRINT},       {"z", CMD_Z},
        {"erase", CMD_ERASE},   {"pause", CMD_PAUSE},       {"quit", CMD_QUIT},
    };
    for (const auto& w : words)
        if (!std::strcmp(inp[0], w.word))
            return w.command;
    return CMD_NONE;
}

int in_bounds(int i, int j)
{
    if (i >= 0 && i < lattice.nx && j >= 0 && j < lattice.ny)
        return 1;
    std::fprintf(stderr, "\ngridshow: %d %d is outside lattice.\n", i + lattice.offset,
                 j + lattice.offset);
    return 0;
}

void print_command(int n, char* out, int size)
{
    if (graphics.print_color)
        std::snprintf(out, size, "gridprint -nx %d -ny %d -color > gshow.%d.ps\n", lattice.nx,
                      lattice.ny, n);
    else
        std::snprintf(out, size, "gridprint -nx %d -ny %d -gray 0.1 0.9 > gshow.%d.ps\n",
                      lattice.nx, lattice.ny, n);
}
