// The bits engine's site search: attempts in turn (drawn in blocks), pipelined,
// or against the sets of the rare classes, and the full-word summary they consult.
#include "HysteresisFiles/BitsSiteSearch.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace rfim {

BitsSiteSearch::BitsSiteSearch(const SiteLattice& lattice_, long long N_,
                               const SiteVector<std::uint32_t>& spins_,
                               const std::vector<long long>& downCount_,
                               RandomGenerator& generator_)
    : lattice(lattice_),
      spins(spins_),
      downCount(downCount_),
      generator(generator_),
      bits(lattice_, spins_),
      D(lattice_.D),
      L(lattice_.L),
      N(N_),
      searchCoords(D),
      blockSites(static_cast<std::size_t>(PIPELINE_DEPTH) * TRACKED_BLOCK),
      blockCoords(static_cast<std::size_t>(PIPELINE_DEPTH) * TRACKED_BLOCK * D),
      fullWords((spins.size() + SpinBits::WORD_BITS - 1) / SpinBits::WORD_BITS, 0u),
      rareSites(downCount.size(),
                SiteSet(static_cast<int>(
                    std::max(1LL, std::min<long long>(RARE_CLASS_SIZE, N / RARE_CLASS_SHARE))))),
      tracked(downCount.size(), 1),
      gathering(downCount.size(), 0)
{
    // Class 0 starts with every site: far from rare.
    tracked[0] = 0;
    // Cells as narrow as FILTER_CELLS allows, the same width along both axes.
    auto along = [this](int shift) { return ((L - 1) >> shift) + 1; };
    while (static_cast<long long>(along(filterShift)) * (D > 1 ? along(filterShift) : 1) >
           FILTER_CELLS)
        ++filterShift;
    filterWidth = D > 1 ? along(filterShift) : 1;
    const std::size_t cells = std::size_t(along(filterShift)) * filterWidth;
    memberCells.assign(downCount.size(), std::vector<std::uint8_t>(cells, 0));
    occupiedCells.assign(downCount.size(), std::vector<std::uint64_t>((cells + 63) / 64, 0));
}

Site BitsSiteSearch::Find(int chosen, double downSpins)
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

Site BitsSiteSearch::FindInTurn(int chosen)
{
    // The attempts are drawn a block at a time, as many as the class is
    // expected to need (up to TRACKED_BLOCK), and the sites of the block are
    // screened for a down spin before any is tested further, so that the
    // reads of the block overlap and no branch is taken per up site. The
    // down sites are then tested for the class in order; once one is
    // accepted, the generator steps back over the uniforms of the attempts
    // after it, and ends where one attempt at a time would.
    const int draws = DrawsPerAttempt();
    const int block = BlockSize(chosen, 1);
    const Site* sites = SlotSites(0);
    const int* coords = SlotCoords(0);
    lines.inTurnSearches += countLines;
    for (;;) {
        DrawBlock(block, 0);
        std::uint32_t down = 0;
        for (int a = 0; a < block; ++a)
            down |= std::uint32_t(!bits.IsUp(sites[a])) << a;
        if (countLines) {
            lines.inTurnAttempts += block;
            lines.siteLines += block;
        }
        for (; down != 0; down &= down - 1) {
            const int a = __builtin_ctz(down);
            if (countLines)
                lines.neighborLines += NeighborLinesOutside(sites[a], coords + a * D);
            if (bits.InClass(sites[a], coords + a * D, chosen)) {
                generator.Back((block - 1 - a) * draws);
                return sites[a];
            }
        }
    }
}

Site BitsSiteSearch::FindTracked(int chosen)
{
    return L > FINE_COORDINATE_LENGTH ? FindTrackedWith<true>(chosen)
                                      : FindTrackedWith<false>(chosen);
}

