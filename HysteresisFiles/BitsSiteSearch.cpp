// The bits engine's site search: attempts in turn (drawn in blocks), pipelined,
// or against the sets of the rare classes, and the full-word summary they consult.
#include "HysteresisFiles/BitsSiteSearch.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace rfim {

namespace {

// The smallest power of two above the pipeline's length: an attempt's slot
// is free again once it has passed the screen and all D axes.
int SearchRingSize(int D)
{
    int size = 1;
    while (size <= BitsSiteSearch::SEARCH_SCREEN_SPACING + D * BitsSiteSearch::SEARCH_SPACING)
        size *= 2;
    return size;
}

}  // namespace

BitsSiteSearch::BitsSiteSearch(const Lattice& lattice_, int N_,
                               const SiteVector<std::uint32_t>& spins_,
                               const std::vector<int>& downCount_, RandomGenerator& generator_)
    : lattice(lattice_),
      spins(spins_),
      downCount(downCount_),
      generator(generator_),
      bits(lattice_, spins_),
      D(lattice_.D),
      L(lattice_.L),
      N(N_),
      searchRing(SearchRingSize(D)),
      searchCoords(static_cast<std::size_t>(searchRing) * D),
      searchSites(searchRing, -1),
      searchUp(searchRing, 0),
      fullWords((spins.size() + SpinBits::WORD_BITS - 1) / SpinBits::WORD_BITS, 0u),
      rareSites(downCount.size(),
                SiteSet(std::max(1, std::min(RARE_CLASS_SIZE, N / RARE_CLASS_SHARE)))),
      tracked(downCount.size(), 1),
      gathering(downCount.size(), 0),
      searchUniforms(static_cast<std::size_t>(TRACKED_BLOCK) * 2 * D),
      blockSites(TRACKED_BLOCK)
{
    // Class 0 starts with every site: far from rare.
    tracked[0] = 0;
}

int BitsSiteSearch::Find(int chosen, double downSpins)
{
    // Within the class every down spin is equally likely: draw sites uniformly
    // over the lattice, D coordinates an attempt, and accept the first down site
    // of that class. The class holds downCount[chosen] of the N sites, so about
    // N / downCount attempts are needed. All three searches read the same
    // attempts in the same order and accept the same one.
    if (tracked[chosen])
        return FindTracked(chosen);
    const double expected = double(N) / downCount[chosen];
    // A rare class that is not tracked (it outgrew its set earlier) is
    // gathered once its searches have cost about what a scan costs.
    if (downCount[chosen] <= RareClassSize() / UNTRACKED_RARE_SHARE) {
        rareAttempts += expected;
        if (rareAttempts >= downSpins) {
            rareAttempts = 0.0;
            GatherRareClasses();
            return FindTracked(chosen);
        }
    }
    if (Pipelines() && expected >= SEARCH_PIPELINE_FROM)
        return FindPipelined(chosen);
    return FindInTurn(chosen);
}

int BitsSiteSearch::FindInTurn(int chosen)
{
    // The attempts are drawn a block at a time, as many as the class is
    // expected to need (up to TRACKED_BLOCK), and the sites of the block are
    // screened for a down spin before any is tested further, so that the
    // reads of the block overlap and no branch is taken per up site. The
    // down sites are then tested for the class in order; once one is
    // accepted, the generator steps back over the uniforms of the attempts
    // after it, and ends where one attempt at a time would.
    const bool fine = L > FINE_COORDINATE_LENGTH;
    const int draws = DrawsPerAttempt();
    const double expected = double(N) / downCount[chosen];
    const int block = expected >= TRACKED_BLOCK ? TRACKED_BLOCK
                      : expected <= 1 ? 1 : static_cast<int>(std::ceil(expected));
    const double* uniforms = searchUniforms.data();
    const int* sites = blockSites.data();
    int* coords = searchCoords.data();
    for (;;) {
        DrawBlock(block);
        std::uint32_t down = 0;
        for (int a = 0; a < block; ++a)
            down |= std::uint32_t(!bits.IsUp(sites[a])) << a;
        for (; down != 0; down &= down - 1) {
            const int a = __builtin_ctz(down);
            const double* u = uniforms + a * draws;
            for (int d = 0; d < D; ++d)
                coords[d] = fine ? CoordinateFromFraction(u[2 * d], u[2 * d + 1], L)
                                 : CoordinateFromUniform(u[d], L);
            if (bits.InClass(sites[a], coords, chosen)) {
                generator.Back((block - 1 - a) * draws);
                return sites[a];
            }
        }
    }
}

int BitsSiteSearch::FindTracked(int chosen)
{
    // The set holds exactly the down spins of the class, so the first attempt
    // found in it is the one the other searches accept.
    // Attempts are drawn TRACKED_BLOCK at a time; once one is found, the
    // generator steps back over the uniforms of the attempts after it.
    const SiteSet& members = rareSites[chosen];
    assert(tracked[chosen] && members.Size() == downCount[chosen]);
    const int draws = DrawsPerAttempt();
    const int* sites = blockSites.data();
    static_assert(TRACKED_BLOCK <= 32, "one bit per attempt of a block");
    for (;;) {
        DrawBlock(TRACKED_BLOCK);
        // The set is asked about every attempt of the block before any answer
        // is used, so that its reads overlap; an attempt whose home slot is
        // empty is no member. The others are settled in order.
        std::uint32_t open = 0;
        for (int a = 0; a < TRACKED_BLOCK; ++a)
            open |= std::uint32_t(members.HomeTaken(sites[a])) << a;
        for (; open != 0; open &= open - 1) {
            const int a = __builtin_ctz(open);
            if (members.Contains(sites[a])) {
                generator.Back((TRACKED_BLOCK - 1 - a) * draws);
                return sites[a];
            }
        }
    }
}

