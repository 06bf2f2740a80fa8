// SiteSet: a set of at most `capacity` site numbers (64-bit, as the bits engine
// numbers its sites) in a fixed open-addressing table of twice as many slots or
// more (linear probing), so that asking whether a site belongs reads one or two
// neighbouring slots of a table that stays in the caches. Beside the table, one
// bit a slot says whether it is taken: 1/64 of the table's size, so that
// screening a site by its home slot reads a line that is mostly in the nearest
// cache. Nothing is allocated after construction.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <vector>

namespace rfim {

class SiteSet {
public:
    explicit SiteSet(int capacity)
        : capacity(capacity), slots(SlotsFor(capacity), EMPTY), taken((slots.size() + 63) / 64, 0)
    {
        mask = static_cast<std::uint32_t>(slots.size() - 1);
        int bits = 0;
        while ((std::size_t(1) << bits) < slots.size())
            ++bits;
        shift = 64 - bits;
    }

    int Size() const { return count; }
    int Capacity() const { return capacity; }

    bool Contains(std::int64_t site) const
    {
        for (std::uint32_t i = Home(site);; i = (i + 1) & mask) {
            const std::int64_t s = slots[i];
            if (s == site)
                return true;
            if (s == EMPTY)
                return false;
        }
    }
    // False when site is certainly no member: its home slot is empty. A
    // single read, for screening many sites before probing any.
    bool HomeTaken(std::int64_t site) const { return Taken(Home(site)); }
    // Adds a site not yet in the set; false, with nothing added, when the set
    // is full.
    bool Insert(std::int64_t site)
    {
        assert(site >= 0);
        if (count == capacity)
            return false;
        // The slots' bits find the free slot: a slot itself is read only
        // where the run is taken, and an empty home is written unread.
        std::uint32_t i = Home(site);
        while (Taken(i)) {
            assert(slots[i] != site);
            i = (i + 1) & mask;
        }
        Put(i, site);
        ++count;
        return true;
    }
    // Removes a site of the set. The entries after it in its run move back
    // into the gap when their home slot allows, so no probe ever crosses a gap.
    // A member whose home is followed by a free slot sits at its home: it is
    // erased without reading a slot.
    void Erase(std::int64_t site)
    {
        std::uint32_t gap = Home(site);
        assert(Taken(gap));
        if (!Taken((gap + 1) & mask)) {
            Put(gap, EMPTY);
            --count;
            return;
        }
        while (slots[gap] != site) {
            assert(slots[gap] != EMPTY);
            gap = (gap + 1) & mask;
        }
        for (std::uint32_t i = (gap + 1) & mask; Taken(i); i = (i + 1) & mask) {
            // The entry at i may fill the gap unless its home lies cyclically
            // in (gap, i]: it would then no longer be found from its home.
            const std::uint32_t home = Home(slots[i]);
            if (((i - home) & mask) >= ((i - gap) & mask)) {
                Put(gap, slots[i]);
                gap = i;
            }
        }
        Put(gap, EMPTY);
        --count;
    }
    void Clear()
    {
        if (count > 0) {
            std::fill(slots.begin(), slots.end(), EMPTY);
            std::fill(taken.begin(), taken.end(), 0);
        }
        count = 0;
    }

private:
    static constexpr std::int64_t EMPTY = -1;
    static std::size_t SlotsFor(int capacity)
    {
        std::size_t n = 2;
        while (n < 2 * static_cast<std::size_t>(capacity))
            n *= 2;
        return n;
    }
    // Multiplicative hashing by 2^64 over the golden ratio: the top bits of the
    // product spread neighbouring sites.
    std::uint32_t Home(std::int64_t site) const
    {
        return static_cast<std::uint32_t>(
            (static_cast<std::uint64_t>(site) * 0x9E3779B97F4A7C15ull) >> shift);
    }

    bool Taken(std::uint32_t slot) const { return (taken[slot >> 6] >> (slot & 63)) & 1u; }
    // Writes slot i, and its bit: set for a site, clear for EMPTY.
    void Put(std::uint32_t i, std::int64_t value)
    {
        slots[i] = value;
        const std::uint64_t bit = std::uint64_t(1) << (i & 63);
        taken[i >> 6] = value == EMPTY ? taken[i >> 6] & ~bit : taken[i >> 6] | bit;
    }

    int capacity;
    int count = 0;
    std::vector<std::int64_t> slots;
    std::vector<std::uint64_t> taken;  // bit i set when slots[i] holds a site
    std::uint32_t mask;
    int shift;
};

}  // namespace rfim
