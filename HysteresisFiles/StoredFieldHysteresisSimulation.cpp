// Shared state and avalanche propagation of the engines that store their fields.
#include "HysteresisFiles/StoredFieldHysteresisSimulation.h"

#include <stdexcept>

namespace rfim {

namespace {

// Site indices and the arrays by site are ints: the side is refused before
// anything is built when L^D passes 2^31 - 1 (the base gives the reason of
// any other refusal).
int CheckedSide(int D, int L)
{
    if (LatticeProblem(D, L).empty()) {
        const std::string problem = StoredFieldLatticeProblem(D, L);
        if (!problem.empty())
            throw std::invalid_argument(problem);
    }
    return L;
}

}  // namespace

StoredFieldHysteresisSimulation::StoredFieldHysteresisSimulation(double R_, int D_, int L_,
                                                                 int seed)
    : BiDirectionalHysteresisSimulation(R_, D_, CheckedSide(D_, L_)),
      lattice(D, L),
      neighbors(Z),
      generator(seed),
      flipCoords(D)
{
}

bool StoredFieldHysteresisSimulation::operator()(const int* coords) const
{
    return Spin(GetLoc(coords)) == 1;
}

void StoredFieldHysteresisSimulation::FlipNext(DIR dir)
{
    int s0;
    // The search has already advanced past a kept trigger, so it is run directly, at the field
    // found with it.
    if (pendingTrigger >= 0 && pendingDir == dir) {
        s0 = pendingTrigger;
        H = pendingH;
        pendingTrigger = -1;
    } else {
        DropPending();
        s0 = FindNext(dir);
    }
    if (s0 < 0)
        return;
    Avalanche(s0, dir);
}

bool StoredFieldHysteresisSimulation::PeekNext(DIR dir, double* field)
{
    if (pendingTrigger >= 0 && pendingDir != dir)
        DropPending();
    if (pendingTrigger < 0) {
        const double h = H;
        const int trigger = FindNext(dir);
        if (trigger < 0)
            return false;
        pendingTrigger = trigger;
        pendingDir = dir;
        pendingH = H;
        H = h;
    }
    *field = pendingH;
    return true;
}

void StoredFieldHysteresisSimulation::DropPending()
{
    if (pendingTrigger < 0)
        return;
    // GiveBack needs the trigger and its own search direction, so the mark is cleared only
    // afterwards.
    GiveBack(pendingTrigger, pendingDir);
    pendingTrigger = -1;
}

}  // namespace rfim