template <bool FINE>
void BitsSiteSearch::BlockSites(const double* uniforms, int* sites, int attempts) const
{
    // The index of coordinates c is the sum of c[d] strides[d].
    const int* stride = lattice.strides.data();
    for (int a = 0; a < attempts; ++a) {
        int site = 0;
        for (int d = 0; d < D; ++d) {
            const int coordinate = FINE ? CoordinateFromFraction(uniforms[0], uniforms[1], L)
                                        : CoordinateFromUniform(uniforms[0], L);
            uniforms += FINE ? 2 : 1;
            site += coordinate * stride[d];
        }
        sites[a] = site;
    }
}

void BitsSiteSearch::GatherRareClasses()
{
    bool any = false;
    for (std::size_t k = 0; k < downCount.size(); ++k) {
        gathering[k] = !tracked[k] && downCount[k] <= RareClassSize();
        any = any || gathering[k];
    }
    if (!any)
        return;
    int* coords = searchCoords.data();
    for (std::size_t w = 0; w < spins.size(); ++w) {
        for (std::uint32_t down = ~spins[w]; down != 0; down &= down - 1) {
            const long long site =
                SpinBits::WORD_BITS * static_cast<long long>(w) + __builtin_ctz(down);
            if (site >= N)
                break;
            const int s = static_cast<int>(site);
            lattice.GetCoords(s, coords);
            const int k = bits.CountUp(s, coords);
            if (gathering[k]) {
                const bool added = rareSites[k].Insert(s);
                assert(added);
            }
        }
    }
    for (std::size_t k = 0; k < downCount.size(); ++k)
        if (gathering[k]) {
            assert(rareSites[k].Size() == downCount[k]);
            tracked[k] = 1;
            gathering[k] = 0;
        }
}

int BitsSiteSearch::FindPipelined(int chosen)
{
    // Every attempt is a random read of the bits, and most are rejected. The
    // attempts therefore go through a pipeline: attempt a asks for the words
    // of its own site and of its neighbours along axis D-1 when it is drawn,
    // and is tested on them SEARCH_SPACING attempts later; if it can still be
    // of the class it asks for axis D-2 and is tested on it another
    // SEARCH_SPACING attempts later, and so on to axis 0. Most attempts are
    // settled by the nearest words: an up site, or too few or too many up
    // neighbours to reach the class. Attempts leave the pipeline in the order
    // they were drawn, so the first accepted is the first of the class. The
    // generator has by then drawn the attempts behind it; it is stepped back
    // over their uniforms and ends where a one-at-a-time search would.
    const int draws = DrawsPerAttempt();
    const long long mask = searchRing - 1;
    // The summary costs a read of its own per attempt.
    const bool screen = SCREEN_FROM_SHARE * fullWordCount >= spins.size();
    for (long long a = 0;; ++a) {
        const int slot = static_cast<int>(a & mask);
        int* coords = &searchCoords[static_cast<std::size_t>(slot) * D];
        for (int d = 0; d < D; ++d)
            coords[d] = DrawCoordinate(generator, L);
        const int site = lattice.GetLoc(coords);
        searchSites[slot] = site;
        if (screen)
            Prefetch(&fullWords[SpinBits::WordOf(SpinBits::WordOf(site))]);
        // The 1/32 summary of full words settles most attempts of a nearly
        // full lattice without reading the bits.
        const long long screened = a - SEARCH_SCREEN_SPACING;
        if (screened >= 0) {
            const int s = static_cast<int>(screened & mask);
            const int candidate = searchSites[s];
            if (screen && InFullWord(candidate)) {
                searchSites[s] = -1;
            } else {
                searchUp[s] = 0;
                bits.PrefetchSite(candidate);
                bits.PrefetchAxis(candidate, D - 1, &searchCoords[static_cast<std::size_t>(s) * D]);
            }
        }
        // Attempt a - SEARCH_SCREEN_SPACING - (t + 1) SEARCH_SPACING meets
        // axis D - 1 - t.
        for (int t = 0; t < D; ++t) {
            const long long earlier =
                screened - static_cast<long long>(t + 1) * SEARCH_SPACING;
            if (earlier < 0)
                break;
            const int s = static_cast<int>(earlier & mask);
            const int candidate = searchSites[s];
            if (candidate < 0)
                continue;
            const int* c = &searchCoords[static_cast<std::size_t>(s) * D];
            const int axis = D - 1 - t;
            if (t == 0 && bits.IsUp(candidate)) {
                searchSites[s] = -1;
                continue;
            }
            const int up = searchUp[s] + bits.UpAlong(candidate, axis, c);
            if (SpinBits::OutOfClass(up, axis, chosen)) {
                searchSites[s] = -1;
                continue;
            }
            if (axis > 0) {
                searchUp[s] = up;
                bits.PrefetchAxis(candidate, axis - 1, c);
                continue;
            }
            // up == chosen: the first attempt of the class. Undo the draws of
            // the attempts after it.
            generator.Back(static_cast<int>((a - earlier) * draws));
            return candidate;
        }
    }
}

}  // namespace rfim