template <bool FINE>
Site BitsSiteSearch::FindTrackedWith(int chosen)
{
    // The set holds exactly the down spins of the class, so the first attempt
    // found in it is the one the other searches accept.
    // Attempts are drawn TRACKED_BLOCK at a time. The filter is asked about
    // every attempt of the block first, from its first two coordinates; the
    // attempts it lets pass then get their sites, and are looked up in the
    // set in order. Once one is found, the generator steps back over the
    // uniforms of the attempts after it.
    const SiteSet& members = rareSites[chosen];
    assert(tracked[chosen] && members.Size() == downCount[chosen]);
    const int draws = DrawsPerAttempt();
    const int second = FINE ? 2 : 1;  // where the second coordinate's units start
    const bool plane = D > 1;
    const int length = L;
    const std::uint64_t* const occupied = occupiedCells[chosen].data();
    const std::int64_t wide = length;
    const int cellShift = RandomGenerator::UNIT_BITS + filterShift;
    Site* const sites = SlotSites(0);
    static_assert(TRACKED_BLOCK <= 32, "one bit per attempt of a block");
    lines.trackedSearches += countLines;
    for (;;) {
        // The uniforms are read where the generator keeps them, until it
        // draws again or steps back.
        const std::int32_t* const units = generator.NextUnits(TRACKED_BLOCK * draws);
        lines.trackedAttempts += countLines ? TRACKED_BLOCK : 0;
        // The mask is built from the last attempt down, a shift by one a
        // step. With one uniform a coordinate, a cell's row is
        // floor(floor(u L / 2^24) / 2^s) = floor(u L / 2^(24 + s)).
        std::uint32_t open = 0;
        for (int a = TRACKED_BLOCK - 1; a >= 0; --a) {
            const std::int32_t* u = units + a * draws;
            const int cell = FINE ? CellOf(CoordinateOfUnits<FINE>(u, length),
                                           plane ? CoordinateOfUnits<FINE>(u + second, length) : 0)
                                  : static_cast<int>((u[0] * wide) >> cellShift) * filterWidth +
                                        (plane ? static_cast<int>((u[1] * wide) >> cellShift) : 0);
            open = 2 * open + std::uint32_t((occupied[cell >> 6] >> (cell & 63)) & 1u);
        }
        // The sites that passed, and of those the ones whose home slot in
        // the set is taken: all their reads of the set are asked for before
        // any answer is used.
        std::uint32_t taken = 0;
        for (; open != 0; open &= open - 1) {
            const int a = __builtin_ctz(open);
            AttemptSites(units + a * draws, &sites[a], nullptr, 1);
            taken |= std::uint32_t(members.HomeTaken(sites[a])) << a;
        }
        for (; taken != 0; taken &= taken - 1) {
            const int a = __builtin_ctz(taken);
            if (members.Contains(sites[a])) {
                generator.Back((TRACKED_BLOCK - 1 - a) * draws);
                return sites[a];
            }
        }
    }
}

