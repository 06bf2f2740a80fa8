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
#pragma once

#include <vector>

namespace rfim {

class Lattice {
public:
    // A block holds 2^BLOCK_SHIFT numbers: 512 bits, one 64-byte line.
    static constexpr int BLOCK_SHIFT = 9;
    static constexpr int BLOCK_SITES = 1 << BLOCK_SHIFT;

    // (D, L) must make a lattice of at most 2^31 - 1 sites (the engine base
    // checks this before anything is built). With blocked, the numbering goes
    // by blocks when BlocksFit(D, L), and row by row otherwise.
    Lattice(int D, int L, bool blocked = false);

    // The numbers a numbering by blocks needs (every axis rounded up to whole
    // blocks), and whether it can be had: D >= 2 and every number an int.
    static long long BlockedNumbers(int D, int L);
    static bool BlocksFit(int D, int L);

    int D;
    int L;
    std::vector<int> strides;  // strides[D-1] = 1, strides[i] = L * strides[i+1]

    // Whether sites are numbered by blocks, and how many numbers there are
    // (N row by row; with the padding by blocks).
    bool Blocked() const { return blocked; }
    long long Numbers() const { return numbers; }

    // By blocks, what each coordinate adds to the number of a site: the
    // offsets of coordinate c along axis i at i L + c.
    const int* Offsets() const { return offsets.data(); }

    void GetCoords(int site, int* coords) const
    {
        if (blocked) {
            GetBlockedCoords(site, coords);
            return;
        }
        int r = site;
        for (int i = 0; i < D - 1; ++i) {
            coords[i] = r / strides[i];
            r = r % strides[i];
        }
        coords[D - 1] = r;
    }
    int GetLoc(const int* coords) const
    {
        if (blocked) {
            int site = 0;
            for (int i = 0; i < D; ++i)
                site += offsets[i * L + coords[i]];
            return site;
        }
        int site = coords[D - 1];
        for (int i = D - 2; i >= 0; --i)
            site += strides[i] * coords[i];
        return site;
    }

    // The neighbour of site along axis i, whose coordinate i is c, in the plus
    // and in the minus direction. Wrapping moves a site by (L-1) strides, which
    // fits in an int. The minus neighbour is decided by c != 0 alone: for L = 1
    // the coordinate L-1 is also 0, and both name the site itself.
    int Plus(int site, int i, int c) const
    {
        if (blocked) {
            const int* offset = &offsets[i * L];
            return site - offset[c] + offset[c == L - 1 ? 0 : c + 1];
        }
        const int s = strides[i];
        return c == L - 1 ? site - c * s : site + s;
    }
    int Minus(int site, int i, int c) const
    {
        if (blocked) {
            const int* offset = &offsets[i * L];
            return site - offset[c] + offset[c != 0 ? c - 1 : L - 1];
        }
        const int s = strides[i];
        return c != 0 ? site - s : site + (L - 1) * s;
    }

    // Writes the 2D neighbour indices of site (coords are its own) into nbrs.
    void GetNeighbors(int site, const int* coords, int* nbrs) const
    {
        for (int i = 0; i < D; ++i) {
            nbrs[2 * i] = Plus(site, i, coords[i]);
            nbrs[2 * i + 1] = Minus(site, i, coords[i]);
        }
    }
    // The same, with the coordinates of every neighbour in nbrCoords[0..2D-1].
    void GetNeighbors(int site, const int* coords, int* nbrs, int** nbrCoords) const;

    // Row by row: f(n) for the numbers n = site + strides[i] and
    // site - strides[i], i < axes, that lie in the lattice: the neighbours of
    // site without the periodic wrap, near enough for a prefetch, which is
    // only a hint.
    template <class F>
    void ForUnwrappedNeighbors(int site, int axes, F f) const
    {
        for (int i = 0; i < axes; ++i)
            for (const int n : {site + strides[i], site - strides[i]})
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
    void ForFarNeighbors(int site, F f) const
    {
        if (!blocked) {
            ForUnwrappedNeighbors(site, D - 1, f);
            return;
        }
        for (int i = 0; i < D; ++i) {
            const int q = (site >> innerShift[i]) & (blockSide[i] - 1);
            const int across = blockStep[i] - ((blockSide[i] - 1) << innerShift[i]);
            const int n = q == blockSide[i] - 1 ? site + across : q == 0 ? site - across : -1;
            if (n >= 0 && n < numbers)
                f(n);
        }
    }

    // f(n) for every number n that is no site (padding of the blocks).
    template <class F>
    void ForPadding(F f) const;

private:
    void GetBlockedCoords(int site, int* coords) const;

    bool blocked;
    long long numbers;
    // By blocks: the side of a block along axis i (a power of two), the shift
    // of coordinate i's low bits in the number within the block, blocks
    // along axis i, what one block along axis i adds to the number, and the
    // offsets of every coordinate, D x L.
    std::vector<int> blockSide, innerShift, blocksAlong, blockStep, offsets;
};

template <class F>
void Lattice::ForPadding(F f) const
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
            const int n = static_cast<int>((b << BLOCK_SHIFT) | inner);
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
