// Fuzz target for the console: the input is a session's command stream, run by
// the console's own command loop in a fresh working directory.
//
// The helper programs are not started: the plotting program's and the lattice
// display's pipes lead to /dev/null, and no worker is forked to feed them. The
// link wraps the engine factory so that the runs of one input stay small (a
// lattice of at most 4096 sites, 64 runs' worth of sites in all; beyond, the
// engine is refused as one that does not fit) and the memory the console counts
// on is 1 GB, whatever the machine has.
#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "HysteresisFiles/EngineFactory.h"
#include "console/Session.h"
#include "console/Spawn.h"

using rfim::EngineKind;
using rfim::HysteresisSimulation;

namespace {

constexpr long long MOST_SITES = 4096;
constexpr long long BUDGET = 64 * (MOST_SITES + 1024);
long long spent = 0;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

// The mangled names of rfim::MakeEngine and rfim::MemoryAvailable: C linkage
// for a C++ function, as the linker sees it.
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
extern "C" std::unique_ptr<HysteresisSimulation>
__real__ZN4rfim10MakeEngineENS_10EngineKindEdiii(EngineKind kind, double R, int D, int L, int seed);

extern "C" std::unique_ptr<HysteresisSimulation>
__wrap__ZN4rfim10MakeEngineENS_10EngineKindEdiii(EngineKind kind, double R, int D, int L, int seed)
{
    // Lattices the engines refuse go to them, for their own reasons.
    if (!rfim::LatticeProblem(D, L).empty())
        return __real__ZN4rfim10MakeEngineENS_10EngineKindEdiii(kind, R, D, L, seed);
    long long sites = 1;
    for (int i = 0; i < D && sites <= MOST_SITES; ++i)
        sites *= L;
    spent += sites + 1024;
    if (sites > MOST_SITES || spent > BUDGET)
        throw std::bad_alloc();
    return __real__ZN4rfim10MakeEngineENS_10EngineKindEdiii(kind, R, D, L, seed);
}

extern "C" double __wrap__ZN4rfim15MemoryAvailableEv() { return 1e9; }

// The helper programs, as Spawn.cpp would start them, but going nowhere.
namespace rfim {

std::FILE* StartDetachedWriter(const char*, const std::string&)
{
    return std::fopen("/dev/null", "we");
}

void QuitThrough(std::FILE* pipe, const char* quitLine)
{
    std::fputs(quitLine, pipe);
    std::fclose(pipe);
}

bool ForkDetached(int) { return false; }

}  // namespace rfim

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const std::string top = [] {
        char here[] = "console_fuzz_work_XXXXXX";
        const char* made = mkdtemp(here);
        if (made == nullptr)
            std::abort();
        return std::string(made);
    }();
    const int fd = memfd_create("commands", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) ||
        lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    const std::string work = top + "/run";
    if (mkdir(work.c_str(), 0700) != 0 || chdir(work.c_str()) != 0)
        std::abort();
    spent = 0;
    rfim::RunSession(fd, "fuzz input", nullptr);
    close(fd);
    if (chdir("../..") != 0)
        std::abort();
    nftw(work.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
