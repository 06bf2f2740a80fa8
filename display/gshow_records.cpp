// The program-wide records of gridshow and their initial values.
#include "display/gshow_records.h"

#include <cstring>

// Holds the one shared copy of the display's settings, scale, input buffers and site matrix
// pointer. init_records puts back start-up values by whole-struct assignment, so nothing from an
// earlier state survives in a record; zmat, max_nx and max_ny are left as they are.
lattice_record lattice;
graphics_record graphics;
dynamics_record dynamics;
set_record set;
zscale_record zscale;
map_record map;
matrix* zmat = nullptr;
int input = 0;
int pcnt = 1;
int border_width = 4;
char inp[FIELD_COUNT][FIELD_SIZE];
char line[TEXT_SIZE];
char geomstr[TEXT_SIZE];
int max_nx = 0, max_ny = 0;

void init_records()
{
    lattice = lattice_record{0, 0, 0};
    graphics = graphics_record{};
    graphics.draw_mode = DRAW_SITES;
    graphics.default_color = 1;
    graphics.text_color = 1;
    graphics.show_range = 1;
    dynamics = dynamics_record{UNBUFFERED, 2, 0, 1};
    set = set_record{};
    zscale = zscale_record{0.0, 1.0, 1.0};
    map = map_record{};
    input = 0;
    pcnt = 1;
    border_width = 4;
    std::memset(inp, 0, sizeof inp);  // fields no line has supplied read as empty
    std::memset(line, 0, sizeof line);
    std::memset(geomstr, 0, sizeof geomstr);
}
