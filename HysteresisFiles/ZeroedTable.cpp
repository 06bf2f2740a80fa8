// Zeroed tables: anonymous mappings for large blocks, the heap for small ones.
#include "HysteresisFiles/ZeroedTable.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace rfim {

namespace {

// From here on a block is mapped by itself; below it a cleared heap block
// costs less than a mapping.
constexpr std::size_t MAPPED_FROM = std::size_t(64) << 10;

}  // namespace

void* AllocateZeroedBlock(std::size_t bytes)
{
    if (bytes < MAPPED_FROM) {
        void* block = std::calloc(bytes ? bytes : 1, 1);
        if (block == nullptr)
            throw std::bad_alloc();
        return block;
    }
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    return block;
}

void ReleaseZeroedBlock(void* block, std::size_t bytes) noexcept
{
    if (bytes < MAPPED_FROM)
        std::free(block);
    else
        munmap(block, bytes);
}

}  // namespace rfim
