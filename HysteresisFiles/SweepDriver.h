// SweepDriver: the one loop that runs an engine through a branch of the
// hysteresis loop, one avalanche (FlipNext) at a time, for every program, the
// Python module and the benchmarks: to the end of the branch, or up to a field,
// or until the caller stops it, with the caller's own work after every
// avalanche. It counts the calls it makes of the engine, so that a caller can
// make the same calls again on a new engine.
#pragma once

#include <cassert>
#include <stdexcept>
#include <vector>

#include "HysteresisFiles/HysteresisSimulation.h"

namespace rfim {

class SweepDriver {
public:
    using DIR = HysteresisSimulation::DIR;

    // A sweep of engine in direction dir. Sweeping down needs an engine that
    // sweeps both ways: std::invalid_argument otherwise.
    explicit SweepDriver(HysteresisSimulation& engine, DIR dir = HysteresisSimulation::UP)
        : engine(engine),
          both(dynamic_cast<BiDirectionalHysteresisSimulation*>(&engine)),
          dir(dir),
          target(dir * engine.N)
    {
        if (dir == HysteresisSimulation::DOWN && both == nullptr)
            throw std::invalid_argument("this engine sweeps up only: it cannot lower the field");
    }

    // Every spin points along the direction: M is N (up) or -N (down).
    bool Complete() const { return engine.M == target; }

    // From now on the sweep ends before the first avalanche whose field lies
    // beyond bound in its direction, or when no avalanche is left: each one is
    // looked at (Peek) before it runs.
    void StopBeyond(double bound)
    {
        bounded = true;
        this->bound = bound;
    }

    // Why Run returned.
    enum Outcome {
        COMPLETE,   // every spin points along the direction (no bound)
        BEYOND,     // the next avalanche lies beyond the bound, or there is none
        STOPPED,    // the caller's stop() said so
        EXHAUSTED,  // the engine found no avalanche to run
    };

    // Runs avalanches: before each, stop() is asked, then the end of the branch
    // (or, with a bound, the next avalanche's field) is checked; after each
    // that flipped a spin, afterAvalanche() runs. What either of them throws
    // leaves the sweep at an avalanche boundary, with its calls counted.
    template <class Stop, class After>
    Outcome Run(Stop stop, After afterAvalanche)
    {
        for (;;) {
            if (stop())
                return STOPPED;
            if (bounded) {
                double next;
                if (!Peek(&next) || next * dir > bound * dir)
                    return BEYOND;
            } else if (Complete()) {
                return COMPLETE;
            }
            if (!Next())
                return EXHAUSTED;
            afterAvalanche();
        }
    }
    // The branch to its end, with afterAvalanche() after every avalanche.
    // While a spin is left, every engine flips at least one spin a call.
    template <class After>
    void RunToEnd(After afterAvalanche)
    {
        while (!Complete()) {
            const bool flipped = Next();
            assert(flipped && "an engine flips a spin while one is left");
            (void)flipped;
            afterAvalanche();
        }
    }
    void RunToEnd()
    {
        RunToEnd([] {});
    }

    // One call of FlipNext in the direction: false when it flipped nothing.
    bool Next()
    {
        const long long before = engine.M;
        if (both)
            both->FlipNext(dir);
        else
            engine.FlipNext();
        ++calls;
        peekedLast = false;
        if (engine.M == before)
            return false;
        ++avalanches;
        return true;
    }
    // The field of the next avalanche in the direction, without running it
    // (PeekNext); false when none is left.
    bool Peek(double* field)
    {
        peekedLast = true;
        return both ? both->PeekNext(dir, field) : engine.PeekNext(field);
    }

    // The FlipNext calls made, those that flipped spins, and whether a look
    // ahead came after the last call of FlipNext (or before the first).
    long long Calls() const { return calls; }
    long long Avalanches() const { return avalanches; }
    bool PeekedLast() const { return peekedLast; }

private:
    HysteresisSimulation& engine;
    BiDirectionalHysteresisSimulation* both;
    DIR dir;
    long long target;
    bool bounded = false;
    double bound = 0.0;
    long long calls = 0;
    long long avalanches = 0;
    bool peekedLast = false;
};

// The batch programs' run: registers the actions in order (AddAction), then
// sweeps the engine up to the end of the branch.
inline void RunSweep(HysteresisSimulation& engine, const std::vector<SpinFlipAction*>& actions)
{
    for (SpinFlipAction* action : actions)
        engine.AddAction(*action);
    SweepDriver(engine).RunToEnd();
}

}  // namespace rfim
