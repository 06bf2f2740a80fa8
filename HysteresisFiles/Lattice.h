// Lattice: the geometry every engine shares. A hypercubic lattice of side L in D
// dimensions with periodic boundaries; coordinate 0 is the most significant,
// coordinate D-1 varies fastest, and the neighbours of a site are listed +1 then
// -1 along each axis in turn.
#pragma once

#include <vector>

namespace rfim {

class Lattice {
public:
    // (D, L) must make a lattice of at most 2^31 - 1 sites (the engine base
    // checks this before anything is built).
    Lattice(int D, int L);

    int D;
    int L;
    std::vector<int> strides;  // strides[D-1] = 1, strides[i] = L * strides[i+1]

    void GetCoords(int site, int* coords) const
    {
        int r = site;
        for (int i = 0; i < D - 1; ++i) {
            coords[i] = r / strides[i];
            r = r % strides[i];
        }
        coords[D - 1] = r;
    }
    int GetLoc(const int* coords) const
    {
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
        const int s = strides[i];
        return c == L - 1 ? site - c * s : site + s;
    }
    int Minus(int site, int i, int c) const
    {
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
};

}  // namespace rfim
