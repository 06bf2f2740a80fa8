// The measurement settings the programs share: how finely the avalanche sizes,
// the magnetization loop and the correlation function are resolved. The build
// writes SIZE_BIN_FACTOR into the Python package (python/CMakeLists.txt), so it
// stays a plain "constexpr double NAME = value;" line.
#pragma once

namespace rfim {

// Avalanche sizes are binned logarithmically, bin k ending at SIZE_BIN_FACTOR^(k+1).
constexpr double SIZE_BIN_FACTOR = 1.1;
// Highest power of the size (and of the distance) whose moments are kept.
constexpr int HIGHEST_MOMENT = 4;
// The correlation function's distance bins: distances beyond are not counted.
constexpr int CORRELATION_DISTANCE_BINS = 200000;
// The batch programs' M(H) grid: intervals of the field.
constexpr int LOOP_FIELD_INTERVALS = 1000;
// The console's M(H): intervals of the magnetization per spin from -1 to 1.
constexpr int LOOP_MAGNETIZATION_INTERVALS = 1000;

}  // namespace rfim
