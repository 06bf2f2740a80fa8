// BitsHysteresisSimulation: the memory-lean engine. It stores one bit per spin and
// no random fields; every random decision is drawn from the Gaussian conditioned on
// what the history of a down spin implies.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "HysteresisFiles/HugePageAllocator.h"
#include "HysteresisFiles/HysteresisSimulation.h"
#include "HysteresisFiles/Prefetch.h"
#include "HysteresisFiles/IntQueue.h"
#include "HysteresisFiles/Lattice.h"
#include "HysteresisFiles/RandomGenerator.h"
#include "HysteresisFiles/SiteSet.h"

// During an upward sweep a down spin with k up neighbours at field H is known only
// to have its random field below Z - 2k - H. Fields of different sites are
// independent, so the down spins fall into Z + 1 classes by k, and the engine keeps
// one count per class instead of a field per site.
class BitsHysteresisSimulation : public HysteresisSimulation {
public:
    static constexpr double FACTOR = 1.6;    // outward expansion of BracketRoot
    static constexpr int N_TRY = 50;         // expansions BracketRoot tries
    static constexpr double EPSILON = 2.22045e-16;  // relative precision of FindRoot
    static constexpr double TOL = 1e-16;            // absolute tolerance of FindRoot
    static constexpr double FALLBACK_RATE = 0.05;   // replaces a total rate of exactly 0
    static constexpr double LARGE_STEP = 20.0;      // first guesses above it use [0, 20]
    static constexpr double NUDGE = 1.000000000001; // separates two equal first guesses
    // The narrowest Gaussian the engine samples. Fields of width 1e-100 or less
    // lie within 1e-99 of 0, far below the rounding of the thresholds
    // Z - 2k - H (1e-15 near Z) and the tolerance of FindRoot, so no double
    // the engine computes can tell such widths apart: all give the pure
    // model's single avalanche at H = Z. Narrower widths would overflow
    // 1 / width^2 in rho (below 1e-154) and 1 / width itself (below 4e-309),
    // and the root finding would then never end.
    static constexpr double MIN_SAMPLED_WIDTH = 1e-100;
    // Uniform deviates are multiples of 2^-24: longer axes need two per coordinate.
    static constexpr int FINE_COORDINATE_LENGTH = 1 << 24;
    // The pipelined site search screens an attempt SEARCH_SCREEN_SPACING
    // attempts after drawing it and then moves it on by one axis every
    // SEARCH_SPACING attempts. It pays where the bits outgrow the caches, from
    // SEARCH_PIPELINE_BYTES, and for calls that expect SEARCH_PIPELINE_FROM
    // attempts or more; other calls search one attempt at a time.
    static constexpr int SEARCH_SCREEN_SPACING = 8;
    static constexpr int SEARCH_SPACING = 32;
    static constexpr double SEARCH_PIPELINE_FROM = 4.0;
    static constexpr std::size_t SEARCH_PIPELINE_BYTES = std::size_t(4) << 20;
    // An avalanche asks for the words around the queue entry this far ahead.
    static constexpr std::size_t QUEUE_LOOKAHEAD = 8;
    // A class of at most RareClassSize() down spins is rare: its members are
    // kept in a SiteSet, and a search for it tests its attempts against the
    // set instead of reading the bits. The size is RARE_CLASS_SIZE, or N /
    // RARE_CLASS_SHARE on smaller lattices.
    static constexpr int RARE_CLASS_SIZE = 1 << 16;
    static constexpr int RARE_CLASS_SHARE = 256;
    // A search through the set draws the uniforms of this many attempts at
    // once; it expects RARE_CLASS_SHARE attempts or more.
    static constexpr int TRACKED_BLOCK = 32;

    // Throws std::invalid_argument when (D, L) make no lattice, when R is 0, or
    // when it is a disorder no engine sweeps (DisorderProblem). A negative R
    // samples the same law as |R|: the fields are symmetric. The sweep starts
    // at H = -3 - StartOffset(R, Z, N) with every spin down.
    BitsHysteresisSimulation(double R, int D, int L, int seed);
    ~BitsHysteresisSimulation() override;

    // The smallest k >= 0 for which N fields of width |R| are expected to hold
    // at most 1e-6 above Z + 3 + k; 0 unless a field above Z + 3 is conceivable.
    // R must be one the engines sweep (DisorderProblem).
    static long long StartOffset(double R, int Z, int N);

