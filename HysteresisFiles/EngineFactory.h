// EngineFactory: the table of the avalanche engines (their kinds, names, the
// lattices they hold, the memory a run takes with each and how each is made),
// the one memory check of a run, and the choice between the sorted list and
// the bits engine by that memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HysteresisFiles/HysteresisSimulation.h"

namespace rfim {

// Numbered as the console's algorithm setting numbers them.
enum class EngineKind { BITS = 0, SORTED_LIST = 1, BRUTE_FORCE = 2 };

// Every engine, in the order they are listed to a user: sorted list, brute
// force, bits.
const std::vector<EngineKind>& EngineKinds();
// "bits", "sorted list", "brute force": as the programs print them.
const char* EngineName(EngineKind kind);
// "bits", "sorted", "brute": as a notebook names them.
const char* EngineShortName(EngineKind kind);

// Why (D, L) make no lattice the engine of that kind holds, or an empty text:
// LatticeProblem for the bits engine, StoredFieldLatticeProblem for the
// engines that store their fields.
std::string EngineLatticeProblem(EngineKind kind, int D, int L);

// Memory one run takes with the engine, in bytes (an estimate): the engine's
// bytes a spin (for the bits engine, a bit a site number and its summary of
// full words), plus a few megabytes for the queue and the actions.
double RunMemory(EngineKind kind, int D, int L);

// The memory the system can give a process now without swapping, in bytes
// (MemAvailable of /proc/meminfo, and no more than the process's limit on its
// address space), or -1 when it cannot be told.
double MemoryAvailable();

// The memory check of a run: what it takes (RunMemory) against what the
// system has (MemoryAvailable). A run fits when it takes less than `from`
// bytes (the system is then not asked), when the memory available cannot be
// told, or when it takes no more than is available. Each program says in its
// own words what does not fit.
struct MemoryCheck {
    double needed = 0;      // RunMemory
    double available = -1;  // MemoryAvailable; -1 when not asked or not known
    bool fits = true;
};
inline MemoryCheck CheckMemory(EngineKind kind, int D, int L, double from = 0)
{
    MemoryCheck check;
    check.needed = RunMemory(kind, D, L);
    if (check.needed < from)
        return check;
    check.available = MemoryAvailable();
    check.fits = check.available < 0 || check.needed <= check.available;
    return check;
}

// The sorted list while its run memory stays below SORTED_LIST_MEMORY_LIMIT
// bytes, the bits engine beyond: with D = 3 the sorted list up to L = 261,
// bits from L = 262.
constexpr double SORTED_LIST_MEMORY_LIMIT = 256000000;
EngineKind ChooseEngine(int D, int L);

// The engine of that kind with (R, D, L, seed); null for a number that names no
// engine. The engines' own refusals (std::invalid_argument, std::bad_alloc)
// reach the caller. A run of CHECKED_RUN_MEMORY or more that does not fit
// (CheckMemory) is refused with std::bad_alloc before any of it is taken: the
// system would otherwise hand out the pages as they are first touched, until
// it has to end a process.
constexpr double CHECKED_RUN_MEMORY = 64e6;
std::unique_ptr<HysteresisSimulation> MakeEngine(EngineKind kind, double R, int D, int L, int seed);

}  // namespace rfim
