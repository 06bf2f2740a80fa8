// EntryQueue: the first-in first-out queue of an avalanche front (site indices
// and END_OF_SHELL markers). A ring buffer that only grows, by doubling, so a
// sweep allocates nothing once the largest front has been seen. IntQueue holds
// the int sites of the engines that store their fields, SiteQueue the 64-bit
// sites of the bits engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rfim {

template <class Entry>
class EntryQueue {
public:
    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }

    // Inlined into the avalanches' loops; the growth stays out of line.
    [[gnu::always_inline]] void push_back(Entry entry)
    {
        if (count == ring.size())
            Grow();
        ring[(head + count) & (ring.size() - 1)] = entry;
        ++count;
    }

    // Room for this many more entries without growing.
    void Reserve(std::size_t more)
    {
        while (count + more > ring.size())
            Grow();
    }
    // Appends entry when keep, without a branch on keep (an avalanche cannot
    // foresee which neighbours it queues); room for it must be reserved.
    [[gnu::always_inline]] void push_back_if(Entry entry, bool keep)
    {
        ring[(head + count) & (ring.size() - 1)] = entry;
        count += keep;
    }
    // Entry i counted from the front (0 is the front); i < size().
    Entry peek(std::size_t i) const { return ring[(head + i) & (ring.size() - 1)]; }

    Entry pop_front()
    {
        const Entry entry = ring[head];
        head = (head + 1) & (ring.size() - 1);
        --count;
        return entry;
    }

private:
    [[gnu::noinline]] void Grow()
    {
        std::vector<Entry> larger(ring.empty() ? 64 : 2 * ring.size());
        for (std::size_t i = 0; i < count; ++i)
            larger[i] = ring[(head + i) & (ring.size() - 1)];
        ring.swap(larger);
        head = 0;
    }

    std::vector<Entry> ring;  // its size is a power of two
    std::size_t head = 0;
    std::size_t count = 0;
};

using IntQueue = EntryQueue<int>;
using SiteQueue = EntryQueue<std::int64_t>;

}  // namespace rfim
