// The sorted-list sweep without any action, timed apart from the engine's
// construction: what the Python package's recording sweep is measured against
// (bench/python_recording.py).
//
//   bare_sweep [L] [repeat]    D = 3, R = 2.16, seed 1; default L = 200, 3 runs
//
// Prints the best CPU seconds of the sweep and the number of avalanches.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "HysteresisFiles/SortedListHysteresisSimulation.h"
#include "HysteresisFiles/SweepDriver.h"

using namespace rfim;

namespace {

double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv)
{
    const int L = argc > 1 ? std::atoi(argv[1]) : 200;
    const int repeat = argc > 2 ? std::atoi(argv[2]) : 3;
    double best = 0;
    long avalanches = 0;
    for (int r = 0; r < repeat; ++r) {
        SortedListHysteresisSimulation engine(2.16, 3, L, 1);
        SweepDriver sweep(engine);
        const double start = CpuSeconds();
        sweep.RunToEnd();
        const double seconds = CpuSeconds() - start;
        avalanches = sweep.Avalanches();
        if (r == 0 || seconds < best)
            best = seconds;
    }
    std::printf("%.6f %ld\n", best, avalanches);
    return 0;
}
