// StoredFieldHysteresisSimulation: what the sorted-list and brute-force engines
// share: a stored random field, spin and up-neighbour count for every site, the
// shell-by-shell avalanche propagation and the trigger kept by a look ahead.
// They differ in how they lay out their sites and find the next trigger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HysteresisFiles/HugePageAllocator.h"
#include "HysteresisFiles/HysteresisSimulation.h"
#include "HysteresisFiles/IntQueue.h"
#include "HysteresisFiles/Lattice.h"
#include "HysteresisFiles/Prefetch.h"
#include "HysteresisFiles/RandomGenerator.h"

namespace rfim {

class StoredFieldHysteresisSimulation : public BiDirectionalHysteresisSimulation {
public:
    // Seeds the generator; the engine draws field(i) = R * Gaussian for
    // i = 0..N-1 in index order, before any other use of the generator.
    StoredFieldHysteresisSimulation(double R, int D, int L, int seed);

    bool operator()(const int* coords) const override;

    // Finds the trigger of the next avalanche in direction dir and runs the
    // avalanche; does nothing when no spin is left to flip.
    using BiDirectionalHysteresisSimulation::FlipNext;
    void FlipNext(DIR dir) override;
    // The next trigger in direction dir, or -1 when there is none; sets H to
    // the field at which it becomes unstable.
    virtual int FindNext(DIR dir) = 0;
    // The field of the next avalanche in direction dir, found by FindNext and
    // kept with its trigger: the next FlipNext(dir) runs it without searching
    // again. H is left as it is. A look the other way first gives the kept
    // trigger back (GiveBack).
    using BiDirectionalHysteresisSimulation::PeekNext;
    bool PeekNext(DIR dir, double* field) override;

    // Lattice conventions: coordinate 0 is the most significant; neighbours are
    // listed +1 then -1 along each axis in turn, periodic.
    void GetCoords(int site, int* coords) const { lattice.GetCoords(site, coords); }
    int GetLoc(const int* coords) const { return lattice.GetLoc(coords); }
    // Fills neighbors with the Z neighbour indices of site (coords are its own).
    void GetNeighbors(int site, const int* coords)
    {
        lattice.GetNeighbors(site, coords, neighbors.data());
    }

    // The random field, spin and up-neighbour count of a site, however the
    // engine stores them; not for loops over the lattice.
    virtual double Field(int site) const = 0;
    virtual int Spin(int site) const = 0;
    virtual int NumUp(int site) const = 0;
    // Every random field, by site (N of them).
    virtual void GetFields(double* bySite) const = 0;

protected:
    // Undoes what FindNext(dir) did to the engine's search in finding trigger,
    // so that the next search finds it again; nothing by default.
    virtual void GiveBack(int /*trigger*/, DIR /*dir*/) {}

    // Runs one avalanche from trigger s0 at the current H (H already set), shell
    // by shell, then reports its end.
    virtual void Avalanche(int s0, DIR dir) = 0;
    // The avalanche over the sites of an engine, which supplies inline:
    //   bool Along(int site, DIR dir)        the spin points along dir
    //   void FlipSpin(int site, int* coords, DIR dir)
    //   bool Raise(int site, DIR dir)        moves the up-neighbour count by
    //                                        dir; true when the site, not yet
    //                                        along dir, is now strictly unstable
    //   void PrefetchSite(int site)          asks early for the site's state
    // Allocates nothing once the queue has grown.
    template <class Engine>
    void RunAvalanche(Engine& engine, int s0, DIR dir);

    // The local field of a site without H, with nUp of its Z neighbours up:
    // the sum of its neighbours' spins plus its random field.
    static double LocalField(int nUp, int Z, double field) { return double(2 * nUp - Z) + field; }
    // The instability rule of a site not yet along dir: its local field
    // points along dir at H, strictly (a local field of exactly 0 flips
    // nothing).
    static bool Unstable(int nUp, int Z, double field, double H, DIR dir)
    {
        return dir * (LocalField(nUp, Z, field) + H) > 0;
    }

    // Moves M by 2 dir and reports the flip to every action.
    void CountFlip(const int* coords, DIR dir)
    {
        M += 2 * dir;
        NotifyFlip(coords);
    }

    IntQueue queue;
    Lattice lattice;
    const std::vector<int>& strides = lattice.strides;  // the engine's name for them
    std::vector<int> neighbors;
    RandomGenerator generator;

private:
    static constexpr std::size_t LOOKAHEAD = 8;  // queue entries fetched ahead
    std::vector<int> flipCoords;                 // coordinates handed to the actions

private:
    // Gives a trigger kept by PeekNext back to the search and forgets it.
    void DropPending();
    // The trigger PeekNext found (-1 when none), its direction and its field.
    int pendingTrigger = -1;
    DIR pendingDir = UP;
    double pendingH = 0.0;
};

template <class Engine>
void StoredFieldHysteresisSimulation::RunAvalanche(Engine& engine, int s0, DIR dir)
{
    int* coords = flipCoords.data();
    // A site can be queued more than once in the same shell.
    PropagateShells(
        queue, s0, [&](int e) { return engine.Along(e, dir); },
        [&](int e) {
            // A site a few entries on in the queue flips soon: ask early for the
            // state of its neighbours, which lie far apart. Steps past a boundary
            // are not wrapped; a prefetch is only a hint.
            const int ahead = QueueAhead(queue, LOOKAHEAD);
            if (ahead != END_OF_SHELL)
                lattice.ForUnwrappedNeighbors(ahead, D, [&](int n) { engine.PrefetchSite(n); });
            GetCoords(e, coords);
            engine.FlipSpin(e, coords, dir);
            GetNeighbors(e, coords);
            queue.Reserve(std::size_t(Z));
            for (int k = 0; k < Z; ++k) {
                const int n = neighbors[k];
                queue.push_back_if(n, engine.Raise(n, dir));
            }
        });
    NotifyEndAvalanche();
}

}  // namespace rfim
