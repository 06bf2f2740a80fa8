// RANMAR uniform deviates and Gaussians in pairs by the polar transformation.
#include "HysteresisFiles/RandomGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace rfim {

namespace {

// The arithmetic sequence falls by CD a draw modulo CM (the values Seed
// sets): FALLS[t] = t CD mod CM is how far it has fallen after t draws.
constexpr std::int32_t CD = 7654321, CM = 16777213;
struct Falls {
    std::int32_t of[98];
    constexpr Falls() : of()
    {
        for (int t = 0; t < 98; ++t)
            of[t] = static_cast<std::int32_t>((static_cast<std::int64_t>(t) * CD) % CM);
    }
};
constexpr Falls FALLS;

}  // namespace

RandomGenerator::RandomGenerator() { Seed(1); }

RandomGenerator::RandomGenerator(int seed) { Seed(seed); }

void RandomGenerator::Seed(int seed)
{
    // One int seed is split into the published pair (ij, kl); the remainder of
    // C++ division takes the sign of the seed, so s and -s give the same pair.
    int s = seed % 899999963;
    if (s < 0)
        s = -s;
    const int ij = s / 30082;
    const int kl = s % 30082;

    int i = (ij / 177) % 177 + 2;
    int j = ij % 177 + 2;
    int k = (kl / 169) % 178 + 1;
    int l = kl % 169;
    for (std::int32_t& entry : u) {
        // 24 bits, the first the most significant: a fraction in units of 2^-24.
        std::int32_t sum = 0;
        std::int32_t t = ONE / 2;
        for (int bit = 0; bit < 24; ++bit) {
            const int m = (((i * j) % 179) * k) % 179;
            i = j;
            j = k;
            k = m;
            l = (53 * l + 1) % 169;
            if ((l * m) % 64 >= 32)
                sum += t;
            t /= 2;
        }
        entry = sum;
    }
    c = 362436;  // 362436 / 16777216, and so on
    cd = CD;
    cm = CM;
    i97 = 96;
    j97 = 32;
    haveSaved = false;
    saved = 0.0;
    if (buffer.empty()) {
        buffer.resize(BUFFER_HISTORY + 2 * BUFFER_CHUNK);
        lagged.resize(97 + BUFFER_CHUNK);
    }
    next = filled = 0;
}

void RandomGenerator::Refill(int n)
{
    // The numbers not yet handed out and up to BUFFER_HISTORY before them
    // move to the front; a chunk of new ones (n at least) follows them.
    const int keep = std::min(next, BUFFER_HISTORY);
    const int remaining = filled - next;
    const int chunk = std::max(BUFFER_CHUNK, n);
    const std::size_t needed = static_cast<std::size_t>(keep) + remaining + chunk;
    if (buffer.size() < needed)
        buffer.resize(needed);  // only for a request longer than any before
    std::memmove(buffer.data(), buffer.data() + (next - keep),
                 static_cast<std::size_t>(keep + remaining) * sizeof(buffer[0]));
    next = keep;
    filled = keep + remaining;
    TableUnits(buffer.data() + filled, chunk);
    filled += chunk;
}

void RandomGenerator::TableBack(int n)
{
    TableBackBy(filled - next + n);
    next = filled = 0;
}

void RandomGenerator::UniformUnits(std::int32_t* out, int n)
{
    while (n > 0) {
        const int part = std::min(n, BUFFER_CHUNK);
        std::memcpy(out, NextUnits(part), static_cast<std::size_t>(part) * sizeof(out[0]));
        out += part;
        n -= part;
    }
}

