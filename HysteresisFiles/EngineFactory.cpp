// The table of the engines, the memory estimate and the engine choice.
#include "HysteresisFiles/EngineFactory.h"

#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <new>
#include <string>

#include "HysteresisFiles/BitsHysteresisSimulation.h"
#include "HysteresisFiles/BruteForceHysteresisSimulation.h"
#include "HysteresisFiles/SortedListHysteresisSimulation.h"

namespace rfim {

namespace {

// The bits engine keeps a bit per site number (numbers by blocks include
// their padding) and a bit per 32-bit word in its summary of full words.
double BitsBytes(int D, int L)
{
    const double numbers = BitsHysteresisSimulation::NumbersByBlocks(D, L)
                               ? double(SiteLattice::BlockedNumbers(D, L))
                               : std::pow(double(L), double(D));
    return numbers / 8 * (1 + 1.0 / SpinBits::WORD_BITS);
}

// Per spin: a stored field (8 bytes), a spin and an up-neighbour count (1 each),
// and for the sorted list the site's place in the sorted order (4).
template <int BYTES_PER_SPIN>
double StoredFieldBytes(int D, int L)
{
    return std::pow(double(L), double(D)) * BYTES_PER_SPIN;
}

template <class Engine>
std::unique_ptr<HysteresisSimulation> Make(double R, int D, int L, int seed)
{
    return std::make_unique<Engine>(R, D, L, seed);
}

// Everything the programs and the Python module know of an engine: a new
// engine is one more row.
struct EngineEntry {
    EngineKind kind;
    const char* name;               // as the programs print it
    const char* shortName;          // as a notebook names it
    bool storesFields;              // a field a site: int site numbers, below 2^31 sites
    double (*bytes)(int D, int L);  // the engine's arrays
    std::unique_ptr<HysteresisSimulation> (*make)(double R, int D, int L, int seed);
};

// In the order they are listed to a user.
const EngineEntry ENGINES[] = {
    {EngineKind::SORTED_LIST, "sorted list", "sorted", true, StoredFieldBytes<14>,
     Make<SortedListHysteresisSimulation>},
    {EngineKind::BRUTE_FORCE, "brute force", "brute", true, StoredFieldBytes<10>,
     Make<BruteForceHysteresisSimulation>},
    {EngineKind::BITS, "bits", "bits", false, BitsBytes, Make<BitsHysteresisSimulation>},
};

const EngineEntry* Find(EngineKind kind)
{
    for (const EngineEntry& entry : ENGINES)
        if (entry.kind == kind)
            return &entry;
    return nullptr;
}

}  // namespace

const std::vector<EngineKind>& EngineKinds()
{
    static const std::vector<EngineKind> kinds = [] {
        std::vector<EngineKind> all;
        for (const EngineEntry& entry : ENGINES)
            all.push_back(entry.kind);
        return all;
    }();
    return kinds;
}

const char* EngineName(EngineKind kind)
{
    const EngineEntry* entry = Find(kind);
    return entry ? entry->name : "unknown";
}

const char* EngineShortName(EngineKind kind)
{
    const EngineEntry* entry = Find(kind);
    return entry ? entry->shortName : "unknown";
}

std::string EngineLatticeProblem(EngineKind kind, int D, int L)
{
    const EngineEntry* entry = Find(kind);
    return entry && !entry->storesFields ? LatticeProblem(D, L) : StoredFieldLatticeProblem(D, L);
}

double RunMemory(EngineKind kind, int D, int L)
{
    // 5,000,000 bytes for the queue and the actions, 2,000,000 for the rest.
    const EngineEntry* entry = Find(kind);
    const double engine = entry ? entry->bytes(D, L) : StoredFieldBytes<10>(D, L);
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
    return RunMemory(EngineKind::SORTED_LIST, D, L) < SORTED_LIST_MEMORY_LIMIT
               ? EngineKind::SORTED_LIST
               : EngineKind::BITS;
}

std::unique_ptr<HysteresisSimulation> MakeEngine(EngineKind kind, double R, int D, int L, int seed)
{
    const EngineEntry* entry = Find(kind);
    if (entry == nullptr)
        return nullptr;
    // Only a lattice an engine can hold has a size to weigh; the engine gives
    // the reason for any other.
    if (EngineLatticeProblem(kind, D, L).empty() &&
        !CheckMemory(kind, D, L, CHECKED_RUN_MEMORY).fits)
        throw std::bad_alloc();
    return entry->make(R, D, L, seed);
}

}  // namespace rfim
