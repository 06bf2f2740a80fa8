// MpiModule: what the batch programs ask of MPI, in a module of its own.
//
// Loading an MPI library and the libraries it needs costs every process some
// 4 to 6 ms before main, also when no launcher started it, which is most runs. The
// programs therefore do not link MPI: the module that does (rfim_mpi.so,
// installed in the library directory's rfim/) is loaded only under a launcher,
// and hands over its calls in one table.
#pragma once

#include <cstdint>
#include <vector>

namespace rfim {

struct MpiCalls {
    // MPI_CALLS_VERSION of the module: a program takes no table of another.
    int version;
    // MPI_Init_thread with MPI_THREAD_FUNNELED; MPI_Finalize; MPI_Abort on
    // MPI_COMM_WORLD.
    void (*start)(int* argc, char*** argv);
    void (*end)();
    void (*abort)(int status);
    int (*rank)();
    int (*size)();
    // The largest value among the ranks, on every rank.
    int (*largest)(int value);
    // Every rank's value, in rank order, into all (size() entries).
    void (*gather)(std::uint64_t value, std::uint64_t* all);
    // The int or the chars of rank root, on every rank.
    void (*broadcastInt)(int* value, int root);
    void (*broadcastChars)(char* text, int length, int root);
    // A message of doubles from rank source, and one to rank 0 that returns once
    // rank 0 has taken it. Both wait without spinning: a look, then a sleep from
    // 50 microseconds growing to a millisecond, while the workers compute.
    // The receive gives up, returning false with nothing received, once
    // stopped (when not null) returns true; it is asked between the looks.
    bool (*receive)(int source, std::vector<double>* message, bool (*stopped)());
    void (*send)(const std::vector<double>& message);
};

constexpr int MPI_CALLS_VERSION = 2;

}  // namespace rfim

// The module's one entry point.
extern "C" const rfim::MpiCalls* rfim_mpi_calls();
