// BitsHysteresisSimulation: the memory-lean engine. It stores one bit per spin and
// no random fields; every random decision is drawn from the Gaussian conditioned on
// what the history of a down spin implies.
//
// Three pieces, read in this order: this class samples the field of the next
// avalanche and its class (StartNext, solving pNoneError, as NoFlipProbability
// evaluates it, with RootFinding.h) and runs the avalanche (FlipNext);
// BitsSiteSearch finds a down site of the chosen class, with its summary of
// full words and its sets of the rare classes; SpinBits (in BitsSiteSearch.h)
// is what both read of the bits.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HysteresisFiles/BitsSiteSearch.h"
#include "HysteresisFiles/HugePageAllocator.h"
#include "HysteresisFiles/HysteresisSimulation.h"
#include "HysteresisFiles/IntQueue.h"
#include "HysteresisFiles/Lattice.h"
#include "HysteresisFiles/NoFlipProbability.h"
#include "HysteresisFiles/RandomGenerator.h"
#include "HysteresisFiles/RootFinding.h"

namespace rfim {

// During an upward sweep a down spin with k up neighbours at field H is known only
// to have its random field below Z - 2k - H. Fields of different sites are
// independent, so the down spins fall into Z + 1 classes by k, and the engine keeps
// one count per class instead of a field per site.
class BitsHysteresisSimulation : public HysteresisSimulation {
public:
    // The root finding of the next field (RootFinding.h): bracket and tolerance.
    static constexpr double FACTOR = BRACKET_FACTOR;
    static constexpr int N_TRY = BRACKET_TRIES;
    static constexpr double EPSILON = ROOT_RELATIVE_PRECISION;
    static constexpr double TOL = ROOT_TOLERANCE;
    static constexpr double FALLBACK_RATE = 0.05;    // replaces a total rate of exactly 0
    static constexpr double LARGE_STEP = 20.0;       // first guesses above it use [0, 20]
    static constexpr double NUDGE = 1.000000000001;  // separates two equal first guesses
    // From this disorder on, FindRoot stops at the rounding noise of the step
    // (RootNoise) instead of chasing it, and the fixed first bracket is
    // [0, LARGE_STEP |R|]; below it the tolerance is FindRootOf's and the
    // bracket [0, LARGE_STEP], and every run is reproduced digit for digit.
    static constexpr double NOISE_LIMITED_DISORDER = 1000.0;
    static constexpr double TWO_OVER_SQRT_PI = 1.1283791670955126;  // 2 / sqrt(pi)
    // The narrowest Gaussian the engine samples. Fields of width 1e-100 or less
    // lie within 1e-99 of 0, far below the rounding of the thresholds
    // Z - 2k - H (1e-15 near Z) and the tolerance of FindRoot, so no double
    // the engine computes can tell such widths apart: all give the pure
    // model's single avalanche at H = Z. Narrower widths would overflow
    // 1 / width^2 in rho (below 1e-154) and 1 / width itself (below 4e-309),
    // and the root finding would then never end.
    static constexpr double MIN_SAMPLED_WIDTH = 1e-100;
    // An avalanche asks for the words around the queue entry this far ahead.
    static constexpr std::size_t QUEUE_LOOKAHEAD = 8;

    // Throws std::invalid_argument when (D, L) make no lattice, when R is 0, or
    // when it is a disorder no engine sweeps (DisorderProblem). A negative R
    // samples the same law as |R|: the fields are symmetric. The sweep starts
    // at H = -3 - StartOffset(R, Z, N) with every spin down.
    // How the engine numbers the sites (Lattice): by blocks of a cache line
    // where NumbersByBlocks(D, L), or as asked. The numbering changes no
    // result, only how far apart in memory neighbours lie.
    enum class Numbering { AUTOMATIC, ROWS, BLOCKS };
    BitsHysteresisSimulation(double R, int D, int L, int seed,
                             Numbering numbering = Numbering::AUTOMATIC);
    ~BitsHysteresisSimulation() override;

    // The smallest k >= 0 for which N fields of width |R| are expected to hold
    // at most 1e-6 above Z + 3 + k; 0 unless a field above Z + 3 is conceivable.
    // R must be one the engines sweep (DisorderProblem).
    static long long StartOffset(double R, int Z, long long N);

    // Runs the next avalanche upward; does nothing once every spin is up.
    void FlipNext() override;
    // Draws the next avalanche's field and trigger (StartNext) without
    // flipping, and keeps them: the next FlipNext runs that avalanche, and
    // further peeks return the same field. H is left as it is.
    bool PeekNext(double* field) override;
    // True when the spin at coords is up; asserts "coord<N".
    bool operator()(const int* coords) const override;

    // Whether the engine numbers the sites of a (D, L) lattice by blocks of a
    // cache line on its own: where the bits outgrow the caches and the padding
    // of the blocks adds at most an eighth.
    static bool NumbersByBlocks(int D, int L);
    // Lattice helpers: coordinate 0 is the most significant. GetCoord gives
    // the engine's number of the site at coordinates (row by row, or by
    // blocks on large lattices), GetCoords the coordinates of a number.
    // Site numbers are 64-bit: the lattice may hold more than 2^31 sites.
    void GetCoords(Site site, int* coords) const { lattice.GetCoords(site, coords); }
    Site GetCoord(const int* coords) const { return lattice.GetLoc(coords); }
    // The Z neighbours of site (+1 then -1 along each axis, periodic) and their
    // coordinates, without a division per neighbour.
    void FindNeighbors(Site site, const int* coords, Site* nbrs, int** nbrCoords) const
    {
        lattice.GetNeighbors(site, coords, nbrs, nbrCoords);
    }
    // Number of the Z neighbour slots of site whose spin is up; overwrites the
    // probe buffers.
    int NeighborsUp(Site site, int* coords) const;

