// The engines by kind and the memory estimate.
#include "HysteresisFiles/EngineFactory.h"

#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <string>

#include "HysteresisFiles/BitsHysteresisSimulation.h"
#include "HysteresisFiles/BruteForceHysteresisSimulation.h"
#include "HysteresisFiles/SortedListHysteresisSimulation.h"

namespace rfim {

namespace {

// Per spin: a stored field (8 bytes), a spin and an up-neighbour count (1 each),
// and for the sorted list the site's place in the sorted order (4).
double BytesPerSpin(EngineKind kind) { return kind == EngineKind::SORTED_LIST ? 14 : 10; }

// The bits engine keeps a bit per site number (numbers by blocks include
// their padding) and a bit per 32-bit word in its summary of full words.
double BitsBytes(int D, int L)
{
    const double numbers = BitsHysteresisSimulation::NumbersByBlocks(D, L)
                               ? double(SiteLattice::BlockedNumbers(D, L))
                               : std::pow(double(L), double(D));
    return numbers / 8 * (1 + 1.0 / SpinBits::WORD_BITS);
}

}  // namespace

const char* EngineName(EngineKind kind)
{
    switch (kind) {
    case EngineKind::BITS:
        return "bits";
    case EngineKind::SORTED_LIST:
        return "sorted list";
    case EngineKind::BRUTE_FORCE:
        return "brute force";
    }
    return "unknown";
}

double RunMemory(EngineKind kind, int D, int L)
{
    // 5,000,000 bytes for the queue and the actions, 2,000,000 for the rest.
    const double engine = kind == EngineKind::BITS
                              ? BitsBytes(D, L)
                              : std::pow(double(L), double(D)) * BytesPerSpin(kind);
    return engine + 7000000;
}

double MemoryAvailable()
{
    double available = -1;
    std::ifstream meminfo("/proc/meminfo");
    std::string key, unit;
    double kilobytes;
    while (meminfo >> key >> kilobytes >> unit)
        if (key == "MemAvailable:") {
            available = kilobytes * 1024;
            break;
        }
    // A process limited in address space (ulimit -v) gets no more than that,
    // whatever the system has free.
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const double most = double(limit.rlim_cur);
        if (available < 0 || most < available)
            available = most;
    }
    return available;
}

EngineKind ChooseEngine(int D, int L)
{
    return RunMemory(EngineKind::SORTED_LIST, D, L) < 256000000 ? EngineKind::SORTED_LIST
                                                                 : EngineKind::BITS;
}

std::unique_ptr<HysteresisSimulation> MakeEngine(EngineKind kind, double R, int D, int L, int seed)
{
    // Only a lattice an engine can hold has a size to weigh; the engine gives
    // the reason for any other.
    const std::string problem =
        kind == EngineKind::BITS ? LatticeProblem(D, L) : StoredFieldLatticeProblem(D, L);
    if (problem.empty()) {
        const double needed = RunMemory(kind, D, L);
        if (needed >= CHECKED_RUN_MEMORY) {
            const double available = MemoryAvailable();
            if (available >= 0 && needed > available)
                throw std::bad_alloc();
        }
    }
    switch (kind) {
    case EngineKind::BITS:
        return std::make_unique<BitsHysteresisSimulation>(R, D, L, seed);
    case EngineKind::SORTED_LIST:
        return std::make_unique<SortedListHysteresisSimulation>(R, D, L, seed);
    case EngineKind::BRUTE_FORCE:
        return std::make_unique<BruteForceHysteresisSimulation>(R, D, L, seed);
    }
    return nullptr;
}

}  // namespace rfim