// The runs are vectorised only with the full cost model: -O2 leaves loops
// whose length is not a multiple of the vector width alone; on processors with
// AVX2 a second copy runs eight entries at a time (chosen when the program
// loads). Integer arithmetic and exact conversions: the numbers are the same
// either way.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic"), target_clones("avx2", "default")))
#endif
void RandomGenerator::TableUnits(std::int32_t* out, int n)
{
    // The table read as a sequence, oldest first: x[p] is u[i97 - p] (modulo
    // 97), and the next number is x[97] = x[0] - x[64], the one after it
    // x[98] = x[1] - x[65], and so on. A number is read again as the second
    // lag 33 draws after it was made, so each run of 32 draws is
    // independent, and c after t of them is c - FALLS[t] modulo cm, with no
    // chain from one draw to the next.
    const std::int32_t* const falls = FALLS.of;
    const std::int32_t modulus = cm;
    std::int32_t* const x = lagged.data();
    while (n > 0) {
        const int part = std::min(n, BUFFER_CHUNK);
        for (int p = 0; p < 97; ++p)
            x[p] = u[i97 - p < 0 ? i97 - p + 97 : i97 - p];
        std::int32_t cc = c;
        for (int s = 0; s < part; s += RUN) {
            const int run = std::min(RUN, part - s);
            std::int32_t* const xs = x + s;
            std::int32_t* const os = out + s;
#pragma GCC ivdep
            for (int t = 0; t < run; ++t) {
                const std::int32_t v = Wrapped(xs[t] - xs[t + 64]);
                xs[t + 97] = v;
                const std::int32_t fallen = cc - falls[t + 1];
                os[t] = Wrapped(v - (fallen + ((fallen >> 31) & modulus)));
            }
            cc = Fallen(cc, falls[run]);
        }
        // Back into the table: the oldest of the last 97 numbers sits at the
        // new first lag position.
        i97 = ((i97 - part) % 97 + 97) % 97;
        j97 = ((j97 - part) % 97 + 97) % 97;
        for (int p = 0; p < 97; ++p)
            u[i97 - p < 0 ? i97 - p + 97 : i97 - p] = x[part + p];
        c = cc;
        out += part;
        n -= part;
    }
}

void RandomGenerator::TableBackBy(int n)
{
    // Each step back adds cd to c modulo cm.
    c = static_cast<std::int32_t>((c + static_cast<std::int64_t>(n) * cd) % cm);
    // The latest draw wrote u[i97 + 1] from u[j97 + 1], the one before
    // u[i97 + 2] from u[j97 + 2], and so on (positions modulo 97). Draw t read
    // an entry that draw t - 33 had written when their positions meet, so
    // groups of 33 are undone latest group first; within one, in any order.
    // The positions of a group, and those it reads, lie apart (33 and more),
    // so each stretch between wraps is one loop without overlap.
    constexpr int GROUP = 33;
    while (n > 0) {
        const int group = std::min(n, GROUP);
        for (int t = 1; t <= group;) {
            const int i = i97 + t >= 97 ? i97 + t - 97 : i97 + t;
            const int j = j97 + t >= 97 ? j97 + t - 97 : j97 + t;
            const int stretch = std::min(group - t + 1, 97 - std::max(i, j));
            std::int32_t* const ui = u + i;
            const std::int32_t* const uj = u + j;
#pragma GCC ivdep
            for (int s = 0; s < stretch; ++s) {
                const std::int32_t x = ui[s] + uj[s];
                ui[s] = x - (((ONE - 1 - x) >> 31) & ONE);
            }
            t += stretch;
        }
        i97 = i97 + group >= 97 ? i97 + group - 97 : i97 + group;
        j97 = j97 + group >= 97 ? j97 + group - 97 : j97 + group;
        n -= group;
    }
}

double RandomGenerator::Gaussian()
{
    if (haveSaved) {
        haveSaved = false;
        return saved;
    }
    double a, b, rsq;
    do {
        a = 2.0 * Uniform() - 1.0;
        b = 2.0 * Uniform() - 1.0;
        rsq = a * a + b * b;
    } while (rsq >= 1.0 || rsq == 0.0);
    const double fac = std::sqrt(-2.0 * std::log(rsq) / rsq);
    saved = a * fac;
    haveSaved = true;
    return b * fac;
}

}  // namespace rfim
