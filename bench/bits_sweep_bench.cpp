// Whole-sweep timing of the bits engine: one full upward sweep of a lattice, with
// time, flips and avalanches per second, peak resident memory, and optionally the
// magnetisation loop M(H) at every 1/samples of the flips, with the seconds
// since the start (how the time of a sweep is spread over it).
//
//   bits_sweep_bench D L R [seed] [samples] [bits|sorted] [until] [lines]
//
// "sorted" runs the sorted-list engine instead, for comparison. With until
// (a fraction of the sites), the sweep stops once that fraction is up: a
// billion-site lattice's early phase can then be timed in a minute. The checksum
// covers every flipped site and avalanche field: a faster engine must print the
// same checksum for the same arguments. With "lines" the bits engine's site
// searches count their attempts and the random lines of the bits they ask for
// (BitsSiteSearch::LineCounts), which slows them: time such a run apart. Where
// the time goes:
//
//   perf record bits_sweep_bench 3 300 2.16 && perf report --no-children
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "HysteresisFiles/BitsHysteresisSimulation.h"
#include "HysteresisFiles/SortedListHysteresisSimulation.h"
#include "HysteresisFiles/SpinFlipAction.h"
#include "HysteresisFiles/SweepDriver.h"

using namespace rfim;

namespace {

// Counts flips and avalanches; prints (H, M/N) whenever another 1/samples of the
// lattice has flipped.
class SweepCounter : public SpinFlipAction {
public:
    explicit SweepCounter(long long every) : every(every) {}
    void flip(const int* coords) override
    {
        ++flips;
        for (int i = 0; i < simulation->D; ++i)
            Mix(static_cast<std::uint64_t>(coords[i]));
    }
    void endAvalanche(double H) override
    {
        ++avalanches;
        std::uint64_t bits;
        std::memcpy(&bits, &H, sizeof bits);
        Mix(bits);
        if (every > 0 && flips >= nextPrint) {
            std::printf(
                "MofH %.10g %.10g %.3f\n", H, double(simulation->M) / double(simulation->N),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            while (nextPrint <= flips)
                nextPrint += every;
        }
    }
    long long flips = 0;
    long long avalanches = 0;
    // FNV-1a over every flipped site and every avalanche field: equal checksums
    // mean the same run, digit for digit.
    std::uint64_t checksum = 14695981039346656037ull;

private:
    void Mix(std::uint64_t value)
    {
        for (int byte = 0; byte < 8; ++byte) {
            checksum ^= (value >> (8 * byte)) & 0xFF;
            checksum *= 1099511628211ull;
        }
    }
    long long every;
    long long nextPrint = 0;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s D L R [seed] [samples] [bits|sorted] [until] [lines]\n",
                     argv[0]);
        return 2;
    }
    const int D = std::atoi(argv[1]);
    const int L = std::atoi(argv[2]);
    const double R = std::atof(argv[3]);
    const int seed = argc > 4 ? std::atoi(argv[4]) : 1;
    const long long samples = argc > 5 ? std::atoll(argv[5]) : 0;
    const bool sorted = argc > 6 && std::strcmp(argv[6], "sorted") == 0;
    const double until = argc > 7 ? std::atof(argv[7]) : 1.0;
    const bool countLines = argc > 8 && std::strcmp(argv[8], "lines") == 0;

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
    auto* bitsEngine = dynamic_cast<BitsHysteresisSimulation*>(engine.get());
    if (bitsEngine)
        bitsEngine->search.countLines = countLines;
    SweepCounter counter(samples > 0 ? (engine->N + samples - 1) / samples : 0);
    engine->AddAction(counter);
    // M counts up spins minus down spins: the fraction up is (M + N) / 2N.
    const double stopM = until >= 1.0 ? engine->N : (2.0 * until - 1.0) * engine->N;
    SweepDriver(*engine).Run([&] { return engine->M >= stopM; }, [] {});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("engine %s D %d L %d R %g seed %d\n", sorted ? "sorted" : "bits", D, L, R, seed);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 +
                       usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
    std::printf("cpu_seconds %.3f ", cpu);
    std::printf("seconds %.3f flips %lld avalanches %lld flips/s %.4g avalanches/s %.4g "
                "peakRSS_MB %.1f finalH %.10g checksum %016llx\n",
                seconds, counter.flips, counter.avalanches, counter.flips / seconds,
                counter.avalanches / seconds, usage.ru_maxrss / 1024.0, engine->H,
                static_cast<unsigned long long>(counter.checksum));
    if (bitsEngine && countLines) {
        const BitsSiteSearch::LineCounts& c = bitsEngine->search.lines;
        std::printf("searches in_turn %lld pipelined %lld tracked %lld\n", c.inTurnSearches,
                    c.pipelinedSearches, c.trackedSearches);
        std::printf("attempts in_turn %lld pipelined %lld tracked %lld\n", c.inTurnAttempts,
                    c.pipelinedAttempts, c.trackedAttempts);
        std::printf("lines site %lld neighbor %lld summary %lld random_lines %lld\n", c.siteLines,
                    c.neighborLines, c.summaryLines, c.RandomLines());
    }
    return 0;
}
