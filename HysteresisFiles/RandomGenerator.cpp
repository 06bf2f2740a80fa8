// RANMAR uniform deviates and polar Box-Muller Gaussians.
#include "HysteresisFiles/RandomGenerator.h"

#include <cmath>
#include <cstdint>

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
    for (double& entry : u) {
        double sum = 0.0;
        double t = 0.5;
        for (int bit = 0; bit < 24; ++bit) {
            const int m = (((i * j) % 179) * k) % 179;
            i = j;
            j = k;
            k = m;
            l = (53 * l + 1) % 169;
            if ((l * m) % 64 >= 32)
                sum += t;
            t *= 0.5;
        }
        entry = sum;
    }
    c = 362436.0 / 16777216.0;
    cd = 7654321.0 / 16777216.0;
    cm = 16777213.0 / 16777216.0;
    i97 = 96;
    j97 = 32;
    haveSaved = false;
    saved = 0.0;
}

void RandomGenerator::Uniforms(double* out, int n)
{
    constexpr double UNIT = 1.0 / 16777216.0;
    int i = i97, j = j97;
    // c, cd and cm are multiples of 2^-24 below 1: exact as integers.
    std::int32_t cUnits = static_cast<std::int32_t>(c * 16777216.0);
    const std::int32_t cdUnits = static_cast<std::int32_t>(cd * 16777216.0);
    const std::int32_t cmUnits = static_cast<std::int32_t>(cm * 16777216.0);
    for (int k = 0; k < n; ++k) {
        double x = u[i] - u[j];
        x += x < 0.0 ? 1.0 : 0.0;
        u[i] = x;
        i = i == 0 ? 96 : i - 1;
        j = j == 0 ? 96 : j - 1;
        cUnits -= cdUnits;
        cUnits += (cUnits >> 31) & cmUnits;  // + cm when below 0
        x -= cUnits * UNIT;
        x += x < 0.0 ? 1.0 : 0.0;
        out[k] = x;
    }
    i97 = i;
    j97 = j;
    c = cUnits * UNIT;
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
