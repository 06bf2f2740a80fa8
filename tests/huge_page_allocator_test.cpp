// The allocator of the engines' per-site arrays: large blocks come 2 MB aligned,
// small ones from the heap, and both hold their contents through growth and
// copies, with huge pages given or refused.
#include <sys/prctl.h>

#include <cstdint>
#include <numeric>

#include <gtest/gtest.h>

#include "HysteresisFiles/HugePageAllocator.h"

using namespace rfim;

namespace {

// Fills a vector past the huge-page threshold by growth and checks what it holds.
void GrowAndCheck()
{
    SiteVector<int> v;
    const int n = static_cast<int>(3 * HUGE_PAGE_BYTES / sizeof(int)) + 17;
    for (int i = 0; i < n; ++i)
        v.push_back(i);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % HUGE_PAGE_BYTES, 0u);
    SiteVector<int> copy = v;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy.data()) % HUGE_PAGE_BYTES, 0u);
    long long sum = std::accumulate(copy.begin(), copy.end(), 0LL);
    EXPECT_EQ(sum, static_cast<long long>(n) * (n - 1) / 2);
    SiteVector<double> zeros(HUGE_PAGE_BYTES / sizeof(double) + 1);
    for (double z : zeros)
        ASSERT_EQ(z, 0.0);
}

TEST(HugePageAllocator, LargeBlocksAlignedContentsKept)
{
    GrowAndCheck();
    // Below the threshold the block is an ordinary heap block.
    SiteVector<char> small(HUGE_PAGE_BYTES - 1, 'x');
    EXPECT_EQ(small.back(), 'x');
}

TEST(HugePageAllocator, WorksWhenHugePagesAreRefused)
{
    // With huge pages disabled for the process the advice is ignored and the
    // blocks keep ordinary pages.
    ASSERT_EQ(prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0), 0);
    GrowAndCheck();
    prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
}

}  // namespace
