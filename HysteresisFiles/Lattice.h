// Lattice: the geometry every engine shares. A hypercubic lattice of side L in D
// dimensions with periodic boundaries; coordinate 0 is the most significant,
// coordinate D-1 varies fastest, and the neighbours of a site are listed +1 then
// -1 along each axis in turn.
//
// Sites are numbered in one of two ways. Row by row (the default): the number
// of coordinates c is the sum of c[i] strides[i], the order of every file and
// array the programs hand out. Or by blocks, for the bits engine: the lattice
// is cut into blocks of BLOCK_SITES sites (8 x 8 x 8 in three dimensions), one
// cache line of bits, numbered row by row, and the sites within a block too;
// most neighbours of a site then share its cache line. Blocks that reach past
// L hold numbers that are no site (padding), so the numbers run to Numbers()
// instead of N. Code outside an engine that uses blocks speaks in coordinates.
//
// The numbers are of type Site: int for the engines that store a field per
// site (at most 2^31 - 1 sites), 64 bits for the bits engine (SiteLattice),
// whose lattices reach past 2^31 sites.
#pragma once

#include <cstdint>
#include <vector>

namespace rfim {

template <class Site>
class BasicLattice {
public:
    // A block holds 2^BLOCK_SHIFT numbers: 512 bits, one 64-byte line.
    static constexpr int BLOCK_SHIFT = 9;
    static constexpr int BLOCK_SITES = 1 << BLOCK_SHIFT;

    // (D, L) must make a lattice whose sites all have a number of type Site
    // (the engines check this before anything is built). With blocked, the
    // numbering goes by blocks when BlocksFit(D, L), and row by row otherwise.
    BasicLattice(int D, int L, bool blocked = false);

    // The numbers a numbering by blocks needs (every axis rounded up to whole
    // blocks; at least the largest Site when that is more), and whether it
    // can be had: D >= 2 and every number a Site.
    static long long BlockedNumbers(int D, int L);
    static bool BlocksFit(int D, int L);

    int D;
    int L;
    std::vector<Site> strides;  // strides[D-1] = 1, strides[i] = L * strides[i+1]

    // Whether sites are numbered by blocks, and how many numbers there are
    // (N row by row; with the padding by blocks).
    bool Blocked() const { return blocked; }
    long long Numbers() const { return numbers; }

    // By blocks, what each coordinate adds to the number of a site: the
    // offsets of coordinate c along axis i at i L + c.
    const Site* Offsets() const { return offsets.data(); }

    void GetCoords(Site site, int* coords) const
    {
        if (blocked) {
            GetBlockedCoords(site, coords);
            return;
        }
        Site r = site;
        for (int i = 0; i < D - 1; ++i) {
            coords[i] = static_cast<int>(r / strides[i]);
            r = r % strides[i];
        }
        coords[D - 1] = static_cast<int>(r);
    }
    Site GetLoc(const int* coords) const
    {
        if (blocked) {
            Site site = 0;
            for (int i = 0; i < D; ++i)
                site += offsets[static_cast<std::size_t>(i) * L + coords[i]];
            return site;
        }
        Site site = coords[D - 1];
        for (int i = D - 2; i >= 0; --i)
            site += strides[i] * coords[i];
        return site;
    }

    // The number row by row of the site numbered site: site itself, unless
    // the numbering goes by blocks.
    Site RowNumber(Site site) const;

    // The neighbour of site along axis i, whose coordinate i is c, in the plus
    // and in the minus direction. Wrapping moves a site by (L-1) strides, which
    // fits in a Site. The minus neighbour is decided by c != 0 alone: for L = 1
    // the coordinate L-1 is also 0, and both name the site itself.
    Site Plus(Site site, int i, int c) const
    {
        if (blocked) {
            const Site* offset = &offsets[static_cast<std::size_t>(i) * L];
            return site - offset[c] + offset[c == L - 1 ? 0 : c + 1];
        }
        const Site s = strides[i];
        return c == L - 1 ? site - c * s : site + s;
    }
    Site Minus(Site site, int i, int c) const
    {
        if (blocked) {
            const Site* offset = &offsets[static_cast<std::size_t>(i) * L];
            return site - offset[c] + offset[c != 0 ? c - 1 : L - 1];
        }
        const Site s = strides[i];
        return c != 0 ? site - s : site + (L - 1) * s;
    }

