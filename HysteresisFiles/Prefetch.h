// Prefetch: asks the memory system for the cache line at an address and returns
// at once; it changes nothing the program can observe.
#pragma once

namespace rfim {

// GCC 12 deletes some __builtin_prefetch calls as dead code (two prefetches of
// nearby words in one inlined function vanish together), so on x86 the
// instruction is written out where the optimiser keeps it.
inline void Prefetch(const void* address)
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address);
#endif
}

}  // namespace rfim
