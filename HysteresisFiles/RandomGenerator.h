// RandomGenerator: the universal generator of Marsaglia, Zaman and Tsang
// (RANMAR, in F. James's form) with polar Box-Muller Gaussians.
#pragma once

class RandomGenerator {
public:
    // A generator that was never seeded is in the state Seed(1) gives.
    RandomGenerator();
    explicit RandomGenerator(int seed);

    void Seed(int seed);
    // Uniform in [0, 1), always a multiple of 2^-24: the arithmetic is exact in
    // double precision, so the sequence of a seed is the same on every build.
    // Inline and without branches: the bits engine draws several per flip.
    double Uniform()
    {
        double x = u[i97] - u[j97];
        x += x < 0.0 ? 1.0 : 0.0;
        u[i97] = x;
        i97 = i97 == 0 ? 96 : i97 - 1;
        j97 = j97 == 0 ? 96 : j97 - 1;
        // c - cd, or c - cd + cm when that is negative: both candidates and
        // the test come from the old c, so each step waits on one selection
        // instead of a chain of subtraction, comparison and addition.
        const double down = c - cd;
        const double wrapped = c + (cm - cd);
        c = c < cd ? wrapped : down;
        x -= c;
        x += x < 0.0 ? 1.0 : 0.0;
        return x;
    }
    // Undoes the last Uniform: the table entry it replaced, both lag positions
    // and c return to what they were before that draw. The arithmetic is as
    // exact as the draw's, so n draws followed by n steps back leave the
    // generator as it was. The cached Gaussian deviate is not touched.
    void Back()
    {
        i97 = i97 == 96 ? 0 : i97 + 1;
        j97 = j97 == 96 ? 0 : j97 + 1;
        double x = u[i97] + u[j97];
        x -= x >= 1.0 ? 1.0 : 0.0;
        u[i97] = x;
        const double up = c + cd;
        c = up >= cm ? up - cm : up;
    }
    // The next n uniforms into out, the same numbers n calls of Uniform give.
    // The state stays in registers for the whole block, and the arithmetic
    // sequence steps in integer units of 2^-24 (its values are exact multiples
    // of 2^-24), so a long block costs well under what single draws do.
    void Uniforms(double* out, int n);
    // Standard normal deviate; deviates come in pairs from one pair of uniforms.
    double Gaussian();

private:
    double c, cd, cm;
    double u[97];
    int i97, j97;
    bool haveSaved;
    double saved;
};
