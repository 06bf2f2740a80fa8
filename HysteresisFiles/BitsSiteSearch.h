// The bits engine's search for the site of its next flip: given the class
// (the number of up neighbours) chosen for the flip, a down site of that class
// drawn uniformly. It owns what makes the search fast: a summary of the words
// of the lattice's bits that are full, the sets of the rare classes' members,
// and the three ways of searching (attempts in blocks tested in turn,
// pipelined, or tested against a rare class's set), which read the same
// attempts from the generator and accept the same site.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HysteresisFiles/HugePageAllocator.h"
#include "HysteresisFiles/Lattice.h"
#include "HysteresisFiles/Prefetch.h"
#include "HysteresisFiles/RandomGenerator.h"
#include "HysteresisFiles/SiteSet.h"

namespace rfim {

// The spins of the lattice, one bit per site (set = up), 32 sites a word, and
// what the engine and its search read of them. A view: the bits and the
// lattice belong to the engine.
class SpinBits {
public:
    static constexpr int WORD_SHIFT = 5;  // site >> WORD_SHIFT is its word
    static constexpr int WORD_BITS = 1 << WORD_SHIFT;
    static constexpr int BIT_MASK = WORD_BITS - 1;  // site & BIT_MASK is its bit
    static constexpr std::uint32_t FULL_WORD = ~0u;

    SpinBits(const SiteLattice& lattice, const SiteVector<std::uint32_t>& words)
        : lattice(&lattice), words(words.data()), D(lattice.D)
    {
    }

    static Site WordOf(Site site) { return site >> WORD_SHIFT; }
    static std::uint32_t BitOf(Site site) { return 1u << (site & BIT_MASK); }

    bool IsUp(Site site) const { return (words[WordOf(site)] >> (site & BIT_MASK)) & 1u; }
    // Up spins among the two neighbour slots of site along axis i.
    int UpAlong(Site site, int i, const int* coords) const
    {
        return IsUp(lattice->Plus(site, i, coords[i])) + IsUp(lattice->Minus(site, i, coords[i]));
    }
    // Up spins among all Z neighbour slots of site.
    int CountUp(Site site, const int* coords) const
    {
        int up = 0;
        for (int i = 0; i < D; ++i)
            up += UpAlong(site, i, coords);
        return up;
    }
    // Whether a site with up neighbours counted along all axes but 0..i-1
    // can no longer have exactly k: too many already, or too few left.
    static bool OutOfClass(int up, int i, int k) { return up > k || up + 2 * i < k; }
    // Whether CountUp(site, coords) == k, reading only as many neighbours as
    // it takes to decide, the nearest in memory (axis D-1) first.
    bool InClass(Site site, const int* coords, int k) const
    {
        int up = 0;
        for (int i = D - 1; i >= 0; --i) {
            up += UpAlong(site, i, coords);
            if (OutOfClass(up, i, k))
                return false;
        }
        return up == k;
    }
    // Asks the memory system early for the word of site.
    void PrefetchSite(Site site) const { Prefetch(&words[WordOf(site)]); }
    // The same for the words of the two neighbours of site along axis i.
    void PrefetchAxis(Site site, int i, const int* coords) const
    {
        PrefetchSite(lattice->Plus(site, i, coords[i]));
        PrefetchSite(lattice->Minus(site, i, coords[i]));
    }
    // The same for all Z neighbours.
    void PrefetchNeighbors(Site site, const int* coords) const
    {
        for (int i = 0; i < D; ++i)
            PrefetchAxis(site, i, coords);
    }

private:
    const SiteLattice* lattice;
    const std::uint32_t* words;
    int D;
};

class BitsSiteSearch {
public:
    // Uniform deviates are multiples of 2^-24: longer axes need two per coordinate.
    static constexpr int FINE_COORDINATE_LENGTH = 1 << 24;
    static constexpr double UNIFORM_STEP = 1.0 / FINE_COORDINATE_LENGTH;  // 2^-24
    // The pipelined search takes its attempts in blocks of as many as the
    // class is expected to need, from PIPELINE_BLOCK_MIN to TRACKED_BLOCK, and
    // keeps up to PIPELINE_DEPTH blocks in flight: one whose words are being
    // fetched (once many words are full, one whose lines of the full-word
    // summary are fetched before that), one whose down sites ask for their
    // neighbours' words, and one being tested. The memory requests of a
    // block go out together, so that
    // many are outstanding at once. It pays where the bits outgrow the caches,
    // from SEARCH_PIPELINE_BYTES, and for calls that expect
    // SEARCH_PIPELINE_FROM attempts or more; other calls search one block at
    // a time.
    static constexpr int PIPELINE_DEPTH = 4;
    static constexpr int PIPELINE_BLOCK_MIN = 8;
    static constexpr double SEARCH_PIPELINE_FROM = 4.0;
    static constexpr std::size_t SEARCH_PIPELINE_BYTES = std::size_t(4) << 20;
    // The pipeline consults the full-word summary once this share of the
    // words is full (1 / SCREEN_FROM_SHARE); before, it rejects next to nothing.
    static constexpr std::size_t SCREEN_FROM_SHARE = 8;
    // A class of at most RareClassSize() down spins is rare: its members are
    // kept in a SiteSet, and a search for it tests its attempts against the
    // set instead of reading the bits. The size is RARE_CLASS_SIZE, or N /
    // RARE_CLASS_SHARE on smaller lattices.
    static constexpr int RARE_CLASS_SIZE = 1 << 16;
    static constexpr int RARE_CLASS_SHARE = 256;
    // An untracked class is searched for as rare once it holds at most
    // RareClassSize() / UNTRACKED_RARE_SHARE down spins.
    static constexpr int UNTRACKED_RARE_SHARE = 4;
    // A search through the set draws the uniforms of this many attempts at
    // once; it expects RARE_CLASS_SHARE attempts or more.
    static constexpr int TRACKED_BLOCK = 32;
    // Beside its set, a tracked class keeps a count of its members per cell
    // of at most FILTER_CELLS cells: runs of 2^s coordinates along axes 0
    // and 1 (along axis 0 alone on a chain). A search through the set asks
    // it first: an attempt whose cell holds no member is no member, known
    // from the uniforms of its first two coordinates, before its site is
    // worked out. A count stops at FILTER_FULL and then stays there (the cell
    // answers "maybe") until the class is no longer tracked.
    static constexpr int FILTER_CELLS = 1 << 16;
    static constexpr std::uint8_t FILTER_FULL = 255;

