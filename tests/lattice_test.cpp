// The lattice geometry shared by the engines, against a direct computation:
// coordinates by repeated division by L, neighbours by stepping one coordinate
// by +1 and -1 modulo L.
#include <gtest/gtest.h>

#include <algorithm>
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
    // L = 1 makes every neighbour the site itself, and L = 2 makes both steps along a coordinate
    // reach the same site, so the wrap is tested where neighbours coincide.
    for (const Case& t : {Case{1, 1}, Case{1, 5}, Case{2, 1}, Case{2, 2}, Case{2, 3}, Case{3, 4},
                          Case{4, 3}, Case{2, 7}}) {
        SCOPED_TRACE("D=" + std::to_string(t.D) + " L=" + std::to_string(t.L));
        const Lattice lattice(t.D, t.L);
        int N = 1;
        for (int i = 0; i < t.D; ++i)
            N *= t.L;
        std::vector<int> coords(t.D), expected(t.D), nbrs(2 * t.D), plain(2 * t.D);
        std::vector<int> coordStore(2 * t.D * t.D);
        // One pointer per neighbour, each to its own run of D ints in coordStore, which must
        // outlive the calls that write through them.
        std::vector<int*> nbrCoords(2 * t.D);
        for (int j = 0; j < 2 * t.D; ++j)
            nbrCoords[j] = &coordStore[j * t.D];
        for (int site = 0; site < N; ++site) {
            // The last coordinate varies fastest: with D = 2 and L = 3, site 5 gives expected[1] =
            // 5 % 3 = 2, then rest = 1 and expected[0] = 1.
            for (int i = t.D - 1, rest = site; i >= 0; --i, rest /= t.L)
                expected[i] = rest % t.L;
            lattice.GetCoords(site, coords.data());
            ASSERT_EQ(coords, expected) << "site " << site;
            ASSERT_EQ(lattice.GetLoc(expected.data()), site);

            lattice.GetNeighbors(site, coords.data(), nbrs.data(), nbrCoords.data());
            // The overload without neighbour coordinates has to fill the same slots in the same
            // order.
            lattice.GetNeighbors(site, coords.data(), plain.data());
            ASSERT_EQ(plain, nbrs);
            for (int i = 0; i < t.D; ++i)
                for (int step : {+1, -1}) {
                    // Slots go in pairs per coordinate: 2 * i holds the step +1 and 2 * i + 1 the
                    // step -1.
                    const int slot = 2 * i + (step < 0);
                    std::vector<int> moved = expected;
                    // L is added first because % keeps the sign in C++: from coordinate 0 the step
                    // -1 would otherwise give -1 instead of L - 1.
                    moved[i] = (moved[i] + step + t.L) % t.L;
                    ASSERT_EQ(nbrs[slot], IndexOf(moved, t.L))
                        << "site " << site << " slot " << slot;
                    ASSERT_EQ(std::vector<int>(nbrCoords[slot], nbrCoords[slot] + t.D), moved);
                }
        }
    }
}

