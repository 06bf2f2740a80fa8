// StoredFieldHysteresisSimulation: what the sorted-list and brute-force engines
// share: one stored random field, spin and up-neighbour count per site, and the
// shell-by-shell avalanche propagation. They differ only in how the trigger of
// the next avalanche is found.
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
    // Seeds the generator and draws field(i) = R * Gaussian for i = 0..N-1 in
    // index order, before any other use of the generator; every spin is down.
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

    // Sets the spin to dir, moves M by 2 dir, reports the flip to every action.
    void FlipSpin(int site, int* coords, DIR dir);

    double Field(int site) const { return fields[site]; }
    int Spin(int site) const { return spins[site]; }
    int NumUp(int site) const { return nUp[site]; }

protected:
    // Undoes what FindNext(dir) did to the engine's search in finding trigger,
    // so that the next search finds it again; nothing by default.
    virtual void GiveBack(int /*trigger*/, DIR /*dir*/) {}

    // Runs one avalanche from trigger s0 at the current H (H already set), shell
    // by shell, then reports its end. Allocates nothing once the queue has grown.
    void Avalanche(int s0, DIR dir);

    IntQueue queue;
    // The random field, spin and up-neighbour count of a site are one packed
    // record of RECORD_BYTES bytes (the field's 8, then the spin, then the
    // count): the random read of a candidate or a neighbour then fetches all
    // three in one cache line (two for the one record in eight that straddles
    // a line boundary), with no more memory than three separate arrays.
    static constexpr std::size_t RECORD_BYTES = 10;
    static std::uint8_t* RecordOf(std::uint8_t* records, int site)
    {
        return records + RECORD_BYTES * static_cast<std::size_t>(site);
    }
    template <class T, int OFFSET>
    class SiteBytes {
    public:
        explicit SiteBytes(std::uint8_t* bytes) : bytes(bytes) {}
        T& operator[](int site) const
        {
            return *reinterpret_cast<T*>(RecordOf(bytes, site) + OFFSET);
        }

    private:
        std::uint8_t* bytes;
    };
    // The fields of the records, read and written by value: they are not
    // aligned to 8 bytes.
    class SiteFields {
    public:
        explicit SiteFields(std::uint8_t* bytes) : bytes(bytes) {}
        double operator[](int site) const
        {
            double field;
            std::memcpy(&field, RecordOf(bytes, site), sizeof field);
            return field;
        }
        void Set(int site, double field) const
        {
            std::memcpy(RecordOf(bytes, site), &field, sizeof field);
        }
        // Asks early for the whole record of site; changes nothing.
        void PrefetchRecord(int site) const
        {
            Prefetch(RecordOf(bytes, site));
            Prefetch(RecordOf(bytes, site) + RECORD_BYTES - 1);
        }

    private:
        std::uint8_t* bytes;
    };
    SiteVector<std::uint8_t> records;
    SiteFields fields;
    SiteBytes<std::int8_t, 8> spins;
    // Up-neighbour counts run 0..Z; Z reaches 128 for D = 64, hence unsigned.
    SiteBytes<std::uint8_t, 9> nUp;
    Lattice lattice;
    const std::vector<int>& strides = lattice.strides;  // the engine's name for them
    std::vector<int> neighbors;
    RandomGenerator generator;

private:
    static constexpr std::size_t LOOKAHEAD = 4;  // queue entries fetched ahead
    std::vector<int> flipCoords;  // coordinates handed to the actions

private:
    // Gives a trigger kept by PeekNext back to the search and forgets it.
    void DropPending();
    // The trigger PeekNext found (-1 when none), its direction and its field.
    int pendingTrigger = -1;
    DIR pendingDir = UP;
    double pendingH = 0.0;
};

}  // namespace rfim
