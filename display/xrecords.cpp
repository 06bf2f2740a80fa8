// The program-wide records of gridshow's X side, before start-up fills them.
#include "display/xrecords.h"

#include <type_traits>

// initialize_map assigns Pixmap values to the unsigned long entries of map.stipples, so a platform
// where the types differ fails at compile time.
static_assert(std::is_same<Pixmap, unsigned long>::value,
              "map_record stores pixmaps as unsigned long");

char bgdname[CMAP_NAME_SIZE];
char bdrname[CMAP_NAME_SIZE];
Display* display = nullptr;
int screen = 0;
Colormap syscolormap;
Window main_window;
GC main_gc;
XFontStruct* text_font = nullptr;
XSizeHints wdw, wdwg, wdw2g, twdw;
// The three windows stay null until open_Xwindow creates them.
pix_window* g1_pixwdw = nullptr;
pix_window* g2_pixwdw = nullptr;
pix_window* text_wdw = nullptr;
XPoint arrow[3];
double head_length = 0.5, head_width = 0.45;
