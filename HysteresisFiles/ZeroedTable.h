// ZeroedTable: a table of a fixed number of entries that starts as zeroes and
// costs only the entries written. A large table's block comes from the system
// as zero pages that are mapped on first touch, so a table of 200000 distance
// bins of which a run writes fifty takes neither the time to clear 1.6 MB nor
// the memory; ClearFirst zeroes only the entries that may have been written.
#pragma once

#include <cstddef>
#include <type_traits>

namespace rfim {

// A block of bytes zeroes, mapped on first touch when it is large. Throws
// std::bad_alloc when there is no memory.
void* AllocateZeroedBlock(std::size_t bytes);
// Releases a block from AllocateZeroedBlock of the same size.
void ReleaseZeroedBlock(void* block, std::size_t bytes) noexcept;

template <class T>
class ZeroedTable {
    static_assert(std::is_trivially_copyable<T>::value, "entries are zeroed as bytes");

public:
    // count zeroes (none for a count below 1).
    explicit ZeroedTable(long long count)
        : entries(count > 0 ? static_cast<std::size_t>(count) : 0),
          block(static_cast<T*>(AllocateZeroedBlock(entries * sizeof(T))))
    {
    }
    ~ZeroedTable() { ReleaseZeroedBlock(block, entries * sizeof(T)); }
    ZeroedTable(const ZeroedTable&) = delete;
    ZeroedTable& operator=(const ZeroedTable&) = delete;

    std::size_t size() const { return entries; }
    T* data() { return block; }
    T& operator[](std::size_t i) { return block[i]; }
    const T& operator[](std::size_t i) const { return block[i]; }
    // Zeroes the entries 0 .. count-1 (all of them when count exceeds the size).
    void ClearFirst(std::size_t count)
    {
        for (std::size_t i = 0, n = count < entries ? count : entries; i < n; ++i)
            block[i] = T();
    }

private:
    std::size_t entries;
    T* block;
};

}  // namespace rfim