    // Runs the next avalanche upward; does nothing once every spin is up.
    void FlipNext() override;
    // Draws the next avalanche's field and trigger (StartNext) without
    // flipping, and keeps them: the next FlipNext runs that avalanche, and
    // further peeks return the same field. H is left as it is.
    bool PeekNext(double* field) override;
    // True when the spin at coords is up; asserts "coord<N".
    bool operator()(const int* coords) const override;

    // Lattice helpers: coordinate 0 is the most significant.
    void GetCoords(int site, int* coords) const { lattice.GetCoords(site, coords); }
    int GetCoord(const int* coords) const { return lattice.GetLoc(coords); }
    // The Z neighbours of site (+1 then -1 along each axis, periodic) and their
    // coordinates, without a division per neighbour.
    void FindNeighbors(int site, const int* coords, int* nbrs, int** nbrCoords) const
    {
        lattice.GetNeighbors(site, coords, nbrs, nbrCoords);
    }
    // Number of the Z neighbour slots of site whose spin is up; overwrites the
    // probe buffers.
    int NeighborsUp(int site, int* coords) const;

    // Samples the field of the next avalanche (sets H, flipProb, invStable and
    // classRate) and returns a down site of the chosen class, unstable there.
    int StartNext();
    // Gaussian density of width |R| at x, and the probability that such a field
    // exceeds x (width MIN_SAMPLED_WIDTH for narrower R).
    double rho(double x) const
    {
        return erfcScale * 1.1283791670955126 * 0.5 *
               std::exp(-(erfcScale * erfcScale) * (x * x));
    }
    double intrhoc(double x) const { return 0.5 * std::erfc(erfcScale * x); }
    // Probability that no down spin flips while the field rises from H to H + dh
    // (stable probabilities taken from invStable), minus r.
    double pNoneError(double dh, double r) const;
    // Expands the pair outward until pNoneError(., r) changes sign; false when
    // N_TRY expansions do not find a sign change. Throws std::invalid_argument
    // "BracketRoot: dh1=dh2!" for equal steps with a non-zero value.
    bool BracketRoot(double r, double* dh1, double* f1, double* dh2, double* f2) const;
    // The step at which pNoneError(., r) vanishes, by Brent's method.
    double FindRoot(double r, double dh1, double f1, double dh2, double f2) const;

    // The same two procedures for any function f of one double.
    template <class F>
    static bool BracketRootOf(F f, double* dh1, double* f1, double* dh2, double* f2);
    template <class F>
    static double FindRootOf(F f, double dh1, double f1, double dh2, double f2);

