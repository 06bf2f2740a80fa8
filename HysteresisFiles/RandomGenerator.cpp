// RANMAR uniform deviates and Gaussians in pairs by the polar transformation.
#include "HysteresisFiles/RandomGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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
}

// The runs are vectorised only with the full cost model: -O2 leaves loops
// whose length is not a multiple of the vector width alone; on processors with
// AVX2 a second copy runs eight entries at a time (chosen when the program
// loads; 0.90 against 1.16-1.30 ns a uniform in blocks of 96). Integer
// arithmetic and exact conversions: the numbers are the same either way.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic"), target_clones("avx2", "default")))
#endif
void RandomGenerator::UniformUnits(std::int32_t* out, int n)
{
    int i = i97, j = j97;
    std::int32_t cc = c;
    // Between two wraps of a lag position both positions fall by one a draw,
    // and the table entry written is read again 33 or 64 draws later: the
    // draws of such a run are independent, and c after t of them is
    // c - FALLS[t] modulo cm, with no chain from one draw to the next.
    const std::int32_t* const falls = FALLS.of;
    const std::int32_t modulus = cm;
    while (n > 0) {
        const int run = std::min(std::min(i, j) + 1, n);
        std::int32_t* const ui = u + i;
        const std::int32_t* const uj = u + j;
#pragma GCC ivdep
        for (int t = 0; t < run; ++t) {
            const std::int32_t x = Wrapped(ui[-t] - uj[-t]);
            ui[-t] = x;
            const std::int32_t fallen = cc - falls[t + 1];
            out[t] = Wrapped(x - (fallen + ((fallen >> 31) & modulus)));
        }
        cc = Fallen(cc, falls[run]);
        out += run;
        n -= run;
        i -= run;
        j -= run;
        if (i < 0)
            i += 97;
        if (j < 0)
            j += 97;
    }
    i97 = i;
    j97 = j;
    c = cc;
}

void RandomGenerator::Back(int n)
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
