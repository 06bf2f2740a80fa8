// The X side of gridshow's start-up: the display connection, the window layout, the
// colour levels or gray stipples, and the three pixel windows with their images.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

#include "display/gshow.h"

// A sub-window with the world box drawn in it and its off-screen image, which is
// also the window's background, so the server repaints exposures by itself.
struct pix_window {
  Window window;
  int width, height;
  double xmin, ymin, xmax, ymax;
  double xoffset, yoffset;
  double xscale, yscale;
  Pixmap image;
  GC gc;
};

extern char bgdname[CMAP_NAME_SIZE];
extern char bdrname[CMAP_NAME_SIZE];
extern Display* display;
extern int screen;
extern Colormap syscolormap;
extern Window main_window;
extern GC main_gc;
extern XFontStruct* text_font;
extern XSizeHints wdw, wdwg, wdw2g, twdw;  // top-level, lattice, colour bar, text
extern pix_window* g1_pixwdw;              // lattice
extern pix_window* g2_pixwdw;              // colour bar
extern pix_window* text_wdw;               // text
extern XPoint arrow[3];
extern double head_length, head_width;

// Directory of the running program (empty if unknown): the helper gridprint and the
// data files are looked up beside it.
std::string program_dir();

void initialize_display();
void input_map_info();
void set_window_sizes();
void install_default_colormap();
void install_default_graymap();
void initialize_map();
int create_included_stipple(int level, Pixmap* pixmap, unsigned int* width, unsigned int* height);
pix_window* make_pix_window(Window parent, const XSizeHints* descriptor, double xmin, double ymin,
                            double xmax, double ymax, double xoffset, double yoffset,
                            unsigned long border, unsigned long background);
void open_Xwindow();
