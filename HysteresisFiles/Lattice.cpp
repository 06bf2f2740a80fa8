// Lattice geometry: strides, the numbering by blocks, and the neighbours with
// their coordinates.
#include "HysteresisFiles/Lattice.h"

#include <limits>

namespace rfim {

namespace {

// The sides of a block: BLOCK_SHIFT bits of the number shared out one at a
// time from the fastest axis, so that a block is as near a cube as a power of
// two allows (8 x 8 x 8 in three dimensions, 16 x 32 in two).
std::vector<int> BlockSides(int D, int blockShift)
{
    std::vector<int> side(D, 1);
    for (int bit = 0; bit < blockShift; ++bit)
        side[D - 1 - bit % D] *= 2;
    return side;
}

// The numbers by blocks, or a number past most (most + 1, or the largest long
// long when most is that already) when they would pass it.
long long BlockedNumbersOf(int D, int L, const std::vector<int>& side, long long most)
{
    const long long past = most < std::numeric_limits<long long>::max() ? most + 1 : most;
    long long numbers = 1;
    for (int i = 0; i < D; ++i) {
        const long long along = (static_cast<long long>(L) + side[i] - 1) / side[i] * side[i];
        if (along == 0)
            return 0;
        if (numbers > most / along)
            return past;
        numbers *= along;
    }
    return numbers;
}

}  // namespace

template <class Site>
long long BasicLattice<Site>::BlockedNumbers(int D, int L)
{
    const long long most = std::numeric_limits<Site>::max();
    return BlockedNumbersOf(D, L, BlockSides(D, BLOCK_SHIFT), most);
}

template <class Site>
bool BasicLattice<Site>::BlocksFit(int D, int L)
{
    // The largest number itself stands for "past it" where it is the largest long long.
    return D >= 2 && L >= 1 && BlockedNumbers(D, L) < std::numeric_limits<Site>::max();
}

template <class Site>
BasicLattice<Site>::BasicLattice(int D_, int L_, bool blocked_)
    : D(D_), L(L_), strides(D_), blocked(blocked_ && BlocksFit(D_, L_))
{
    strides[D - 1] = 1;
    for (int i = D - 2; i >= 0; --i)
        strides[i] = L * strides[i + 1];
    numbers = static_cast<long long>(strides[0]) * L;
    if (!blocked)
        return;
    blockSide = BlockSides(D, BLOCK_SHIFT);
    numbers = BlockedNumbers(D, L);
    innerShift.assign(D, 0);
    blocksAlong.assign(D, 0);
    blockStep.assign(D, 0);
    Site step = BLOCK_SITES;
    for (int i = D - 1, shift = 0; i >= 0; --i) {
        innerShift[i] = shift;
        shift += __builtin_ctz(static_cast<unsigned>(blockSide[i]));
        blocksAlong[i] = (L + blockSide[i] - 1) / blockSide[i];
        blockStep[i] = step;
        if (i > 0)
            step *= blocksAlong[i];
    }
    offsets.resize(static_cast<std::size_t>(D) * L);
    for (int i = 0; i < D; ++i)
        for (int c = 0; c < L; ++c)
            offsets[static_cast<std::size_t>(i) * L + c] =
                c / blockSide[i] * blockStep[i] + (c % blockSide[i] << innerShift[i]);
}

template <class Site>
void BasicLattice<Site>::GetBlockedCoords(Site site, int* coords) const
{
    Site block = site >> BLOCK_SHIFT;
    for (int i = D - 1; i >= 0; --i) {
        const Site along = i > 0 ? block % blocksAlong[i] : block;
        block = i > 0 ? block / blocksAlong[i] : 0;
        coords[i] =
            static_cast<int>(along * blockSide[i] + ((site >> innerShift[i]) & (blockSide[i] - 1)));
    }
}

template <class Site>
Site BasicLattice<Site>::RowNumber(Site site) const
{
    if (!blocked)
        return site;
    // The coordinates of GetBlockedCoords, each weighed by its stride at once.
    Site block = site >> BLOCK_SHIFT, row = 0;
    for (int i = D - 1; i >= 0; --i) {
        const Site along = i > 0 ? block % blocksAlong[i] : block;
        block = i > 0 ? block / blocksAlong[i] : 0;
        row += (along * blockSide[i] + ((site >> innerShift[i]) & (blockSide[i] - 1))) * strides[i];
    }
    return row;
}

template <class Site>
void BasicLattice<Site>::GetNeighbors(Site site, const int* coords, Site* nbrs,
                                      int** nbrCoords) const
{
    for (int j = 0; j < 2 * D; ++j)
        for (int i = 0; i < D; ++i)
            nbrCoords[j][i] = coords[i];
    for (int i = 0; i < D; ++i) {
        const int c = coords[i];
        nbrs[2 * i] = Plus(site, i, c);
        nbrCoords[2 * i][i] = c == L - 1 ? 0 : c + 1;
        nbrs[2 * i + 1] = Minus(site, i, c);
        nbrCoords[2 * i + 1][i] = c != 0 ? c - 1 : L - 1;
    }
}

template class BasicLattice<int>;
template class BasicLattice<std::int64_t>;

}  // namespace rfim
