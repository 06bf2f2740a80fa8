// memory_bench: what random reads of main memory cost on this machine, the
// numbers behind the lower bound of a sweep whose site search waits on them.
//
//   memory_bench [megabytes] [huge|small]
//
// Over a block of the given size (default 1024 MB, far beyond the caches;
// smaller blocks show the caches),
// mapped with huge pages where the kernel gives them (as the engines' arrays
// are) or with ordinary pages:
//   latency    one chain of dependent loads through a random cyclic order of
//              the block's 64-byte lines: nanoseconds per load, nothing in
//              flight but the one line;
//   chains k   k such chains walked in step (k = 1 ... 64): nanoseconds per
//              line. Once it stops falling, k is the number of lines the core
//              keeps in flight, and latency / that time is the concurrency;
//   stream     a sequential sum over the block: gigabytes per second.
//   first_touch  the first writes to the fresh block (the kernel maps and
//              clears each page as it is first touched): gigabytes per second
//              and microseconds per 4 kB with "small", per 2 MB with "huge"
//              (one page where the kernel gives huge pages, 512 where it does
//              not). Every new engine pays it on its arrays.
//   prefetch   random lines asked for early (a software prefetch) and read
//              later, with w steps of dependent arithmetic per line: asked for
//              one per line, 32 lines ahead ("spread"), or 32 at a time one
//              block ahead ("together"); nanoseconds per line. Where spread
//              is slower than together although both ask equally early, the
//              core holds a prefetch in its window of instructions until its
//              line arrives, and the lines in flight are as many as that
//              window spans: requests must be asked for together.
// Each figure is the best of three passes. Output: one "name value unit" line
// each, for scripts.
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "HysteresisFiles/HugePageAllocator.h"

namespace {

constexpr std::size_t LINE = 64;
constexpr int PASSES = 3;

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The block: lines, each holding the index of the next line of its chain in
// its first word.
struct Block {
    std::uint64_t* words;
    std::size_t lines;
    std::size_t bytes;
    bool huge;
    double firstTouchSeconds;

