// SortedListHysteresisSimulation: the fast engine. All sites are kept in one list
// ordered by random field; for every up-neighbour count k a position in that list
// marks the next candidate of class k, whose threshold is Z - 2k - field.
#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

#include "HysteresisFiles/HugePageAllocator.h"
#include "HysteresisFiles/Prefetch.h"
#include "HysteresisFiles/StoredFieldHysteresisSimulation.h"

namespace rfim {

// The layout, 14 bytes a site as three arrays of 4, 8 and 2: the list of sites
// and beside it their fields, both in the list's order, which the search reads
// straight through; and per site one 16-bit word with its up-neighbour count,
// its spin and its bucket, the number of the stretch of the list that holds it.
// A class's search reads the word of every site it passes, and an avalanche the
// word of every neighbour it reaches: a quarter of a list entry's bytes, so
// that on large lattices four times as many of them stay in the caches. An
// avalanche decides whether a neighbour is unstable from the fields at the ends
// of its bucket, and looks for its own field in the bucket only when the
// threshold falls between them.
class SortedListHysteresisSimulation : public StoredFieldHysteresisSimulation {
public:
    SortedListHysteresisSimulation(double R, int D, int L, int seed);

    // The next trigger in direction dir, or -1 when every class is exhausted;
    // sets H to the trigger's threshold.
    int FindNext(DIR dir) override;
    // All sites by decreasing random field.
    const int* SortedSites() const { return sortedSites; }

    double Field(int site) const override { return FieldInBucket(site, BucketOf(words[site])); }
    int Spin(int site) const override { return words[site] & spinBit ? 1 : -1; }
    int NumUp(int site) const override { return words[site] & nUpMask; }
    void GetFields(double* bySite) const override;

    // Sets the spin to dir, moves M by 2 dir, reports the flip to every action.
    void FlipSpin(int site, int* coords, DIR dir)
    {
        words[site] =
            static_cast<std::uint16_t>(dir == UP ? words[site] | spinBit : words[site] & ~spinBit);
        CountFlip(coords, dir);
        if (++flips == DECISIONS_FROM)
            MakeDecisions(dir);
    }

    // Orders site a before site b exactly when field(a) > field(b), for fields
    // by site.
    struct OrderByFields {
        const double* fields;
        bool operator()(int a, int b) const { return fields[a] > fields[b]; }
    };

protected:
    // Steps the trigger's class back, so that the next search finds it again
    // (the candidates passed over before it stay consumed, as FindNext left
    // them).
    void GiveBack(int trigger, DIR dir) override;
    void Avalanche(int s0, DIR dir) override
    {
        flips = 0;
        decisionsReady = false;
        RunAvalanche(*this, s0, dir);
    }
    // Replaces the random fields by these, one per site, and starts again as
    // a new engine would with them.
    void SetFields(const std::vector<double>& bySite);

private:
    friend class StoredFieldHysteresisSimulation;

    // The field order, the starting field and the class positions of a new
    // engine whose fields stand in sortedFields by site.
    void Arrange();
    // Lists the sites by decreasing field with their fields beside them (the
    // fields given in sortedFields by site), and gives every site its bucket,
    // its spin down and no up neighbour.
    void SortFields();

    unsigned BucketOf(std::uint16_t word) const { return word >> stateBits; }
    // Bucket b holds the list's positions BucketStart(b) .. BucketStart(b + 1) - 1.
    int BucketStart(unsigned b) const
    {
        const long long start = static_cast<long long>(b) << bucketShift;
        return static_cast<int>(start < N ? start : N);
    }
    // The field of site, in bucket b.
    double FieldInBucket(int site, unsigned b) const
    {
        for (int p = BucketStart(b), last = BucketStart(b + 1); p < last; ++p)
            if (sortedSites[p] == site)
                return sortedFields[p];
        assert(!"the site is in its bucket");
        return 0.0;
    }

    bool Along(int site, DIR dir) const { return ((words[site] & spinBit) != 0) == (dir == UP); }
    bool Raise(int site, DIR dir)
    {
        const auto word = static_cast<std::uint16_t>(words[site] + dir);
        words[site] = word;
        // Strictly unstable only (Unstable). The local field
        // (2 nUp - Z + field) + H never falls as the field grows
        // (rounding keeps the order of sums), so the bucket's ends decide it
        // for every field between them. Which neighbours are along already
        // and which are unstable follows no pattern a branch could predict:
        // both are worked out, and only the rare neighbour whose threshold
        // falls inside its bucket takes a branch.
        const unsigned down = ((word & spinBit) != 0) != (dir == UP);  // not along yet
        const int nUp = int(word & nUpMask);
        unsigned sure, maybe;
        if (decisionsReady) {
            const unsigned d = decisions[BucketOf(word) * std::size_t(Z + 1) + std::size_t(nUp)];
            sure = d & 1;
            maybe = d >> 1;
        } else {
            Decide(nUp, BucketOf(word), dir, sure, maybe);
        }
        // Unstable at some fields of the bucket only: look at its own.
        if (__builtin_expect((down & maybe & ~sure) != 0, 0))
            return Unstable(nUp, Z, FieldInBucket(site, BucketOf(word)), H, dir);
        return (down & sure) != 0;
    }
    // Whether a site not yet along dir with nUp up neighbours in bucket b is
    // unstable at every field of the bucket (sure, and then maybe too), or at
    // some (maybe): 1 or 0 each.
    void Decide(int nUp, unsigned b, DIR dir, unsigned& sure, unsigned& maybe) const
    {
        const double* ends = &bucketEnds[2 * std::size_t(b)];
        const int low = dir == DOWN;
        sure = Unstable(nUp, Z, ends[low], H, dir);
        maybe = Unstable(nUp, Z, ends[1 - low], H, dir);
    }
    // The decisions of every up-neighbour count in every bucket at this H,
    // looked up instead of worked out for the rest of a large avalanche.
    void MakeDecisions(DIR dir);
    void PrefetchSite(int site) const { Prefetch(&words[site]); }

