// The open-addressing set of sites against std::set, through long random runs
// of inserts and erases that fill it, wrap its probe runs around the end of the
// table and empty it again.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "HysteresisFiles/SiteSet.h"

using namespace rfim;

TEST(SiteSet, AgreesWithAnOrderedSetThroughRandomInsertsAndErases)
{
    // Capacities that make tables of 2, 4, 64 and 2^17 slots; sites from a
    // narrow range (long probe runs, many collisions) and from the whole range.
    const struct {
        int capacity;
        int range;
    } cases[] = {
        {1, 10}, {2, 3}, {32, 100}, {32, 2147483647}, {65536, 200000}, {65536, 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity) + " range " +
                     std::to_string(c.range));
        SiteSet set(c.capacity);
        std::set<int> reference;
        std::vector<int> members;  // the reference in insertion order, for erasing at random
        std::mt19937 random(c.capacity + 7);
        std::uniform_int_distribution<int> site(0, c.range - 1);
        const int steps = 20 * c.capacity + 2000;
        for (int step = 0; step < steps; ++step) {
            // Fill towards the capacity in the first half, drain in the second.
            const bool grow = step < steps / 2 ? random() % 4 != 0 : random() % 4 == 0;
            if (grow || members.empty()) {
                const int s = site(random);
                if (reference.count(s))
                    continue;
                const bool full = static_cast<int>(reference.size()) == c.capacity;
                ASSERT_EQ(set.Insert(s), !full);
                if (full) {
                    ASSERT_FALSE(set.Contains(s));
                    continue;
                }
                reference.insert(s);
                members.push_back(s);
            } else {
                const std::size_t i = random() % members.size();
                set.Erase(members[i]);
                reference.erase(members[i]);
                members[i] = members.back();
                members.pop_back();
            }
            ASSERT_EQ(set.Size(), static_cast<int>(reference.size()));
            // Every member is found, and sites near the members are not: after
            // every step for small sets, sixteen times a run for large ones.
            if (c.capacity <= 32 || step % (steps / 16) == 0) {
                for (int m : members) {
                    ASSERT_TRUE(set.Contains(m));
                    ASSERT_TRUE(set.HomeTaken(m));  // an empty home slot means no member
                    for (int near : {m - 1, m + 1}) {
                        if (near >= 0) {
                            ASSERT_EQ(set.Contains(near), reference.count(near) == 1);
                        }
                    }
                }
            }
        }
        set.Clear();
        EXPECT_EQ(set.Size(), 0);
        for (int m : members)
            EXPECT_FALSE(set.Contains(m));
    }
}
