// Format: kept for the units that include it from here; the formatting the
// programs share belongs to the common layer.
#pragma once

#include "common/Format.h"
