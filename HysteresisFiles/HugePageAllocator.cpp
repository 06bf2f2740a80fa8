// Huge-page blocks: an anonymous mapping trimmed to a 2 MB-aligned block.
#include "HysteresisFiles/HugePageAllocator.h"

#include <sys/mman.h>

#include <cstdint>

namespace rfim {

namespace {

std::size_t RoundedUp(std::size_t bytes)
{
    return (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
}

}  // namespace

void* AllocateLargeBlock(std::size_t bytes)
{
    if (bytes < HUGE_PAGE_BYTES)
        return ::operator new(bytes);
    const std::size_t size = RoundedUp(bytes);
    if (size < bytes || size + HUGE_PAGE_BYTES < size)
        throw std::bad_alloc();
    // Map one huge page more than needed, then give back the unaligned ends.
    const std::size_t mapped = size + HUGE_PAGE_BYTES;
    void* start = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        throw std::bad_alloc();
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t aligned = RoundedUp(first);
    if (aligned > first)
        munmap(start, aligned - first);
    const std::uintptr_t end = first + mapped;
    if (end > aligned + size)
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    // Only advice: when the kernel refuses, the block keeps ordinary pages.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void ReleaseLargeBlock(void* block, std::size_t bytes) noexcept
{
    if (bytes < HUGE_PAGE_BYTES)
        ::operator delete(block);
    else
        munmap(block, RoundedUp(bytes));
}

}  // namespace rfim