    // The search over the bits of the N sites of lattice, in Z + 1 classes
    // whose sizes are downCount, drawing from generator; every class but 0
    // starts tracked. It keeps references to all four.
    BitsSiteSearch(const SiteLattice& lattice, long long N, const SiteVector<std::uint32_t>& spins,
                   const std::vector<long long>& downCount, RandomGenerator& generator);

    // A down site with exactly `chosen` up neighbours, drawn uniformly by
    // rejection over the lattice; the class must hold at least one down spin.
    // downSpins (the lattice's down spins) prices a scan that gathers the rare
    // classes. A tracked class is searched through its set; otherwise, on a
    // lattice that fits the caches or when a few attempts will do, the attempts
    // are tested in turn, and else pipelined.
    Site Find(int chosen, double downSpins);
    // The three searches: the same attempts, the same site, the generator left
    // in the same state.
    Site FindInTurn(int chosen);
    Site FindPipelined(int chosen);
    Site FindTracked(int chosen);

    // What the searches asked of memory, counted when countLines is set (for
    // the benchmarks; it costs time): searches and attempts of each kind,
    // and the 64-byte lines of the bits they asked for, each attempt's own
    // line and, for each down attempt, the lines of its neighbours that lie
    // outside it; for the pipelined search also the lines of the full-word
    // summary. The searches in turn and pipelined read lines spread at random
    // over the bits: they are what a sweep waits for.
    struct LineCounts {
        long long inTurnSearches = 0, pipelinedSearches = 0, trackedSearches = 0;
        long long inTurnAttempts = 0, pipelinedAttempts = 0, trackedAttempts = 0;
        long long siteLines = 0, neighborLines = 0, summaryLines = 0;
        long long RandomLines() const { return siteLines + neighborLines + summaryLines; }
    };
    bool countLines = false;
    LineCounts lines;

    // Whether the members of class k are kept in a set. Classes 1..Z start
    // tracked (empty); a class stops being tracked when it outgrows
    // RareClassSize(), and is gathered again by a scan of the lattice when
    // searches for it, once it is rare again, have cost about as many attempts
    // as the scan costs (one per down spin).
    bool Tracks(int k) const { return tracked[k] != 0; }
    int RareClassSize() const { return rareSites[0].Capacity(); }
    // The members of class k, while Tracks(k).
    const SiteSet& RareSites(int k) const { return rareSites[k]; }
    // Whether Find pipelines its longer searches: the bits outgrow the caches.
    bool Pipelines() const { return spins.size() * sizeof(spins[0]) >= SEARCH_PIPELINE_BYTES; }