    // Writes the 2D neighbour indices of site (coords are its own) into nbrs.
    void GetNeighbors(Site site, const int* coords, Site* nbrs) const
    {
        for (int i = 0; i < D; ++i) {
            nbrs[2 * i] = Plus(site, i, coords[i]);
            nbrs[2 * i + 1] = Minus(site, i, coords[i]);
        }
    }
    // The same, with the coordinates of every neighbour in nbrCoords[0..2D-1].
    void GetNeighbors(Site site, const int* coords, Site* nbrs, int** nbrCoords) const;

    // Row by row: f(n) for the numbers n = site + strides[i] and
    // site - strides[i], i < axes, that lie in the lattice: the neighbours of
    // site without the periodic wrap, near enough for a prefetch, which is
    // only a hint.
    template <class F>
    void ForUnwrappedNeighbors(Site site, int axes, F f) const
    {
        for (int i = 0; i < axes; ++i)
            for (const Site n : {site + strides[i], site - strides[i]})
                if (n >= 0 && n < numbers)
                    f(n);
    }

    // f(n) for the numbers n near site, without its coordinates, that hold its
    // neighbours outside the run of numbers around it: row by row, the
    // unwrapped neighbours along axes 0 .. D-2; by blocks, the same place in
    // the next or previous block along each axis where site is on the block's
    // face. No periodic wrap, only numbers in [0, Numbers()): a hint for
    // fetching memory early, not the neighbours themselves.
    template <class F>
    void ForFarNeighbors(Site site, F f) const
    {
        if (!blocked) {
            ForUnwrappedNeighbors(site, D - 1, f);
            return;
        }
        for (int i = 0; i < D; ++i) {
            const int q = static_cast<int>(site >> innerShift[i]) & (blockSide[i] - 1);
            const Site across = blockStep[i] - ((blockSide[i] - 1) << innerShift[i]);
            const Site n = q == blockSide[i] - 1 ? site + across : q == 0 ? site - across : -1;
            if (n >= 0 && n < numbers)
                f(n);
        }
    }

    // f(n) for every number n that is no site (padding of the blocks).
    template <class F>
    void ForPadding(F f) const;

private:
    void GetBlockedCoords(Site site, int* coords) const;

    bool blocked;
    long long numbers;
    // By blocks: the side of a block along axis i (a power of two), the shift
    // of coordinate i's low bits in the number within the block, blocks
    // along axis i, what one block along axis i adds to the number, and the
    // offsets of every coordinate, D x L.
    std::vector<int> blockSide, innerShift, blocksAlong;
    std::vector<Site> blockStep, offsets;
};

// The numbering of the engines that store their fields, and of the bits engine
// with its 64-bit site numbers (Site).
using Lattice = BasicLattice<int>;
using Site = std::int64_t;
using SiteLattice = BasicLattice<Site>;

template <class Site>
template <class F>
void BasicLattice<Site>::ForPadding(F f) const
{
    if (!blocked)
        return;
    std::vector<int> coords(D);
    const long long blocks = numbers >> BLOCK_SHIFT;
    for (long long b = 0; b < blocks; ++b) {
        // Only blocks on the far side of an axis that L does not fill hold padding.
        long long rest = b;
        bool edge = false;
        for (int i = D - 1; i >= 0; --i) {
            const int along = static_cast<int>(rest % blocksAlong[i]);
            rest /= blocksAlong[i];
            edge = edge || (along + 1) * blockSide[i] > L;
        }
        if (!edge)
            continue;
        for (int inner = 0; inner < BLOCK_SITES; ++inner) {
            const Site n = static_cast<Site>((b << BLOCK_SHIFT) | inner);
            GetBlockedCoords(n, coords.data());
            for (int i = 0; i < D; ++i)
                if (coords[i] >= L) {
                    f(n);
                    break;
                }
        }
    }
}

}  // namespace rfim
