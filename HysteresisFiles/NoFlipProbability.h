// NoFlipProbability: the probability that no down spin of the bits engine
// flips while the field rises from H to H + dh,
//
//   P_none(dh) = product over the non-empty classes k, in increasing k, of
//                (0.5 erfc(erfcScale (dh + H + 2k - Z)) invStable[k])^downCount[k],
//
// computed to the last bit as BitsHysteresisSimulation::pNoneError computes it,
// but without computing again what it has computed already. The root finding
// of the next field evaluates P_none a dozen times or more per avalanche, and
// near the root its steps fall below the rounding of the doubles P_none is
// made of: dh enters only through the double dh + H, and a class's power only
// through its base stay = 0.5 erfc(.) invStable[k]. So the same values come
// back, and each is looked up by exact equality of what it is computed from,
// never approximated:
//  - P_none by dh + H, for the last EVALUATION_MEMORY evaluations since Start
//    (class counts, H and invStable are fixed in between); with it the stable
//    probabilities of the non-empty classes there, which the engine reads at
//    its new field instead of computing them again (StablesAt);
//  - per class, the last POWER_MEMORY powers stay^n by (stay, n): they depend
//    on nothing else, so they are kept from one Start to the next.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rfim {

class NoFlipProbability {
public:
    static constexpr int EVALUATION_MEMORY = 32;

    // Z + 1 classes; erfcScale = 1 / (sqrt(2) width) of the engine.
    NoFlipProbability(int Z, double erfcScale);

    // The evaluations that follow are at field H, with these class counts
    // and reciprocal stable probabilities (both read now, Z + 1 entries).
    void Start(double H, const long long* downCount, const double* invStable);

    // P_none(dh) - r, the double pNoneError(dh, r) gives for the state of Start.
    double Error(double dh, double r) { return Of(dh) - r; }
    // P_none(dh).
    double Of(double dh);

    // The stable probabilities 0.5 erfc(erfcScale (field + 2k - Z)) computed
    // by an evaluation since Start at field = dh + H, indexed by k and set for
    // the classes that were not empty; null when no evaluation was there.
    const double* StablesAt(double field) const
    {
        const int slot = Find(field);
        return slot < 0 ? nullptr : &stables[static_cast<std::size_t>(slot) * (Z + 1)];
    }

private:
    // Doubles are compared as bit patterns: equal patterns are equal doubles,
    // so a value found is the value the computation would give.
    static std::uint64_t Bits(double x)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        return bits;
    }
    // The slot of the evaluation at field, or -1; no branch per slot.
    int Find(double field) const
    {
        const std::uint64_t key = Bits(field);
        int hit = -1;
        const int known = evaluations < EVALUATION_MEMORY ? evaluations : EVALUATION_MEMORY;
        for (int i = 0; i < known; ++i)
            hit = fields[i] == key ? i : hit;
        return hit;
    }
    static constexpr int POWER_MEMORY = 4;
    struct Powers {
        std::uint64_t bases[POWER_MEMORY];   // stay
        std::uint64_t counts[POWER_MEMORY];  // n
        double values[POWER_MEMORY];         // stay^n
        unsigned next;                       // the slot to replace next
    };

    int Z;
    double erfcScale;
    std::vector<Powers> powers;  // per class k
    // Since Start: the field, and the non-empty classes in increasing k with
    // 2k, their counts and their reciprocal stable probabilities.
    double H = 0.0;
    int active = 0;
    std::vector<int> classes;
    std::vector<long long> counts;
    std::vector<double> twice, invStables;
    // The last evaluations since Start: dh + H, P_none, and the stable
    // probabilities by class (Z + 1 per evaluation).
    std::uint64_t fields[EVALUATION_MEMORY];
    double values[EVALUATION_MEMORY];
    std::vector<double> stables;
    int evaluations = 0;
    // Scratch of one evaluation, per non-empty class: the bases, the factors,
    // and the classes whose power is not remembered.
    std::vector<double> bases, factors;
    std::vector<int> misses;
};

}  // namespace rfim
