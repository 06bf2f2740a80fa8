// Shared state and avalanche propagation of the engines that store their fields.
#include "HysteresisFiles/StoredFieldHysteresisSimulation.h"

#include "HysteresisFiles/Prefetch.h"

namespace rfim {

StoredFieldHysteresisSimulation::StoredFieldHysteresisSimulation(double R_, int D_, int L_,
                                                                 int seed)
    : BiDirectionalHysteresisSimulation(R_, D_, L_),
      records(RECORD_BYTES * static_cast<std::size_t>(N), 0),
      fields(records.data()),
      spins(records.data()),
      nUp(records.data()),
      lattice(D, L),
      neighbors(Z),
      generator(seed),
      flipCoords(D)
{
    for (int i = 0; i < N; ++i) {
        fields.Set(i, R * generator.Gaussian());
        spins[i] = -1;
    }
}

bool StoredFieldHysteresisSimulation::operator()(const int* coords) const
{
    return spins[GetLoc(coords)] == 1;
}

void StoredFieldHysteresisSimulation::FlipSpin(int site, int* coords, DIR dir)
{
    spins[site] = static_cast<std::int8_t>(dir);
    M += 2 * dir;
    NotifyFlip(coords);
}

void StoredFieldHysteresisSimulation::FlipNext(DIR dir)
{
    int s0;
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
    GiveBack(pendingTrigger, pendingDir);
    pendingTrigger = -1;
}

void StoredFieldHysteresisSimulation::Avalanche(int s0, DIR dir)
{
    int* coords = flipCoords.data();
    // A site can be queued more than once in the same shell.
    PropagateShells(queue, s0, [&](int e) { return spins[e] == dir; }, [&](int e) {
        // A site a few entries on in the queue flips soon: ask early for the
        // state of its neighbours, which lie far apart. Steps past a boundary
        // are not wrapped; a prefetch is only a hint.
        const int ahead = QueueAhead(queue, LOOKAHEAD);
        if (ahead != END_OF_SHELL)
            lattice.ForUnwrappedNeighbors(ahead, D, [this](int n) { fields.PrefetchRecord(n); });
        GetCoords(e, coords);
        FlipSpin(e, coords, dir);
        GetNeighbors(e, coords);
        for (int k = 0; k < Z; ++k) {
            const int n = neighbors[k];
            nUp[n] = static_cast<std::uint8_t>(nUp[n] + dir);
            // Strictly unstable only: a local field of exactly 0 flips nothing.
            if (spins[n] != dir && dir * (double(2 * nUp[n] - Z) + fields[n] + H) > 0)
                queue.push_back(n);
        }
    });
    NotifyEndAvalanche();
}

}  // namespace rfim