    Block(std::size_t megabytes, bool hugePages)
        : lines(megabytes * (1u << 20) / LINE), huge(hugePages)
    {
        bytes = lines * LINE;
        if (huge) {
            words = static_cast<std::uint64_t*>(rfim::AllocateLargeBlock(bytes));
        } else {
            void* p =
                mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) {
                std::perror("memory_bench: mmap");
                std::exit(1);
            }
#ifdef MADV_NOHUGEPAGE
            madvise(p, bytes, MADV_NOHUGEPAGE);
#endif
            words = static_cast<std::uint64_t*>(p);
        }
        const double start = Seconds();
        std::memset(words, 0, bytes);
        firstTouchSeconds = Seconds() - start;
    }
    ~Block()
    {
        if (huge)
            rfim::ReleaseLargeBlock(words, bytes);
        else
            munmap(words, bytes);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    std::uint64_t& Next(std::size_t line) { return words[line * (LINE / sizeof(std::uint64_t))]; }
};

// Links every line into one random cycle.
void LinkRandomCycle(Block& block)
{
    std::vector<std::uint32_t> order(block.lines);
    std::iota(order.begin(), order.end(), 0u);
    std::mt19937_64 generator(12345);
    std::shuffle(order.begin(), order.end(), generator);
    for (std::size_t i = 0; i < block.lines; ++i)
        block.Next(order[i]) = order[(i + 1) % block.lines];
}

// k chains started at k points spread along the cycle, walked in step for
// `steps` loads each: nanoseconds per line read.
template <int K>
double Chains(Block& block, std::size_t steps)
{
    // Distinct lines are distinct places on the one cycle: chains walked in
    // step never meet.
    std::uint64_t at[K];
    for (int k = 0; k < K; ++k)
        at[k] = std::uint64_t(k) * (block.lines / K);
    const std::uint64_t stride = LINE / sizeof(std::uint64_t);
    const double start = Seconds();
    for (std::size_t s = 0; s < steps; ++s)
        for (int k = 0; k < K; ++k)
            at[k] = block.words[at[k] * stride];
    const double seconds = Seconds() - start;
    std::uint64_t sink = 0;
    for (int k = 0; k < K; ++k)
        sink ^= at[k];
    if (sink == 0xffffffffffffffffull)
        std::puts("");
    return seconds * 1e9 / (double(steps) * K);
}

// The smallest of PASSES measurements.
template <class Measure>
double BestOf(Measure measure)
{
    double best = 1e300;
    for (int pass = 0; pass < PASSES; ++pass)
        best = std::min(best, measure());
    return best;
}

template <int K>
double BestChains(Block& block, std::size_t loads)
{
    return BestOf([&] { return Chains<K>(block, loads / K); });
}

double StreamGigabytesPerSecond(Block& block)
{
    std::uint64_t sum = 0;
    const std::size_t n = block.bytes / sizeof(std::uint64_t);
    const double best = BestOf([&] {
        const double start = Seconds();
        for (std::size_t i = 0; i < n; ++i)
            sum += block.words[i];
        return Seconds() - start;
    });
    if (sum == 1)
        std::puts("");
    return double(block.bytes) / best / 1e9;
}

// Reads `lines` random lines, each asked for early, with `work` steps of
// dependent arithmetic per line: nanoseconds per line.
template <bool TOGETHER>
double Prefetched(Block& block, const std::vector<std::uint64_t>& lines, int work)
{
    constexpr std::size_t AHEAD = 32;
    const std::uint64_t stride = LINE / sizeof(std::uint64_t);
    const std::size_t n = lines.size() - 2 * AHEAD;
    std::uint64_t sum = 0, w = 1;
    const double start = Seconds();
    for (std::size_t i = 0; i < n; i += AHEAD) {
        if (TOGETHER)
            for (std::size_t j = 0; j < AHEAD; ++j)
                __builtin_prefetch(&block.words[lines[i + AHEAD + j] * stride]);
        for (std::size_t j = 0; j < AHEAD; ++j) {
            if (!TOGETHER)
                __builtin_prefetch(&block.words[lines[i + j + AHEAD] * stride]);
            sum += block.words[lines[i + j] * stride];
            for (int k = 0; k < work; ++k) {
                w = w * 3 + std::uint64_t(k);
                asm volatile("" : "+r"(w));
            }
        }
    }
    const double seconds = Seconds() - start;
    if (sum + w == 1)
        std::puts("");
    return seconds * 1e9 / double(n);
}

template <bool TOGETHER>
double BestPrefetched(Block& block, const std::vector<std::uint64_t>& lines, int work)
{
    return BestOf([&] { return Prefetched<TOGETHER>(block, lines, work); });
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const bool huge = argc > 2 ? std::string(argv[2]) != "small" : true;
    if (megabytes < 1) {
        std::fprintf(stderr, "memory_bench: the block must be at least 1 MB\n");
        return 2;
    }
    Block block(megabytes, huge);
    LinkRandomCycle(block);
    const std::size_t loads = std::size_t(1) << 24;
    std::printf("block %zu MB %s\n", megabytes, huge ? "huge" : "small");
    const double latency = BestChains<1>(block, loads / 4);
    std::printf("latency %.1f ns\n", latency);
    const double perLine[] = {latency,
                              BestChains<2>(block, loads),
                              BestChains<4>(block, loads),
                              BestChains<8>(block, loads),
                              BestChains<16>(block, loads),
                              BestChains<32>(block, loads),
                              BestChains<64>(block, loads)};
    double best = latency;
    for (int i = 0, k = 1; i < 7; ++i, k *= 2) {
        std::printf("chains_%d %.2f ns/line\n", k, perLine[i]);
        best = std::min(best, perLine[i]);
    }
    std::printf("lines_in_flight %.1f\n", latency / best);
    std::printf("random_lines_per_second %.3g\n", 1e9 / best);
    std::printf("stream %.2f GB/s\n", StreamGigabytesPerSecond(block));
    const double page = huge ? double(rfim::HUGE_PAGE_BYTES) : 4096.0;
    std::printf("first_touch %.2f GB/s %.2f us/page\n",
                block.bytes / block.firstTouchSeconds * 1e-9,
                block.firstTouchSeconds / (block.bytes / page) * 1e6);
    std::mt19937_64 random(12345);
    std::vector<std::uint64_t> lines(std::size_t(1) << 22);
    for (std::uint64_t& line : lines)
        line = random() % block.lines;
    for (const int work : {0, 16, 32, 64})
        std::printf("prefetch_w%d spread %.2f together %.2f ns/line\n", work,
                    BestPrefetched<false>(block, lines, work),
                    BestPrefetched<true>(block, lines, work));
    return 0;
}
