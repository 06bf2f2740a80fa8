// P_none of the bits engine, without computing again what it has computed.
#include "HysteresisFiles/NoFlipProbability.h"

namespace rfim {

namespace {

// A NaN that no computation gives: an empty slot is never found.
constexpr std::uint64_t EMPTY = 0x7ff8000000000001ull;

}  // namespace

NoFlipProbability::NoFlipProbability(int Z_, double erfcScale_)
    : Z(Z_),
      erfcScale(erfcScale_),
      powers(Z_ + 1, Powers{{EMPTY, EMPTY, EMPTY, EMPTY}, {}, {}, 0}),
      classes(Z_ + 1),
      counts(Z_ + 1),
      twice(Z_ + 1),
      invStables(Z_ + 1),
      stables(static_cast<std::size_t>(EVALUATION_MEMORY) * (Z_ + 1), 0.0),
      bases(Z_ + 1),
      factors(Z_ + 1),
      misses(Z_ + 1)
{
}

void NoFlipProbability::Start(double H_, const long long* downCount, const double* invStable)
{
    H = H_;
    active = 0;
    for (int k = 0; k <= Z; ++k) {
        if (downCount[k] == 0)
            continue;
        classes[active] = k;
        counts[active] = downCount[k];
        twice[active] = 2 * k;
        invStables[active] = invStable[k];
        ++active;
    }
    evaluations = 0;
}

double NoFlipProbability::Of(double dh)
{
    // The arithmetic of pNoneError: dh + H + 2k - Z is ((dh + H) + 2k) - Z,
    // 0.5 erfc(.) invStable[k] is (0.5 erfc(.)) invStable[k], a count of 1
    // takes the base itself, and the product starts from 1 and takes the
    // classes in increasing k.
    const double field = dh + H;
    const int known = Find(field);
    if (known >= 0)
        return values[known];
    const int slot = evaluations++ % EVALUATION_MEMORY;
    double* stable = &stables[static_cast<std::size_t>(slot) * (Z + 1)];
    // The calls of each kind one after the other, one branch per power
    // computed rather than one per class, and the arrays' addresses in
    // locals, which the calls cannot change.
    const int* const classOf = classes.data();
    const long long* const countOf = counts.data();
    const double* const twiceOf = twice.data();
    const double* const invOf = invStables.data();
    double* const base = bases.data();
    double* const factor = factors.data();
    int* const miss = misses.data();
    Powers* const memory = powers.data();
    const int n = active;
    const double z = Z, scale = erfcScale;
    for (int i = 0; i < n; ++i)
        stable[classOf[i]] = 0.5 * std::erfc(scale * ((field + twiceOf[i]) - z));
    int missing = 0;
    for (int i = 0; i < n; ++i) {
        const double stay = stable[classOf[i]] * invOf[i];
        const std::uint64_t key = Bits(stay), count = static_cast<std::uint64_t>(countOf[i]);
        const Powers& m = memory[classOf[i]];
        int hit = -1;
        for (int j = 0; j < POWER_MEMORY; ++j)
            hit = ((m.bases[j] ^ key) | (m.counts[j] ^ count)) == 0 ? j : hit;
        base[i] = stay;
        factor[i] = countOf[i] == 1 ? stay : m.values[hit < 0 ? 0 : hit];
        miss[missing] = i;
        missing += countOf[i] != 1 && hit < 0;
    }
    for (int j = 0; j < missing; ++j) {
        const int i = miss[j];
        Powers& m = memory[classOf[i]];
        const unsigned at = m.next++ % POWER_MEMORY;
        m.bases[at] = Bits(base[i]);
        m.counts[at] = static_cast<std::uint64_t>(countOf[i]);
        factor[i] = m.values[at] = std::pow(base[i], double(countOf[i]));
    }
    double p = 1.0;
    for (int i = 0; i < n; ++i)
        p = p * factor[i];
    fields[slot] = Bits(field);
    values[slot] = p;
    return p;
}

}  // namespace rfim