    // Whether class k may have a member at coordinates: false only when
    // none is there. For tracked classes. The cells are 2^FilterShift()
    // coordinates wide along axes 0 and 1.
    bool MayHold(int k, const int* coords) const
    {
        const int cell = CellOf(coords);
        return (occupiedCells[k][cell >> 6] >> (cell & 63)) & 1u;
    }
    int FilterShift() const { return filterShift; }
    // The class bookkeeping of the sets, as the engine flips: site (at
    // coords) leaves class k, or moves from class k to k + 1.
    [[gnu::always_inline]] void LeaveClass(Site site, const int* coords, int k)
    {
        if (tracked[k]) {
            rareSites[k].Erase(site);
            const int cell = CellOf(coords);
            std::uint8_t& count = memberCells[k][cell];
            count = static_cast<std::uint8_t>(count - (count != FILTER_FULL));
            if (count == 0)
                occupiedCells[k][cell >> 6] &= ~(std::uint64_t(1) << (cell & 63));
        }
    }
    void MoveUpClass(Site site, const int* coords, int k)
    {
        LeaveClass(site, coords, k);
        if (tracked[k + 1])
            Join(site, coords, k + 1);
    }
    // The engine has set the last bit of word: the summary counts it full.
    void WordFilled(Site word)
    {
        fullWords[SpinBits::WordOf(word)] |= SpinBits::BitOf(word);
        ++fullWordCount;
    }
    // True when the whole word of site is up; a 1/32 summary of the bits that
    // stays in cache and answers most attempts of a late site search.
    bool InFullWord(Site site) const
    {
        const Site word = SpinBits::WordOf(site);
        return (fullWords[SpinBits::WordOf(word)] >> (word & SpinBits::BIT_MASK)) & 1u;
    }

    // A coordinate 0..L-1 drawn from generator. Up to FINE_COORDINATE_LENGTH it is
    // floor(Uniform * L), one uniform; above, two uniforms are drawn, the first
    // giving the high 24 bits and the second the low 24 bits of a 48-bit fraction.
    // The products are never negative, so truncation is the floor.
    static int DrawCoordinate(RandomGenerator& generator, int L)
    {
        if (L <= FINE_COORDINATE_LENGTH)
            return CoordinateFromUniform(generator.Uniform(), L);
        const double high = generator.Uniform();
        const double low = generator.Uniform();
        return CoordinateFromFraction(high, low, L);
    }
    // floor(u * L) for one uniform.
    static int CoordinateFromUniform(double u, int L) { return static_cast<int>(u * L); }
    // The same for the uniform units * 2^-24 (L up to FINE_COORDINATE_LENGTH):
    // u * L is then exact in a double, so its floor is the integer quotient.
    static int CoordinateFromUnits(std::int32_t units, int L)
    {
        return static_cast<int>((static_cast<std::int64_t>(units) * L) >>
                                RandomGenerator::UNIT_BITS);
    }
    // floor((high + low * 2^-24) * L) for two uniforms; the fraction is exact,
    // and below 1 - 2^-48, so the product rounds to less than L.
    static int CoordinateFromFraction(double high, double low, int L)
    {
        return static_cast<int>((high + low * UNIFORM_STEP) * L);
    }
    // The coordinate of an attempt along one axis from its uniforms' units:
    // two of them when FINE, one otherwise.
    template <bool FINE>
    static int CoordinateOfUnits(const std::int32_t* units, int L)
    {
        return FINE ? CoordinateFromFraction(units[0] * UNIFORM_STEP, units[1] * UNIFORM_STEP, L)
                    : CoordinateFromUnits(units[0], L);
    }

private:
    // Starts tracking every untracked class that fits its set, by one pass
    // over the down spins of the lattice.
    void GatherRareClasses();
    // Adds site (at coords) to the set of class k; a set that overflows
    // forgets its members, and its class is no longer tracked (false).
    bool Join(Site site, const int* coords, int k)
    {
        if (!rareSites[k].Insert(site)) {
            tracked[k] = 0;
            rareSites[k].Clear();
            std::fill(memberCells[k].begin(), memberCells[k].end(), std::uint8_t(0));
            std::fill(occupiedCells[k].begin(), occupiedCells[k].end(), std::uint64_t(0));
            return false;
        }
        const int cell = CellOf(coords);
        std::uint8_t& count = memberCells[k][cell];
        count = static_cast<std::uint8_t>(count + (count != FILTER_FULL));
        occupiedCells[k][cell >> 6] |= std::uint64_t(1) << (cell & 63);
        return true;
    }
    // The filter cell of the coordinates c0 along axis 0 and c1 along axis 1
    // (0 on a chain).
    int CellOf(int c0, int c1) const
    {
        return (c0 >> filterShift) * filterWidth + (c1 >> filterShift);
    }
    int CellOf(const int* coords) const { return CellOf(coords[0], D > 1 ? coords[1] : 0); }
    // The pipelined search, SCREEN asking the full-word summary first.
    template <bool SCREEN>
    Site FindPipelinedWith(int chosen);
    // The search through the set, FINE with two uniforms a coordinate.
    template <bool FINE>
    Site FindTrackedWith(int chosen);
    // The sites of a block of attempts from their uniforms (in units of
    // 2^-24), two a coordinate when FINE, and with coords their coordinates,
    // D an attempt.
    template <bool FINE, bool BLOCKED>
    void BlockSites(const std::int32_t* units, Site* sites, int* coords, int attempts) const;
    // Uniforms an attempt takes: two a coordinate on lattices too long for one.
    int DrawsPerAttempt() const { return L > FINE_COORDINATE_LENGTH ? 2 * D : D; }
    // Draws a block of attempts into block slot `slot`: their sites into
    // SlotSites(slot) and their coordinates into SlotCoords(slot), read from
    // the uniforms where the generator keeps them.
    void DrawBlock(int attempts, int slot)
    {
        AttemptSites(generator.NextUnits(attempts * DrawsPerAttempt()), SlotSites(slot),
                     SlotCoords(slot), attempts);
    }
    // BlockSites for this lattice's length and numbering.
    void AttemptSites(const std::int32_t* units, Site* sites, int* coords, int attempts) const
    {
        // Lattices this long are one-dimensional, never numbered by blocks.
        if (L > FINE_COORDINATE_LENGTH)
            BlockSites<true, false>(units, sites, coords, attempts);
        else if (lattice.Blocked())
            BlockSites<false, true>(units, sites, coords, attempts);
        else
            BlockSites<false, false>(units, sites, coords, attempts);
    }
    // The sites and coordinates of the attempts of block slot `slot`.
    Site* SlotSites(int slot)
    {
        return &blockSites[static_cast<std::size_t>(slot) * TRACKED_BLOCK];
    }
    int* SlotCoords(int slot)
    {
        return &blockCoords[static_cast<std::size_t>(slot) * TRACKED_BLOCK * D];
    }
    // Attempts a block of a search for class chosen takes: as many as the
    // class is expected to need, from smallest to TRACKED_BLOCK.
    // The lines of the 2D neighbours of site (at coords) outside its own.
    int NeighborLinesOutside(Site site, const int* coords) const
    {
        constexpr int LINE_SHIFT = 9;  // 512 bits a line
        int outside = 0;
        for (int i = 0; i < D; ++i)
            outside += (lattice.Plus(site, i, coords[i]) >> LINE_SHIFT != site >> LINE_SHIFT) +
                       (lattice.Minus(site, i, coords[i]) >> LINE_SHIFT != site >> LINE_SHIFT);
        return outside;
    }
    int BlockSize(int chosen, int smallest) const
    {
        const double expected = double(N) / downCount[chosen];
        return expected >= TRACKED_BLOCK ? TRACKED_BLOCK
               : expected <= smallest    ? smallest
                                         : static_cast<int>(std::ceil(expected));
    }

