// The program-wide records of gridshow's X side: the display connection, the
// windows with their images, the window descriptions of the layout and the arrow
// polygon. Start-up (xinit.h) fills them; drawing (gx2.h) reads them.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "display/gshow_records.h"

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
