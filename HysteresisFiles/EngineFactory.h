// EngineFactory: the three avalanche engines by kind, their names, the memory a
// run takes with each, and the choice between the sorted list and the bits
// engine by that memory.
#pragma once

#include <memory>

#include "HysteresisFiles/HysteresisSimulation.h"

namespace rfim {

// Numbered as the console's algorithm setting numbers them.
enum class EngineKind { BITS = 0, SORTED_LIST = 1, BRUTE_FORCE = 2 };

// "bits", "sorted list", "brute force".
const char* EngineName(EngineKind kind);

// Memory one run takes with the engine, in bytes (an estimate): the engine's
// bytes a spin (for the bits engine, a bit a site number and its summary of
// full words), plus a few megabytes for the queue and the actions.
double RunMemory(EngineKind kind, int D, int L);

// The memory the system can give a process now without swapping, in bytes
// (MemAvailable of /proc/meminfo, and no more than the process's limit on its
// address space), or -1 when it cannot be told.
double MemoryAvailable();

// The sorted list while its run memory stays below 256,000,000 bytes, the bits
// engine beyond: with D = 3 the sorted list up to L = 261, bits from L = 262.
EngineKind ChooseEngine(int D, int L);

// The engine of that kind with (R, D, L, seed); null for a number that names no
// engine. The engines' own refusals (std::invalid_argument, std::bad_alloc)
// reach the caller. A run of CHECKED_RUN_MEMORY or more whose RunMemory is
// more than the system has available (MemoryAvailable) is refused with
// std::bad_alloc before any of it is taken: the system would otherwise hand
// out the pages as they are first touched, until it has to end a process.
constexpr double CHECKED_RUN_MEMORY = 64e6;
std::unique_ptr<HysteresisSimulation> MakeEngine(EngineKind kind, double R, int D, int L, int seed);

}  // namespace rfim
