// The lattice geometry shared by the engines, against a direct computation:
// coordinates by repeated division by L, neighbours by stepping one coordinate
// by +1 and -1 modulo L.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HysteresisFiles/Lattice.h"
#include "tests/TestSupport.h"

using namespace rfim;

namespace {

using testing_support::IndexOf;

TEST(Lattice, CoordinatesAndNeighboursMatchModularArithmetic)
{
    struct Case {
        int D, L;
    };
    for (const Case& t : {Case{1, 1}, Case{1, 5}, Case{2, 1}, Case{2, 2}, Case{2, 3},
                          Case{3, 4}, Case{4, 3}, Case{2, 7}}) {
        SCOPED_TRACE("D=" + std::to_string(t.D) + " L=" + std::to_string(t.L));
        const Lattice lattice(t.D, t.L);
        int N = 1;
        for (int i = 0; i < t.D; ++i)
            N *= t.L;
        std::vector<int> coords(t.D), expected(t.D), nbrs(2 * t.D), plain(2 * t.D);
        std::vector<int> coordStore(2 * t.D * t.D);
        std::vector<int*> nbrCoords(2 * t.D);
        for (int j = 0; j < 2 * t.D; ++j)
            nbrCoords[j] = &coordStore[j * t.D];
        for (int site = 0; site < N; ++site) {
            for (int i = t.D - 1, rest = site; i >= 0; --i, rest /= t.L)
                expected[i] = rest % t.L;
            lattice.GetCoords(site, coords.data());
            ASSERT_EQ(coords, expected) << "site " << site;
            ASSERT_EQ(lattice.GetLoc(expected.data()), site);

            lattice.GetNeighbors(site, coords.data(), nbrs.data(), nbrCoords.data());
            lattice.GetNeighbors(site, coords.data(), plain.data());
            ASSERT_EQ(plain, nbrs);
            for (int i = 0; i < t.D; ++i)
                for (int step : {+1, -1}) {
                    const int slot = 2 * i + (step < 0);
                    std::vector<int> moved = expected;
                    moved[i] = (moved[i] + step + t.L) % t.L;
                    ASSERT_EQ(nbrs[slot], IndexOf(moved, t.L)) << "site " << site << " slot " << slot;
                    ASSERT_EQ(std::vector<int>(nbrCoords[slot], nbrCoords[slot] + t.D), moved);
                }
        }
    }
}

}  // namespace
