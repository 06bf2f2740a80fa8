// Sorted-list engine: construction plus a full upward sweep for D = 3, against
// the floor no implementation of this engine can beat (drawing N Gaussians and
// sorting N doubles), and the cost of the batch actions on top of a sweep.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "HysteresisFiles/CheckSpanningAction.h"
#include "HysteresisFiles/CorrelationFunctionAction.h"
#include "HysteresisFiles/MofHRealAction.h"
#include "HysteresisFiles/RandomGenerator.h"
#include "HysteresisFiles/SizeDistributionAction.h"
#include "HysteresisFiles/SizeDistributionMomentsAction.h"
#include "HysteresisFiles/SortedListHysteresisSimulation.h"
#include "HysteresisFiles/SweepDriver.h"

using namespace rfim;

namespace {

void SortedListSweep(benchmark::State& state)
{
    const int L = static_cast<int>(state.range(0));
    long flips = 0;
    for (auto _ : state) {
        SortedListHysteresisSimulation engine(2.16, 3, L, 1);
        SweepDriver(engine).RunToEnd();
        flips += engine.N;
    }
    state.counters["flips/s"] = benchmark::Counter(double(flips), benchmark::Counter::kIsRate);
}

void GaussiansAndSortFloor(benchmark::State& state)
{
    const int L = static_cast<int>(state.range(0));
    // The largest registered width, 200, gives 8,000,000 spins, well within an int.
    const int N = L * L * L;
    long spins = 0;
    for (auto _ : state) {
        RandomGenerator generator(1);
        std::vector<double> fields(N);
        for (double& f : fields)
            f = 2.16 * generator.Gaussian();
        std::sort(fields.begin(), fields.end());
        // Nothing reads the sorted fields, so without this the compiler could drop the work being
        // timed.
        benchmark::DoNotOptimize(fields.data());
        spins += N;
    }
    state.counters["spins/s"] = benchmark::Counter(double(spins), benchmark::Counter::kIsRate);
}

// The five batch actions registered in the batch programs' order.
void SortedListSweepWithActions(benchmark::State& state)
{
    const int L = static_cast<int>(state.range(0));
    CheckSpanningAction check;
    MofHRealAction mofh(&check, 1000);
    SizeDistributionAction sizes(&check, 1.1);
    SizeDistributionMomentsAction moments(&sizes, &check, 4);
    CorrelationFunctionAction correl(&check, 4, 200000);
    long flips = 0;
    for (auto _ : state) {
        SortedListHysteresisSimulation engine(2.16, 3, L, 1);
        RunSweep(engine, {&check, &mofh, &sizes, &moments, &correl});
        benchmark::DoNotOptimize(correl.GetY(0));
        flips += engine.N;
    }
    state.counters["flips/s"] = benchmark::Counter(double(flips), benchmark::Counter::kIsRate);
}

}  // namespace

// The arguments are lattice widths: 125,000, 1,000,000 and 8,000,000 spins.
BENCHMARK(SortedListSweep)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(GaussiansAndSortFloor)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(SortedListSweepWithActions)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
