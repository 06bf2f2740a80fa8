// BruteForceHysteresisSimulation: the reference engine. Before every avalanche
// it scans the whole lattice for the spin that the smallest change of H makes
// unstable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "HysteresisFiles/HugePageAllocator.h"
#include "HysteresisFiles/Prefetch.h"
#include "HysteresisFiles/StoredFieldHysteresisSimulation.h"

namespace rfim {

class BruteForceHysteresisSimulation : public StoredFieldHysteresisSimulation {
public:
    // Draws field(i) = R * Gaussian for i = 0..N-1 in index order; every spin
    // is down.
    BruteForceHysteresisSimulation(double R, int D, int L, int seed);

    bool operator()(const int* coords) const override;

    // The next trigger in direction dir, or -1 when every spin already points
    // along dir; sets H when it finds one.
    int FindNext(DIR dir) override;

    double Field(int site) const override { return fields[site]; }
    int Spin(int site) const override { return spins[site]; }
    int NumUp(int site) const override { return nUp[site]; }
    void GetFields(double* bySite) const override;

    // Sets the spin to dir, moves M by 2 dir, reports the flip to every action.
    void FlipSpin(int site, int* coords, DIR dir)
    {
        spins[site] = static_cast<std::int8_t>(dir);
        CountFlip(coords, dir);
    }

protected:
    void Avalanche(int s0, DIR dir) override { RunAvalanche(*this, s0, dir); }

    // The random field, spin and up-neighbour count of a site are one packed
    // record of RECORD_BYTES bytes (the field's 8, then the spin, then the
    // count): the read of a neighbour then fetches all three in one cache line
    // (two for the one record in eight that straddles a line boundary), with
    // no more memory than three separate arrays.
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

    private:
        std::uint8_t* bytes;
    };
    SiteVector<std::uint8_t> records;
    SiteFields fields;
    SiteBytes<std::int8_t, 8> spins;
    // Up-neighbour counts run 0..Z; Z reaches 128 for D = 64, hence unsigned.
    SiteBytes<std::uint8_t, 9> nUp;

private:
    friend class StoredFieldHysteresisSimulation;
    bool Along(int site, DIR dir) const { return spins[site] == dir; }
    bool Raise(int site, DIR dir)
    {
        nUp[site] = static_cast<std::uint8_t>(nUp[site] + dir);
        return spins[site] != dir && Unstable(nUp[site], Z, fields[site], H, dir);
    }
    void PrefetchSite(int site)
    {
        Prefetch(RecordOf(records.data(), site));
        Prefetch(RecordOf(records.data(), site) + RECORD_BYTES - 1);
    }
};

}  // namespace rfim
