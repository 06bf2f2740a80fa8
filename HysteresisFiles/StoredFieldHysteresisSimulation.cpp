// Shared state and avalanche propagation of the engines that store their fields.
#include "HysteresisFiles/StoredFieldHysteresisSimulation.h"

StoredFieldHysteresisSimulation::StoredFieldHysteresisSimulation(double R_, int D_, int L_,
                                                                 int seed)
    : BiDirectionalHysteresisSimulation(R_, D_, L_),
      spins(N, -1),
      fields(N),
      nUp(N, 0),
      strides(D),
      neighbors(Z),
      generator(seed),
      flipCoords(D)
{
    for (double& field : fields)
        field = R * generator.Gaussian();
    strides[D - 1] = 1;
    for (int i = D - 2; i >= 0; --i)
        strides[i] = L * strides[i + 1];
}

bool StoredFieldHysteresisSimulation::operator()(const int* coords) const
{
    return spins[GetLoc(coords)] == 1;
}

void StoredFieldHysteresisSimulation::GetCoords(int site, int* coords) const
{
    for (int i = D - 1; i >= 0; --i) {
        coords[i] = site % L;
        site /= L;
    }
}

int StoredFieldHysteresisSimulation::GetLoc(const int* coords) const
{
    int site = 0;
    for (int i = 0; i < D; ++i)
        site += coords[i] * strides[i];
    return site;
}

void StoredFieldHysteresisSimulation::GetNeighbors(int site, const int* coords)
{
    // Wrapping moves a site by (L-1) strides; L * stride <= N fits in an int.
    for (int i = 0; i < D; ++i) {
        const int stride = strides[i];
        const int c = coords[i];
        neighbors[2 * i] = c + 1 < L ? site + stride : site - (L - 1) * stride;
        neighbors[2 * i + 1] = c > 0 ? site - stride : site + (L - 1) * stride;
    }
}

void StoredFieldHysteresisSimulation::FlipSpin(int site, int* coords, DIR dir)
{
    spins[site] = static_cast<std::int8_t>(dir);
    M += 2 * dir;
    NotifyFlip(coords);
}

void StoredFieldHysteresisSimulation::FlipNext(DIR dir)
{
    const int s0 = FindNext(dir);
    if (s0 < 0)
        return;
    Avalanche(s0, dir);
}

void StoredFieldHysteresisSimulation::Avalanche(int s0, DIR dir)
{
    int* coords = flipCoords.data();
    queue.push_back(s0);
    queue.push_back(END_OF_SHELL);
    shells = 0;
    while (!queue.empty()) {
        const int e = queue.pop_front();
        if (e == END_OF_SHELL) {
            ++shells;
            if (!queue.empty())
                queue.push_back(END_OF_SHELL);
            continue;
        }
        // A site can be queued more than once in the same shell.
        if (spins[e] == dir)
            continue;
        GetCoords(e, coords);
        FlipSpin(e, coords, dir);
        GetNeighbors(e, coords);
        for (int k = 0; k < Z; ++k) {
            const int n = neighbors[k];
            nUp[n] = static_cast<std::uint8_t>(nUp[n] + dir);
            // Strictly unstable only: a local field of exactly 0 flips nothing.
            if (spins[n] != dir && dir * (double(2 * nUp[n] - Z) + fields[n] + H) > 0)
                queue.push_back(n);
        }
    }
    NotifyEndAvalanche();
}
