// RandomGenerator: the universal generator RANMAR of Statistics & Probability
// Letters 9, 35 (1990), in the form of Computer Physics Communications 60, 329
// (1990), with Gaussians drawn in pairs by the transformation of Annals of
// Mathematical Statistics 29, 610 (1958), in its polar form (SIAM Review 6,
// 260 (1964)).
#pragma once

#include <cstdint>

namespace rfim {

class RandomGenerator {
public:
    // A generator that was never seeded is in the state Seed(1) gives.
    RandomGenerator();
    explicit RandomGenerator(int seed);

    void Seed(int seed);
    // Uniform in [0, 1), always a multiple of 2^-24. Every number of the
    // generator is such a multiple, so the state is kept as integers in units
    // of 2^-24: the arithmetic is exact, and the sequence of a seed is the one
    // the published double-precision form gives, on every build.
    // Inline and without branches: the bits engine draws several per flip.
    double Uniform()
    {
        std::int32_t x = Wrapped(u[i97] - u[j97]);
        u[i97] = x;
        i97 = i97 == 0 ? 96 : i97 - 1;
        j97 = j97 == 0 ? 96 : j97 - 1;
        c = Fallen(c, cd);
        return Wrapped(x - c) * UNIT;
    }
    // Undoes the last Uniform: the table entry it replaced, both lag positions
    // and c return to what they were before that draw, so n draws followed by
    // n steps back leave the generator as it was. The cached Gaussian deviate
    // is not touched.
    void Back()
    {
        i97 = i97 == 96 ? 0 : i97 + 1;
        j97 = j97 == 96 ? 0 : j97 + 1;
        const std::int32_t x = u[i97] + u[j97];
        u[i97] = x >= ONE ? x - ONE : x;
        c += cd;
        c = c >= cm ? c - cm : c;
    }
    // Undoes the last n draws, as n calls of Back do, without their chain of
    // steps: c is moved back in one step, and the table entries of up to 33
    // consecutive draws are restored independently (an entry written by a draw
    // is read as the second lag 33 draws later at the earliest).
    void Back(int n);
    // The next n uniforms into out in units of 2^-24 (UNIT_BITS): the numbers
    // n calls of Uniform give, times 2^24, whole numbers 0 .. 2^24 - 1. They
    // are computed a run of table positions at a time so that the compiler
    // can use vector instructions: a long block costs well under single draws.
    static constexpr int UNIT_BITS = 24;
    void UniformUnits(std::int32_t* out, int n);
    // Standard normal deviate; deviates come in pairs from one pair of uniforms.
    double Gaussian();

private:
    static constexpr std::int32_t ONE = 1 << UNIT_BITS;  // 1 in units of 2^-24
    static constexpr double UNIT = 1.0 / ONE;
    // x, or x + 1 when x is below 0: a difference of two numbers in [0, 1)
    // brought back into [0, 1).
    static std::int32_t Wrapped(std::int32_t x) { return x + ((x >> 31) & ONE); }
    // c lowered by step (0 <= step < cm) modulo cm: the arithmetic sequence.
    std::int32_t Fallen(std::int32_t value, std::int32_t step) const
    {
        const std::int32_t x = value - step;
        return x + ((x >> 31) & cm);
    }

    std::int32_t c, cd, cm;  // the arithmetic-sequence part
    std::int32_t u[97];      // the lagged-Fibonacci table
    int i97, j97;            // the two lag positions, 0-based
    bool haveSaved;
    double saved;
};

}  // namespace rfim
