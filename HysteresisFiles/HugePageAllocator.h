// HugePageAllocator: the allocator of the engines' per-site arrays. A lattice of
// hundreds of megabytes is read at random, and with 4 kB pages nearly every such
// read also misses the TLB; blocks of 2 MB or more are therefore mapped 2 MB
// aligned and offered to the kernel for transparent huge pages. Where the kernel
// declines (huge pages off or none free), the block keeps ordinary pages and
// everything else is the same. Smaller blocks come from operator new.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace rfim {

// Blocks of at least this many bytes are mapped on huge-page boundaries.
constexpr std::size_t HUGE_PAGE_BYTES = std::size_t(2) << 20;

// A block of the given size: 2 MB aligned and advised for huge pages from
// HUGE_PAGE_BYTES on. Throws std::bad_alloc when there is no memory.
void* AllocateLargeBlock(std::size_t bytes);
// Releases a block from AllocateLargeBlock of the same size.
void ReleaseLargeBlock(void* block, std::size_t bytes) noexcept;

template <class T>
class HugePageAllocator {
public:
    using value_type = T;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(AllocateLargeBlock(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { ReleaseLargeBlock(p, n * sizeof(T)); }
};

template <class T, class U>
bool operator==(const HugePageAllocator<T>&, const HugePageAllocator<U>&)
{
    return true;
}
template <class T, class U>
bool operator!=(const HugePageAllocator<T>&, const HugePageAllocator<U>&)
{
    return false;
}

// A per-site array of an engine.
template <class T>
using SiteVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace rfim
