// Lattice geometry: strides and the neighbours with their coordinates.
#include "HysteresisFiles/Lattice.h"

namespace rfim {

Lattice::Lattice(int D_, int L_) : D(D_), L(L_), strides(D_)
{
    strides[D - 1] = 1;
    for (int i = D - 2; i >= 0; --i)
        strides[i] = L * strides[i + 1];
}

void Lattice::GetNeighbors(int site, const int* coords, int* nbrs, int** nbrCoords) const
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

}  // namespace rfim
