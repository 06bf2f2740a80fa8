// HysteresisSimulation: the abstract engine every avalanche engine derives from,
// with the run parameters, the public state that actions read, and the lattice
// conventions shared by all engines.
#pragma once

#include <string>
#include <vector>

#include "HysteresisFiles/IntQueue.h"

namespace rfim {

class SpinFlipAction;

// Marker between the time steps (shells) of an avalanche in an engine's queue.
constexpr int END_OF_SHELL = -1;

class HysteresisSimulation {
public:
    // Sweep direction; the values are used as numbers (a flipped spin takes the
    // value of the direction, M changes by twice it).
    enum DIR { UP = 1, DOWN = -1 };

    // The counts are 64-bit: the bits engine's lattices reach past 2^31 sites.
    double R;          // disorder: standard deviation of the random fields
    int D;             // dimension
    int L;             // side length
    long long N;       // number of spins, L^D
    int Z;             // neighbours per site, 2D
    double H;          // external field; during an avalanche, the field it started at
    long long M;       // magnetization: sum of all spins
    long long shells;  // time steps of the avalanche in progress or just ended
    std::vector<SpinFlipAction*> actions;  // registered actions, not owned

    // Throws std::invalid_argument when (D, L) make no lattice an engine can hold,
    // or when R is a disorder no engine can sweep (DisorderProblem).
    HysteresisSimulation(double R, int D, int L);
    virtual ~HysteresisSimulation();
    HysteresisSimulation(const HysteresisSimulation&) = delete;
    HysteresisSimulation& operator=(const HysteresisSimulation&) = delete;

    // Runs the next avalanche in the engine's default direction.
    virtual void FlipNext() = 0;
    // True when the spin at the given D coordinates is up.
    virtual bool operator()(const int* coords) const = 0;
    // The field at which the next avalanche in the default direction starts,
    // found without flipping a spin; false when no spin is left to flip that
    // way. The next FlipNext() runs exactly that avalanche; H is left as it
    // is. An engine that cannot look ahead throws std::logic_error.
    virtual bool PeekNext(double* field);

    // Registration: append the action, point it at this engine, let it set up.
    void AddAction(SpinFlipAction& action);
    // The engine no longer reports to the action (its latest registration);
    // nothing happens to an action that is not registered.
    void RemoveAction(SpinFlipAction& action);

    // What observers need of the avalanche just ended (in endAvalanche, and
    // until the next one starts): the spins it flipped, and its trigger's site
    // in row order (coordinate 0 the most significant: the numbering of every
    // file and array handed out, however the engine numbers its sites), -1
    // before the first avalanche. The trigger is known from the avalanche's
    // first flip on.
    long long AvalancheSize() const
    {
        return (M > avalancheStartM ? M - avalancheStartM : avalancheStartM - M) / 2;
    }
    long long AvalancheTrigger() const
    {
        return avalancheTrigger < 0 ? -1 : RowOrder(avalancheTrigger);
    }

    // Leaves H at field between two avalanches: the field raised (or lowered)
    // this far with no spin flipping. A driver calls it only with a field that
    // lies between the avalanche just run and the next one (PeekNext), in the
    // sweep's direction.
    void HoldField(double field) { H = field; }

protected:
    void NotifyFlip(const int* coords) const;
    void NotifyEndAvalanche() const;

    // The site in row order of the engine's number of it: the same number for
    // the engines that number their sites row by row.
    virtual long long RowOrder(long long number) const { return number; }

    // The queue entry `ahead` places from the front, or END_OF_SHELL when the
    // queue is shorter: avalanches fetch early the state of the sites they
    // reach soon.
    template <class Entry>
    static Entry QueueAhead(const EntryQueue<Entry>& queue, std::size_t ahead)
    {
        return queue.size() > ahead ? queue.peek(ahead) : END_OF_SHELL;
    }
    // Runs an avalanche from trigger one time step (shell) at a time, breadth
    // first, counting the steps in shells: entries for which done(e) holds (a
    // site queued twice in one step) are skipped, every other entry is handed to
    // flip(e), which flips it and queues the neighbours it destabilises. A step
    // made only of skipped entries still counts.
    template <class Entry, class Done, class Flip>
    void PropagateShells(EntryQueue<Entry>& queue, Entry trigger, Done done, Flip flip)
    {
        queue.push_back(trigger);
        queue.push_back(END_OF_SHELL);
        shells = 0;
        avalancheStartM = M;
        avalancheTrigger = trigger;
        while (!queue.empty()) {
            Entry e = queue.pop_front();
            if (e == END_OF_SHELL) {
                ++shells;
                if (queue.empty())
                    break;
                queue.push_back(END_OF_SHELL);
                e = queue.pop_front();  // markers are never adjacent
            }
            if (!done(e))
                flip(e);
        }
    }

private:
    long long avalancheStartM = 0;    // M before the avalanche in progress or just ended
    long long avalancheTrigger = -1;  // its trigger, in the engine's numbering
};

class BiDirectionalHysteresisSimulation : public HysteresisSimulation {
public:
    using HysteresisSimulation::HysteresisSimulation;
    void FlipNext() override { FlipNext(UP); }
    virtual void FlipNext(DIR dir) = 0;
    bool PeekNext(double* field) override { return PeekNext(UP, field); }
    // The field of the next avalanche in direction dir, as PeekNext(field):
    // the next FlipNext(dir) runs it, whatever was peeked in between.
    virtual bool PeekNext(DIR dir, double* field) = 0;
};

// Largest lattice an engine numbers: the bits engine's site numbers are
// 64-bit, and at 2^62 sites its numbers, with the padding of blocks, and its
// counts and sums of spins stay far inside their range. Memory runs out long
// before: what a machine can hold is its own check (CheckMemory, EngineFactory.h).
constexpr long long MAX_SITES = 1LL << 62;
// Largest lattice of the engines that store a field per site, whose site
// indices are ints.
constexpr long long MAX_STORED_FIELD_SITES = 2147483647LL;

// Why (D, L) make no lattice the engines can hold, or an empty text when they do:
// D and L must be at least 1, D at most 64, and L^D at most MAX_SITES.
std::string LatticeProblem(int D, int L);
// The same for the engines that store their fields: L^D below 2^31 as well.
std::string StoredFieldLatticeProblem(int D, int L);

// Largest |R| the engines sweep. The generator's Gaussian deviates stay below 8
// in magnitude, and the bits engine starts no lower than -3 - 8.04|R| on any
// lattice, so with |R| <= 1e15 every threshold Z - 2k - field, and every field
// the bits engine passes, lies below 2^53 in magnitude, where doubles are at most
// 1 apart: the couplings (steps of 2 between neighbouring classes) stay resolved
// above the rounding of the fields, the thresholds of one site keep their order
// from class to class, and the bits engine's starting field is an exact integer.
// Beyond, the couplings round away.
constexpr double MAX_DISORDER = 1e15;

// Why R is a disorder no engine can sweep (not a number, infinite, or |R| above
// MAX_DISORDER), or an empty text when it is one.
std::string DisorderProblem(double R);

}  // namespace rfim