    // The class of the next flip for u2 in [0, 1), from classRate and downCount:
    // the smallest non-empty class whose running rate sum reaches u2 * lambda.
    // When lambda is 0 or not finite, or rounding keeps the sum below u2 * lambda,
    // the highest non-empty class, so that the site search always ends.
    int ChooseClass(double u2, double lambda) const;
    // A down site with exactly `chosen` up neighbours, by rejection over the
    // lattice; the class must hold at least one down spin.
    int FindSite(int chosen);
    // The two ways FindSite searches, one attempt at a time and pipelined: the
    // same attempts, the same site, the generator left in the same state.
    int FindSiteInTurn(int chosen);
    int FindSitePipelined(int chosen);
    // The same search for a class whose members are in its set (Tracks).
    int FindSiteTracked(int chosen);
    // Whether the members of class k are kept in a set. Classes 1..Z start
    // tracked (empty); a class stops being tracked when it outgrows
    // RareClassSize(), and is gathered again by a scan of the lattice when
    // searches for it, once it is rare again, have cost about as many attempts
    // as the scan costs (one per down spin).
    bool Tracks(int k) const { return tracked[k] != 0; }
    int RareClassSize() const { return rareSites[0].Capacity(); }
    // The members of class k, while Tracks(k).
    const SiteSet& RareSites(int k) const { return rareSites[k]; }
    // Whether FindSite pipelines its longer searches: the bits outgrow the caches.
    bool PipelinesSearch() const
    {
        return spins.size() * sizeof(spins[0]) >= SEARCH_PIPELINE_BYTES;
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
    // floor((high + low * 2^-24) * L) for two uniforms; the fraction is exact,
    // and below 1 - 2^-48, so the product rounds to less than L.
    static int CoordinateFromFraction(double high, double low, int L)
    {
        return static_cast<int>((high + low * (1.0 / 16777216.0)) * L);
    }

    bool IsUp(int site) const { return (spins[site >> 5] >> (site & 31)) & 1u; }
    // The engine's generator, as far as it has drawn.
    const RandomGenerator& Generator() const { return generator; }

    // Engine state, readable by tests and tools; only the engine changes it.
    Lattice lattice;                       // strides, coordinates, neighbours
    const std::vector<int>& strides = lattice.strides;  // index stride of each coordinate
    SiteVector<std::uint32_t> spins;       // one bit per site, set = up, 32 a word
    double erfcScale;                      // 1 / (sqrt(2) max(|R|, MIN_SAMPLED_WIDTH))
    std::vector<int> neighbors;            // neighbours of the spin being flipped
    std::vector<int*> neighborCoords;      // their coordinates
    mutable std::vector<int> probeNeighbors;    // neighbours of a probed site
    mutable std::vector<int*> probeNeighborCoords;
    std::vector<int> downCount;            // down spins with k up neighbours, k = 0..Z
    std::vector<double> classRate;         // flip rate of class k at H
    std::vector<double> flipProb;          // flip probability on gaining one up slot
    std::vector<double> invStable;         // 1 / P(a spin of class k is still down)

private:
    // Class bookkeeping of the sets: site leaves class k, or moves from k to k + 1.
    void LeaveClass(int site, int k)
    {
        if (tracked[k])
            rareSites[k].Erase(site);
    }
    void MoveUpClass(int site, int k)
    {
        LeaveClass(site, k);
        if (tracked[k + 1] && !rareSites[k + 1].Insert(site)) {
            tracked[k + 1] = 0;
            rareSites[k + 1].Clear();
        }
    }
    // Starts tracking every untracked class that fits its set, by one pass
    // over the down spins of the lattice.
    void GatherRareClasses();
    void SetUp(int site)
    {
        const int word = site >> 5;
        spins[word] |= 1u << (site & 31);
        if (spins[word] == ~0u) {
            fullWords[word >> 5] |= 1u << (word & 31);
            ++fullWordCount;
        }
    }
    // True when the whole word of site is up; a 1/32 summary of the bits that
    // stays in cache and answers most attempts of a late site search.
    bool InFullWord(int site) const
    {
        const int word = site >> 5;
        return (fullWords[word >> 5] >> (word & 31)) & 1u;
    }
    // Up spins among the two neighbour slots of site along axis i.
    int UpAlong(int site, int i, const int* coords) const
    {
        return IsUp(lattice.Plus(site, i, coords[i])) + IsUp(lattice.Minus(site, i, coords[i]));
    }
    // What NeighborsUp returns, without filling the probe buffers.
    int CountUp(int site, const int* coords) const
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
    bool InClass(int site, const int* coords, int k) const
    {
        int up = 0;
        for (int i = D - 1; i >= 0; --i) {
            up += UpAlong(site, i, coords);
            if (OutOfClass(up, i, k))
                return false;
        }
        return up == k;
    }
    // Asks the memory system early for the words of the two neighbours of
    // site along axis i; changes nothing.
    void PrefetchAxis(int site, int i, const int* coords) const
    {
        Prefetch(&spins[lattice.Plus(site, i, coords[i]) >> 5]);
        Prefetch(&spins[lattice.Minus(site, i, coords[i]) >> 5]);
    }
    // The same for all Z neighbours.
    void PrefetchNeighbors(int site, const int* coords) const
    {
        for (int i = 0; i < D; ++i)
            PrefetchAxis(site, i, coords);
    }
    // Coordinate storage behind neighborCoords and probeNeighborCoords, Z * D each.
    std::vector<int> neighborCoordStore;
    mutable std::vector<int> probeCoordStore;
    // First-in first-out ring of pending sites and END_OF_SHELL markers: it grows
    // by doubling and never shrinks, so avalanches allocate nothing once it has grown.
    IntQueue queue;
    std::vector<int> flipCoords;  // coordinates of the spin being flipped
    // The ring of the pipelined site search: the attempts still in flight,
    // their coordinates, their sites (-1 once rejected) and up counts so far.
    int searchRing;  // a power of two above D * SEARCH_SPACING
    std::vector<int> searchCoords;
    std::vector<int> searchSites;
    std::vector<int> searchUp;
    // Bit w is set when word w of spins has all its 32 bits set.
    SiteVector<std::uint32_t> fullWords;
    std::size_t fullWordCount = 0;  // the bits set in fullWords
    // The sets of the rare classes, whether each is tracked, the classes a
    // scan is gathering, and the attempts spent on untracked rare classes
    // since the last scan.
    std::vector<SiteSet> rareSites;
    std::vector<char> tracked;
    std::vector<char> gathering;
    double rareAttempts = 0.0;
    std::vector<double> searchUniforms;  // TRACKED_BLOCK attempts' uniforms
    std::vector<int> blockSites;         // and their sites
    // The sites of TRACKED_BLOCK attempts from their uniforms, two a
    // coordinate when FINE.
    template <bool FINE>
    void BlockSites(const double* uniforms, int* sites) const;
    RandomGenerator generator;
    // A trigger and its field drawn by PeekNext, or -1.
    int pendingTrigger = -1;
    double pendingH = 0.0;
};

template <class F>
bool BitsHysteresisSimulation::BracketRootOf(F f, double* dh1, double* f1, double* dh2,
                                             double* f2)
{
    if (*dh1 == *dh2) {
        if (*f1 == 0)
            return true;
        throw std::invalid_argument("BracketRoot: dh1=dh2!");
    }
    // The end with the smaller |f| moves away from the other: the pair walks
    // towards the sign change. Ties (or NaNs) alternate, dh2 on odd tries.
    for (int j = 1; j <= N_TRY; ++j) {
        if (*f1 * *f2 < 0)
            return true;
        if (std::fabs(*f1) < std::fabs(*f2)) {
            *dh1 = *dh1 + FACTOR * (*dh1 - *dh2);
            *f1 = f(*dh1);
        } else if (std::fabs(*f1) > std::fabs(*f2) || j % 2 == 1) {
            *dh2 = *dh2 + FACTOR * (*dh2 - *dh1);
            *f2 = f(*dh2);
        } else {
            *dh1 = *dh1 + FACTOR * (*dh1 - *dh2);
            *f1 = f(*dh1);
        }
    }
    return false;
}

template <class F>
double BitsHysteresisSimulation::FindRootOf(F f, double dh1, double f1, double dh2, double f2)
{
    double a = dh1, fa = f1, b = dh2, fb = f2;
    double c = a, fc = fa;
    double d = 0.0;
    for (;;) {
        const double e = b - a;
        if (std::fabs(fc) < std::fabs(fb)) {
            a = b;
            b = c;
            c = a;
            fa = fb;
            fb = fc;
            fc = fa;
        }
        const double tol1 = 2.0 * EPSILON * std::fabs(b) + 0.5 * TOL;
        const double xm = 0.5 * (c - b);
        if (std::fabs(xm) <= tol1 || fb == 0)
            return b;
        if (std::fabs(e) >= tol1 && std::fabs(fa) > std::fabs(fb)) {
            const double s = fb / fa;
            double p, q;
            if (a == c) {
                p = (c - b) * s;  // secant
                q = 1.0 - s;
            } else {
                q = fa / fc;  // inverse quadratic interpolation
                const double rr = fb / fc;
                p = s * ((c - b) * q * (q - rr) - (b - a) * (rr - 1.0));
                q = (q - 1.0) * (rr - 1.0) * (s - 1.0);
            }
            if (p > 0)
                q = -q;
            else
                p = -p;
            if (2.0 * p < 1.5 * (c - b) * q - std::fabs(tol1 * q) && 2.0 * p < std::fabs(e * q))
                d = p / q;
            else
                d = xm;
        } else {
            d = xm;
        }
        a = b;
        fa = fb;
        if (std::fabs(d) >= tol1)
            b = b + d;
        else if (d > 0)
            b = b + tol1;
        else
            b = b - tol1;
        fb = f(b);
        if ((fb > 0 && fc > 0) || (fb < 0 && fc < 0)) {
            c = a;
            fc = fa;
        }
    }
}
