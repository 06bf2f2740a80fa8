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
        c -= cd;
        c += c < 0.0 ? cm : 0.0;
        x -= c;
        x += x < 0.0 ? 1.0 : 0.0;
        return x;
    }
    // Standard normal deviate; deviates come in pairs from one pair of uniforms.
    double Gaussian();

private:
    double c, cd, cm;
    double u[97];
    int i97, j97;
    bool haveSaved;
    double saved;
};
