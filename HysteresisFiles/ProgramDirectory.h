// ProgramDirectory: kept for the units that include it from here; the
// program's directory and its helper programs belong to the common layer.
#pragma once

#include "common/ProgramDirectory.h"