    // The three arrays in one block (one allocation, one mapping of huge pages):
    // the fields, then the sites, then the words.
    SiteVector<std::uint8_t> block;
    // The field of sortedSites[p], at p.
    double* sortedFields;
    int* sortedSites;  // all sites by decreasing random field
    // Per site: the up-neighbour count in the bits below spinBit, then the spin
    // (set: up), then from bit stateBits the bucket.
    std::uint16_t* words;
    unsigned spinBit, nUpMask, stateBits;
    int bucketShift;
    // Per bucket the lowest and the highest field in it.
    std::vector<double> bucketEnds;
    // Flips of the avalanche running; from DECISIONS_FROM of them on it reads
    // what Decide says from decisions, made once for its H (bucket b and
    // count k at b (Z + 1) + k: sure + 2 maybe).
    int flips = 0;
    static constexpr int DECISIONS_FROM = 1024;
    bool decisionsReady = false;
    std::vector<std::uint8_t> decisions;

    int lowestClass;
    int highestClass;
    // Per class k = 0..Z: sweeping up the first position not yet passed,
    // sweeping down the last position not yet passed.
    std::vector<int> nextInClass;
    // Threshold Z - 2k - field of the site at nextInClass[k], kept in step with
    // the positions.
    std::vector<double> classThreshold;
    // A search takes this many candidates one at a time, then goes on in
    // windows, the first spanning WINDOW_SPAN candidates of its leading class.
    static constexpr int MERGED_STEPS = 32;
    static constexpr int WINDOW_SPAN = 16;
    // FindNext past its first MERGED_STEPS candidates; kept apart from the
    // short search, whose loop it would crowd out of the registers.
    [[gnu::noinline]] int FindInWindows(DIR dir);
    // Per class, where its part of a search window ended.
    std::vector<int> scanEnd;
    static constexpr int PREFETCH_DISTANCE = 16;
    static constexpr int LIST_PREFETCH_DISTANCE = 64;
    static constexpr int TRIGGER_PREFETCH_DISTANCE = 8;
    // Direction of this engine's previous search; a change is a turnaround.
    DIR lastDirection = UP;

    // What a search in direction dir works with, as plain values the compiler
    // keeps in registers through the search (it must assume that a store into
    // the positions changes any int member).
    struct Search {
        int* next;
        double* threshold;
        const double* fields;
        const int* sites;
        const std::uint16_t* word;
        const Lattice& lattice;
        int n, z, D;
        DIR dir;
        unsigned stateMask, notAlong;  // a word & stateMask is notAlong | k in class k

        // The threshold of the candidate at class k's position, and the words
        // of the sites the class offers next fetched early, since they lie
        // anywhere in the lattice.
        [[gnu::always_inline]] void Refresh(int k) const;
        // The threshold of class k at position p of the list.
        double Threshold(int k, int p) const { return (z - 2 * k) - fields[p]; }
        // Moves class k to position p, whose early fetches the search has
        // asked for already.
        void MoveTo(int k, int p) const
        {
            if (p == next[k])
                return;
            next[k] = p;
            if (p >= 0 && p < n)
                threshold[k] = Threshold(k, p);
        }
        // The early fetches for a search of class k at position p.
        [[gnu::always_inline]] void Ahead(int p, int k) const;
    };
    Search SearchIn(DIR dir)
    {
        return {nextInClass.data(),
                classThreshold.data(),
                sortedFields,
                sortedSites,
                words,
                lattice,
                static_cast<int>(N),
                Z,
                D,
                dir,
                spinBit | nUpMask,
                dir == UP ? 0 : spinBit};
    }
    void RefreshThreshold(int k) { SearchIn(lastDirection).Refresh(k); }
};

inline void SortedListHysteresisSimulation::Search::Refresh(int k) const
{
    const int p = next[k];
    if (p >= 0 && p < n)
        threshold[k] = Threshold(k, p);
    Ahead(p, k);
}

inline void SortedListHysteresisSimulation::Search::Ahead(int p, int k) const
{
    const int ahead = p + PREFETCH_DISTANCE * dir;
    if (ahead >= 0 && ahead < n)
        Prefetch(&word[sites[ahead]]);
    // A candidate a few places on whose word (fetched by now) puts it in the
    // class is likely to start an avalanche: fetch its neighbours' words too.
    const int soon = p + TRIGGER_PREFETCH_DISTANCE * dir;
    if (soon >= 0 && soon < n) {
        const int site = sites[soon];
        if ((word[site] & stateMask) == (notAlong | unsigned(k)))
            lattice.ForUnwrappedNeighbors(site, D, [&](int m) { Prefetch(&word[m]); });
    }
    // The list itself is read straight through, but each class moves along it
    // too slowly for the processor to see a stream: fetch it further ahead.
    const int further = p + LIST_PREFETCH_DISTANCE * dir;
    if (further >= 0 && further < n) {
        Prefetch(&sites[further]);
        Prefetch(&fields[further]);
    }
}

}  // namespace rfim
