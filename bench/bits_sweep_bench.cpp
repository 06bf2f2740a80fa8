// Whole-sweep timing of the bits engine: one full upward sweep of a lattice, with
// time, flips and avalanches per second, peak resident memory, and optionally the
// magnetisation loop M(H) at every 1/samples of the flips.
//
//   bits_sweep_bench D L R [seed] [samples] [sorted]
//
// "sorted" runs the sorted-list engine instead, for comparison.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "HysteresisFiles/BitsHysteresisSimulation.h"
#include "HysteresisFiles/SortedListHysteresisSimulation.h"
#include "HysteresisFiles/SpinFlipAction.h"

namespace {

// Counts flips and avalanches; prints (H, M/N) whenever another 1/samples of the
// lattice has flipped.
class SweepCounter : public SpinFlipAction {
public:
    explicit SweepCounter(long long every) : every(every) {}
    void flip(const int*) override { ++flips; }
    void endAvalanche(double H) override
    {
        ++avalanches;
        if (every > 0 && flips >= nextPrint) {
            std::printf("MofH %.10g %.10g\n", H,
                        double(simulation->M) / double(simulation->N));
            while (nextPrint <= flips)
                nextPrint += every;
        }
    }
    long long flips = 0;
    long long avalanches = 0;

private:
    long long every;
    long long nextPrint = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s D L R [seed] [samples] [sorted]\n", argv[0]);
        return 2;
    }
    const int D = std::atoi(argv[1]);
    const int L = std::atoi(argv[2]);
    const double R = std::atof(argv[3]);
    const int seed = argc > 4 ? std::atoi(argv[4]) : 1;
    const long long samples = argc > 5 ? std::atoll(argv[5]) : 0;
    const bool sorted = argc > 6 && std::strcmp(argv[6], "sorted") == 0;

    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<HysteresisSimulation> engine;
    try {
        if (sorted)
            engine = std::make_unique<SortedListHysteresisSimulation>(R, D, L, seed);
        else
            engine = std::make_unique<BitsHysteresisSimulation>(R, D, L, seed);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    SweepCounter counter(samples > 0 ? (engine->N + samples - 1) / samples : 0);
    engine->AddAction(counter);
    while (engine->M < engine->N)
        engine->FlipNext();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("engine %s D %d L %d R %g seed %d\n", sorted ? "sorted" : "bits", D, L, R, seed);
    std::printf("seconds %.3f flips %lld avalanches %lld flips/s %.4g avalanches/s %.4g "
                "peakRSS_MB %.1f finalH %.10g\n",
                seconds, counter.flips, counter.avalanches, counter.flips / seconds,
                counter.avalanches / seconds, usage.ru_maxrss / 1024.0, engine->H);
    return 0;
}