    const SiteLattice& lattice;
    const SiteVector<std::uint32_t>& spins;
    const std::vector<long long>& downCount;
    RandomGenerator& generator;
    SpinBits bits;
    const int D, L;
    const long long N;
    // The coordinates of one probed site, and the blocks of attempts in
    // flight (PIPELINE_DEPTH slots of TRACKED_BLOCK attempts: the pipelined
    // search uses them all, the others the first): their sites and
    // coordinates, and of each block the attempts that may be of the class.
    std::vector<int> searchCoords;
    std::vector<Site> blockSites;
    std::vector<int> blockCoords;
    std::uint32_t pipelineOpen[PIPELINE_DEPTH] = {};
    // Bit w is set when word w of spins has all its 32 bits set.
    SiteVector<std::uint32_t> fullWords;
    std::size_t fullWordCount = 0;  // the bits set in fullWords
    // The sets of the rare classes, whether each is tracked, the classes a
    // scan is gathering, and the attempts spent on untracked rare classes
    // since the last scan.
    std::vector<SiteSet> rareSites;
    // The filter: cells are 2^filterShift coordinates wide along each axis,
    // filterWidth of them along axis 1; the counts of each class's members.
    int filterShift = 0;
    int filterWidth = 1;
    std::vector<std::vector<std::uint8_t>> memberCells;
    // The same filter one bit a cell, set where the count is not 0: what a
    // search reads, 1/8 of the counts, so that it stays in the nearest caches.
    std::vector<std::vector<std::uint64_t>> occupiedCells;
    std::vector<char> tracked;
    std::vector<char> gathering;
    double rareAttempts = 0.0;
};

}  // namespace rfim