    // Samples the field of the next avalanche (sets H, flipProb, invStable and
    // classRate) and returns a down site of the chosen class, unstable there.
    Site StartNext();
    // Gaussian density of width |R| at x, and the probability that such a field
    // exceeds x (width MIN_SAMPLED_WIDTH for narrower R).
    double rho(double x) const
    {
        return erfcScale * TWO_OVER_SQRT_PI * 0.5 * std::exp(-(erfcScale * erfcScale) * (x * x));
    }
    double intrhoc(double x) const { return 0.5 * std::erfc(erfcScale * x); }
    // Probability that no down spin flips while the field rises from H to H + dh
    // (stable probabilities taken from invStable), minus r. StartNext gets
    // the same doubles from NoFlipProbability, which does not compute again
    // what it has computed.
    double pNoneError(double dh, double r) const;
    // Expands the pair outward until pNoneError(., r) changes sign; false when
    // N_TRY expansions do not find a sign change. Throws std::invalid_argument
    // "BracketRoot: dh1=dh2!" for equal steps with a non-zero value.
    bool BracketRoot(double r, double* dh1, double* f1, double* dh2, double* f2) const;
    // The step at which pNoneError(., r) vanishes (FindRootOf), within noise.
    double FindRoot(double r, double dh1, double f1, double dh2, double f2,
                    double noise = 0.0) const;
    // How far rounding alone moves the root of pNoneError for `down` down
    // spins at total rate lambda: each of the down factors of P_none carries a
    // relative rounding error of about one ulp, which shifts the root by
    // down eps / lambda, and the new field H + dh is itself rounded to eps |H|.
    double RootNoise(double down, double lambda) const;

    // The class of the next flip for u2 in [0, 1), from classRate and downCount:
    // the smallest non-empty class whose running rate sum reaches u2 * lambda.
    // When lambda is 0 or not finite, or rounding keeps the sum below u2 * lambda,
    // the highest non-empty class, so that the site search always ends.
    int ChooseClass(double u2, double lambda) const;
    // A down site with exactly `chosen` up neighbours (BitsSiteSearch::Find);
    // the class must hold at least one down spin.
    Site FindSite(int chosen) { return search.Find(chosen, DownSpins()); }
    // The number of down spins, (N - M) / 2.
    double DownSpins() const { return 0.5 * (double(N) - M); }

    // Whether the site numbered site (GetCoord) is up.
    bool IsUp(Site site) const { return bits.IsUp(site); }
    // The engine's generator, as far as it has drawn.
    const RandomGenerator& Generator() const { return generator; }

    // Engine state, readable by tests and tools; only the engine changes it.
    SiteLattice lattice;                                 // numbers, coordinates, neighbours
    const std::vector<Site>& strides = lattice.strides;  // row-by-row stride of each coordinate
    SiteVector<std::uint32_t> spins;                     // one bit per number, set = up, 32 a word
    double erfcScale;                          // 1 / (sqrt(2) max(|R|, MIN_SAMPLED_WIDTH))
    std::vector<Site> neighbors;               // neighbours of the spin being flipped
    std::vector<int*> neighborCoords;          // their coordinates
    mutable std::vector<Site> probeNeighbors;  // neighbours of a probed site
    mutable std::vector<int*> probeNeighborCoords;
    std::vector<long long> downCount;  // down spins with k up neighbours, k = 0..Z
    std::vector<double> classRate;     // flip rate of class k at H
    std::vector<double> flipProb;      // flip probability on gaining one up slot
    std::vector<double> invStable;     // 1 / P(a spin of class k is still down)

protected:
    long long RowOrder(long long number) const override { return lattice.RowNumber(number); }

private:
    void SetUp(Site site)
    {
        const Site word = SpinBits::WordOf(site);
        spins[word] |= SpinBits::BitOf(site);
        if (spins[word] == SpinBits::FULL_WORD)
            search.WordFilled(word);
    }

    // Coordinate storage behind neighborCoords and probeNeighborCoords, Z * D each.
    std::vector<int> neighborCoordStore;
    mutable std::vector<int> probeCoordStore;
    // First-in first-out ring of pending sites and END_OF_SHELL markers: it grows
    // by doubling and never shrinks, so avalanches allocate nothing once it has grown.
    SiteQueue queue;
    std::vector<int> flipCoords;  // coordinates of the spin being flipped
    RandomGenerator generator;
    // P_none as StartNext evaluates it, with what repeats remembered; it
    // also gives the stable probabilities at the new field.
    NoFlipProbability noFlip;
    // The tables StartNext leaves at the new H are the ones the next call
    // starts from at the same H: invStable, and the densities rho(t_k) of
    // the classes that were not empty (rhoKnown).
    double tablesH;
    std::vector<double> tablesInvStable, tablesRho;
    std::vector<char> rhoKnown;

    // A trigger and its field drawn by PeekNext, or -1.
    Site pendingTrigger = -1;
    double pendingH = 0.0;
    SpinBits bits;  // what the avalanches read of spins

public:
    // The search for the site of the next flip, with its summary of full
    // words and its sets of the rare classes; it reads spins and downCount.
    BitsSiteSearch search;
};

}  // namespace rfim
