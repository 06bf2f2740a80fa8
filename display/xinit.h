// The X side of gridshow's start-up: the display connection, the window layout, the
// colour levels or gray stipples, and the three pixel windows with their images,
// drawn empty before the first input line is read.
#pragma once

#include "display/xrecords.h"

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