// Numbered by blocks: every site has its own number below Numbers(), the
// numbers no site takes are exactly the padding, the neighbours are the
// numbers of the moved coordinates, and every neighbour outside the site's
// cache line of bits is among the far neighbours (without the periodic wrap).
TEST(Lattice, BlocksNumberEverySiteOnceAndFindTheirNeighbours)
{
    struct Case {
        int D, L;
        long long numbers;
    };
    // The expected counts are whole blocks: for D = 2, L = 33 the sides round up to 48 and 64,
    // giving 3072 numbers for 1089 sites and so 1983 of padding.
    for (const Case& t :
         {Case{2, 32, 32 * 32}, Case{2, 33, 48 * 64}, Case{3, 8, 512}, Case{3, 10, 16 * 16 * 16},
          Case{4, 5, 8 * 8 * 8 * 8}, Case{5, 4, 4 * 4 * 4 * 4 * 4}, Case{2, 1, 16 * 32}}) {
        SCOPED_TRACE("D=" + std::to_string(t.D) + " L=" + std::to_string(t.L));
        const Lattice lattice(t.D, t.L, true);
        ASSERT_TRUE(lattice.Blocked());
        ASSERT_EQ(lattice.Numbers(), t.numbers);
        ASSERT_EQ(Lattice::BlockedNumbers(t.D, t.L), t.numbers);
        int N = 1;
        for (int i = 0; i < t.D; ++i)
            N *= t.L;
        // What each number stands for: -1 not seen yet, -2 padding, otherwise the row-by-row index
        // of its site.
        std::vector<int> owner(t.numbers, -1);
        std::vector<int> coords(t.D), back(t.D), nbrs(2 * t.D);
        for (int row = 0; row < N; ++row) {
            for (int i = t.D - 1, rest = row; i >= 0; --i, rest /= t.L)
                coords[i] = rest % t.L;
            const int n = lattice.GetLoc(coords.data());
            // Checked before n indexes owner.
            ASSERT_TRUE(n >= 0 && n < t.numbers) << n;
            ASSERT_EQ(owner[n], -1) << "number " << n << " taken twice";
            owner[n] = row;
            ASSERT_EQ(lattice.RowNumber(n), row);
            lattice.GetCoords(n, back.data());
            ASSERT_EQ(back, coords);
        }
        int padding = 0;
        // Runs after all sites are entered, so a padding number that belongs to a site, or comes
        // twice, is no longer -1. With that, the count below proves that no number is left out.
        lattice.ForPadding([&](int n) {
            ASSERT_EQ(owner[n], -1) << n;
            owner[n] = -2;
            ++padding;
        });
        EXPECT_EQ(padding, t.numbers - N);
        for (int row = 0; row < N; ++row) {
            for (int i = t.D - 1, rest = row; i >= 0; --i, rest /= t.L)
                coords[i] = rest % t.L;
            const int n = lattice.GetLoc(coords.data());
            std::vector<int> far;
            lattice.ForFarNeighbors(n, [&](int m) { far.push_back(m); });
            lattice.GetNeighbors(n, coords.data(), nbrs.data());
            for (int i = 0; i < t.D; ++i)
                for (int step : {+1, -1}) {
                    const int slot = 2 * i + (step < 0);
                    std::vector<int> moved = coords;
                    moved[i] = (moved[i] + step + t.L) % t.L;
                    // owner turns the block number back into a row-by-row index, which IndexOf can
                    // be compared with; a neighbour number that fell in the padding would read -2.
                    ASSERT_EQ(owner[nbrs[slot]], IndexOf(moved, t.L)) << "row " << row;
                    // True only across the edge: with L = 5, coordinate 4 and step +1 give 5,
                    // while moved holds 0.
                    const bool wrapped = coords[i] + step != moved[i];
                    const bool sameLine =
                        nbrs[slot] >> Lattice::BLOCK_SHIFT == n >> Lattice::BLOCK_SHIFT;
                    // The check goes one way: ForFarNeighbors may report further numbers, wrapped
                    // neighbours among them, without failing here.
                    if (!wrapped && !sameLine) {
                        ASSERT_NE(std::find(far.begin(), far.end(), nbrs[slot]), far.end())
                            << "row " << row << " slot " << slot;
                    }
                }
        }
    }
    // Row by row there is no padding, and blocks are refused in one dimension.
    const Lattice rows(3, 5), line(1, 100, true);
    EXPECT_EQ(rows.Numbers(), 125);
    // Without blocks a site's number is already its row-by-row index.
    EXPECT_EQ(rows.RowNumber(73), 73);
    EXPECT_FALSE(line.Blocked());
    EXPECT_EQ(line.Numbers(), 100);
    // The callback fails the test if it is called at all.
    rows.ForPadding([](int) { ADD_FAILURE() << "padding row by row"; });
}

}  // namespace