template <bool FINE, bool BLOCKED>
void BitsSiteSearch::BlockSites(const std::int32_t* units, Site* sites, int* coords,
                                int attempts) const
{
    // Row by row a coordinate adds coordinate * strides[d]; by blocks, its
    // entry in the offset table of axis d.
    const int dimensions = D, length = L;
    const Site* const stride = lattice.strides.data();
    const Site* const offsets = lattice.Offsets();
    for (int a = 0; a < attempts; ++a) {
        Site site = 0;
        for (int d = 0; d < dimensions; ++d) {
            const int coordinate = CoordinateOfUnits<FINE>(units, length);
            units += FINE ? 2 : 1;
            site += BLOCKED ? offsets[d * length + coordinate] : coordinate * stride[d];
            if (coords != nullptr)
                *coords++ = coordinate;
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
            // Numbers that are no site read as up.
            const Site s = SpinBits::WORD_BITS * static_cast<Site>(w) + __builtin_ctz(down);
            lattice.GetCoords(s, coords);
            const int k = bits.CountUp(s, coords);
            if (gathering[k]) {
                const bool joined = Join(s, coords, static_cast<int>(k));
                assert(joined);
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

Site BitsSiteSearch::FindPipelined(int chosen)
{
    // The summary of full words answers most attempts once many words are
    // full; it is consulted from then on.
    return SCREEN_FROM_SHARE * fullWordCount >= spins.size() ? FindPipelinedWith<true>(chosen)
                                                             : FindPipelinedWith<false>(chosen);
}

template <bool SCREEN>
Site BitsSiteSearch::FindPipelinedWith(int chosen)
{
    // Every attempt is a random read of the bits, and most are rejected. A
    // processor keeps only so many reads outstanding as its window of
    // instructions spans, so the reads of many attempts are asked for
    // together: a block of attempts is drawn and the words of all its sites
    // are asked for at once; one block later its down sites ask at once for
    // their neighbours' words; one block later again they are tested for the
    // class, in order. With SCREEN the full-word summary (1/32 of the bits,
    // mostly in the caches) is asked first, and only the attempts it does not
    // reject ask for their word a block later: a late search then reads
    // little beyond the summary. The blocks are tested in the order they were
    // drawn, so the first accepted is the first of the class. The generator
    // has by then drawn the blocks behind it; it is stepped back over their
    // uniforms and ends where a one-at-a-time search would.
    constexpr int STAGES = SCREEN ? 4 : 3;  // blocks in flight
    constexpr int DOWN = STAGES - 2;        // blocks back: keep the down sites
    constexpr int TEST = STAGES - 1;        // blocks back: test for the class
    static_assert(STAGES <= PIPELINE_DEPTH, "a slot for every block in flight");
    static_assert(TRACKED_BLOCK <= 32, "one bit per attempt of a block");
    const int draws = DrawsPerAttempt();
    const int block = BlockSize(chosen, PIPELINE_BLOCK_MIN);
    const std::uint32_t whole = block == 32 ? ~0u : (1u << block) - 1;
    lines.pipelinedSearches += countLines;
    for (long long b = 0;; ++b) {
        // Draw block b and ask for its summary lines, or its sites' words.
        {
            const int slot = static_cast<int>(b % PIPELINE_DEPTH);
            const Site* sites = SlotSites(slot);
            DrawBlock(block, slot);
            if (countLines) {
                lines.pipelinedAttempts += block;
                (SCREEN ? lines.summaryLines : lines.siteLines) += block;
            }
            for (int a = 0; a < block; ++a) {
                if (SCREEN)
                    Prefetch(&fullWords[SpinBits::WordOf(SpinBits::WordOf(sites[a]))]);
                else
                    bits.PrefetchSite(sites[a]);
            }
            pipelineOpen[slot] = whole;
        }
        // With SCREEN, block b - 1: the attempts whose word is not full ask
        // for it.
        if (SCREEN && b >= 1) {
            const int slot = static_cast<int>((b - 1) % PIPELINE_DEPTH);
            const Site* sites = SlotSites(slot);
            std::uint32_t open = 0;
            for (int a = 0; a < block; ++a)
                open |= std::uint32_t(!InFullWord(sites[a])) << a;
            pipelineOpen[slot] = open;
            for (std::uint32_t o = open; o != 0; o &= o - 1)
                bits.PrefetchSite(sites[__builtin_ctz(o)]);
            if (countLines)
                lines.siteLines += __builtin_popcount(open);
        }
        // Block b - DOWN: keep its down sites and ask for their neighbours' words.
        if (b >= DOWN) {
            const int slot = static_cast<int>((b - DOWN) % PIPELINE_DEPTH);
            const Site* sites = SlotSites(slot);
            const int* coords = SlotCoords(slot);
            std::uint32_t open = 0;
            if (SCREEN) {
                for (std::uint32_t o = pipelineOpen[slot]; o != 0; o &= o - 1) {
                    const int a = __builtin_ctz(o);
                    open |= std::uint32_t(!bits.IsUp(sites[a])) << a;
                }
            } else {
                for (int a = 0; a < block; ++a)
                    open |= std::uint32_t(!bits.IsUp(sites[a])) << a;
            }
            pipelineOpen[slot] = open;
            for (std::uint32_t o = open; o != 0; o &= o - 1) {
                const int a = __builtin_ctz(o);
                bits.PrefetchNeighbors(sites[a], coords + a * D);
                if (countLines)
                    lines.neighborLines += NeighborLinesOutside(sites[a], coords + a * D);
            }
        }
        // Block b - TEST: test its down sites for the class, in order.
        if (b >= TEST) {
            const int slot = static_cast<int>((b - TEST) % PIPELINE_DEPTH);
            const Site* sites = SlotSites(slot);
            const int* coords = SlotCoords(slot);
            for (std::uint32_t o = pipelineOpen[slot]; o != 0; o &= o - 1) {
                const int a = __builtin_ctz(o);
                if (bits.InClass(sites[a], coords + a * D, chosen)) {
                    // Undo the draws of the attempts after it: the rest of its
                    // block and the blocks drawn since.
                    generator.Back(((block - 1 - a) + TEST * block) * draws);
                    return sites[a];
                }
            }
        }
    }
}

}  // namespace rfim
