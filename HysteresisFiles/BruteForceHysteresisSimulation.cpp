// Brute-force engine: full scan for the next trigger.
#include "HysteresisFiles/BruteForceHysteresisSimulation.h"

#include <cassert>

namespace rfim {

BruteForceHysteresisSimulation::BruteForceHysteresisSimulation(double R_, int D_, int L_, int seed)
    : StoredFieldHysteresisSimulation(R_, D_, L_, seed),
      records(RECORD_BYTES * static_cast<std::size_t>(N), 0),
      fields(records.data()),
      spins(records.data()),
      nUp(records.data())
{
    for (int i = 0; i < N; ++i) {
        fields.Set(i, R * generator.Gaussian());
        spins[i] = -1;
    }
}

void BruteForceHysteresisSimulation::GetFields(double* bySite) const
{
    for (int site = 0; site < N; ++site)
        bySite[site] = fields[site];
}

bool BruteForceHysteresisSimulation::operator()(const int* coords) const
{
    // The text of an assertion is part of its message.
    // clang-format off
    assert(coords[0]<L && coords[0]>=0);
    if (D >= 2)
        assert(coords[1]<L && coords[1]>=0);
    // clang-format on
    return StoredFieldHysteresisSimulation::operator()(coords);
}

int BruteForceHysteresisSimulation::FindNext(DIR dir)
{
    // v is the local field without H; the spin flips when H reaches -v.
    // Sweeping up the down spin with the largest v goes first, sweeping down
    // the up spin with the smallest; on ties the highest index wins. The first
    // spin not yet along dir sets the bound, so that whatever fields the
    // lattice holds, a spin is found while one is left.
    double best = 0.0;
    int candidate = -1;
    for (int s = 0; s < N; ++s) {
        if (spins[s] == dir)
            continue;
        const double v = LocalField(nUp[s], Z, fields[s]);
        if (candidate < 0 || v * dir >= best * dir) {
            best = v;
            candidate = s;
        }
    }
    if (candidate >= 0)
        H = -best;
    return candidate;
}

}  // namespace rfim
