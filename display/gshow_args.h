// The gridshow command line: reading the options into the records, the help text
// and the checks that the lattice can be shown at all.
#pragma once

#include "display/gshow_records.h"

[[noreturn]] void help();
void parse_argv(int argc, char** argv);
// Refuses a command line that cannot make a window: missing or non-positive sizes.
void check_settings();
