// gridshow's drawing primitives: sites, arrows, bonds, the colour bar, the text
// window and the copies between a window and its image. Each draws into the image
// and, in unbuffered mode, into the window too.
#pragma once

#include "display/xrecords.h"

// The pixel of a colormap entry; entry -1 is the background.
unsigned long entry_pixel(int entry);

int plot_updated_site(pix_window* pw, int i, int j, double z);
void erase_site(pix_window* pw, int i, int j);
void plot_updated_arrow(pix_window* pw, int i, int j, double d, double l, int c);
void erase_arrow(pix_window* pw, int i, int j);
void draw_arrow(pix_window* pw, double x1, double y1, double x2, double y2);
void plot_updated_bond(pix_window* pw, int i, int j, double d, double l, int c);
void erase_bond(pix_window* pw, int i, int j, double d);
void clear_graphics_window(pix_window* pw);
void draw_map(pix_window* pw);
void write_text(const char* s);
void write_zrange();
void copy_pix2win(pix_window* pw);
void copy_win2pix(pix_window* pw);
