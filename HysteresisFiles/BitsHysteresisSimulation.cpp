// Bits engine: lattice bits, class counts, avalanches, and the sampling of the
// next flip field and its class (the site of that class is found by
// BitsSiteSearch).
#include "HysteresisFiles/BitsHysteresisSimulation.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <sstream>
#include <string>

namespace rfim {

namespace {

// The conditional laws below need a Gaussian of non-zero width; the base
// refuses the disorders no engine can sweep.
double CheckedDisorder(double R)
{
    if (R == 0) {
        std::ostringstream message;
        message << "the disorder R must be a non-zero finite number (got " << R << ")";
        throw std::invalid_argument(message.str());
    }
    return R;
}

}  // namespace

BitsHysteresisSimulation::BitsHysteresisSimulation(double R_, int D_, int L_, int seed,
                                                   Numbering numbering)
    : HysteresisSimulation(CheckedDisorder(R_), D_, L_),
      lattice(D, L,
              numbering == Numbering::BLOCKS ||
                  (numbering == Numbering::AUTOMATIC && NumbersByBlocks(D, L))),
      // N + WORD_BITS - 1 does not fit an int for N near 2^31.
      spins((static_cast<std::size_t>(lattice.Numbers()) + SpinBits::WORD_BITS - 1) /
                SpinBits::WORD_BITS,
            0u),
      erfcScale(1.0 / (std::sqrt(2.0) * std::max(std::fabs(R), MIN_SAMPLED_WIDTH))),
      neighbors(Z),
      neighborCoords(Z),
      probeNeighbors(Z),
      probeNeighborCoords(Z),
      downCount(Z + 1, 0),
      classRate(Z + 1, 0.0),
      flipProb(Z, 0.0),
      invStable(Z + 1, 0.0),
      neighborCoordStore(static_cast<std::size_t>(Z) * D),
      probeCoordStore(static_cast<std::size_t>(Z) * D),
      flipCoords(D),
      generator(seed),
      noFlip(Z, erfcScale),
      tablesH(std::numeric_limits<double>::quiet_NaN()),
      tablesInvStable(Z + 1, 0.0),
      tablesRho(Z + 1, 0.0),
      rhoKnown(Z + 1, 0),
      bits(lattice, spins),
      search(lattice, N, spins, downCount, generator)
{
    // The sweep starts where every field is in effect taken to lie below Z + 3 + k:
    // fewer than one site in a million is expected above it.
    H = -3.0 - static_cast<double>(StartOffset(R, Z, N));
    for (int j = 0; j < Z; ++j) {
        neighborCoords[j] = neighborCoordStore.data() + static_cast<std::size_t>(j) * D;
        probeNeighborCoords[j] = probeCoordStore.data() + static_cast<std::size_t>(j) * D;
    }
    downCount[0] = N;
    // Numbers that are no site, past N or in the padding of the blocks, read
    // as up: no search or scan ever takes them for a down spin.
    lattice.ForPadding([this](Site n) { spins[SpinBits::WordOf(n)] |= SpinBits::BitOf(n); });
    for (Site n = lattice.Numbers(); n % SpinBits::WORD_BITS != 0; ++n)
        spins.back() |= SpinBits::BitOf(n % SpinBits::WORD_BITS);
}

bool BitsHysteresisSimulation::NumbersByBlocks(int D, int L)
{
    // Blocks pay where the bits outgrow the caches, as the pipelined search does.
    double sites = 1.0;
    for (int i = 0; i < D; ++i)
        sites *= L;
    return sites / 8.0 >= double(BitsSiteSearch::SEARCH_PIPELINE_BYTES) &&
           SiteLattice::BlocksFit(D, L) &&
           8.0 * double(SiteLattice::BlockedNumbers(D, L)) <= 9.0 * sites;
}

BitsHysteresisSimulation::~BitsHysteresisSimulation() = default;

long long BitsHysteresisSimulation::StartOffset(double R, int Z, long long N)
{
    // Expected number of the N fields above Z + 3 + k, at most 1e-6. It falls
    // with k, so the smallest such k is bracketed by doubling and then bisected.
    assert(DisorderProblem(R).empty());
    const double width = std::sqrt(2.0) * std::fabs(R);
    auto fewEnough = [&](long long k) {
        return double(N) * (0.5 * std::erfc((Z + 3 + static_cast<double>(k)) / width)) <= 1e-6;
    };
    if (fewEnough(0))
        return 0;
    long long low = 0, high = 1;  // fewEnough(low) is false, fewEnough(high) is sought
    while (!fewEnough(high)) {
        low = high;
        high *= 2;
    }
    while (high - low > 1) {
        const long long middle = low + (high - low) / 2;
        if (fewEnough(middle))
            high = middle;
        else
            low = middle;
    }
    return high;
}

bool BitsHysteresisSimulation::operator()(const int* coords) const
{
    // Accumulated in 64 bits, so that coordinates past L - 1 reach the check
    // instead of overflowing.
    long long coord = coords[D - 1];
    for (int i = D - 2; i >= 0; --i)
        coord += static_cast<long long>(strides[i]) * coords[i];
    // The text of an assertion is part of its message.
    // clang-format off
    assert(coord<N);
    // clang-format on
    if (!lattice.Blocked())
        return IsUp(coord);
    // Coordinates out of 0..L-1 name the site of their row-by-row index, as
    // on a lattice numbered row by row.
    bool inside = true;
    for (int i = 0; i < D; ++i)
        inside = inside && coords[i] >= 0 && coords[i] < L;
    if (inside)
        return IsUp(lattice.GetLoc(coords));
    std::vector<int> rowCoords(D);
    for (int i = D - 1; i >= 0; --i, coord /= L)
        rowCoords[i] = static_cast<int>(coord % L);
    return IsUp(lattice.GetLoc(rowCoords.data()));
}

int BitsHysteresisSimulation::NeighborsUp(Site site, int* coords) const
{
    FindNeighbors(site, coords, probeNeighbors.data(), probeNeighborCoords.data());
    int up = 0;
    for (int j = 0; j < Z; ++j)
        up += IsUp(probeNeighbors[j]);
    return up;
}

void BitsHysteresisSimulation::FlipNext()
{
    // With every spin up there is no next flip, and the site search would never end.
    if (M == N)
        return;
    Site trigger = pendingTrigger;
    if (trigger >= 0) {
        pendingTrigger = -1;
        H = pendingH;
    } else {
        trigger = StartNext();
    }
    int* coords = flipCoords.data();
    // Bits that fit the caches are not worth asking for early.
    const bool prefetch = search.Pipelines();
    // Queued more than once and already flipped.
    PropagateShells(
        queue, trigger, [this](Site e) { return IsUp(e); },
        [&](Site e) {
            // A site a few entries on in the queue is tested and flipped soon:
            // ask early for its word and its neighbours' words, which lie far
            // apart (along axis D-1 they share its word).
            const Site ahead = prefetch ? QueueAhead(queue, QUEUE_LOOKAHEAD) : END_OF_SHELL;
            if (ahead != END_OF_SHELL) {
                bits.PrefetchSite(ahead);
                lattice.ForFarNeighbors(ahead, [this](Site n) { bits.PrefetchSite(n); });
            }
            GetCoords(e, coords);
            const int before = bits.CountUp(e, coords);
            SetUp(e);
            NotifyFlip(coords);
            --downCount[before];
            search.LeaveClass(e, coords, before);
            M += 2;
            FindNeighbors(e, coords, neighbors.data(), neighborCoords.data());
            // The neighbours' own neighbours lie far apart in the bits: ask for all
            // of them before counting any.
            for (int j = 0; prefetch && j < Z; ++j)
                if (!IsUp(neighbors[j]))
                    bits.PrefetchNeighbors(neighbors[j], neighborCoords[j]);
            queue.Reserve(std::size_t(Z));
            for (int j = 0; j < Z; ++j) {
                const Site n = neighbors[j];
                if (IsUp(n))
                    continue;
                // A down spin of class nup has its field below Z - 2 nup - H; with one
                // more up slot it flips when the field exceeds Z - 2 (nup + 1) - H, which
                // has probability flipProb[nup]; if it stays down, the bound of class
                // nup + 1 is all that is known. For L = 2 both slots of an axis name n:
                // they count as two such steps in slot order, so the plus slot finds n
                // two below its count and the minus slot one below.
                int nup = bits.CountUp(n, neighborCoords[j]) - 1;
                if (L == 2 && j % 2 == 0)
                    --nup;
                // The text of an assertion is part of its message.
                // clang-format off
                assert(nup>=0 && nup<Z);
                // clang-format on
                --downCount[nup];
                ++downCount[nup + 1];
                search.MoveUpClass(n, neighborCoords[j], nup);
                // Whether it flips is a coin: queued without a branch on it.
                queue.push_back_if(n, generator.Uniform() <= flipProb[nup]);
            }
        });
    NotifyEndAvalanche();
}

bool BitsHysteresisSimulation::PeekNext(double* field)
{
    if (M == N)
        return false;
    if (pendingTrigger < 0) {
        const double h = H;
        pendingTrigger = StartNext();
        pendingH = H;
        H = h;
    }
    *field = pendingH;
    return true;
}

double BitsHysteresisSimulation::pNoneError(double dh, double r) const
{
    // Raising the field by dh keeps a spin of class k down with probability
    // S_k(H + dh) / S_k(H); the classes are independent. An empty class is a
    // factor 1 whatever its stable probability evaluates to, and x^1 = x exactly.
    double p = 1.0;
    for (int k = 0; k <= Z; ++k) {
        const long long n = downCount[k];
        if (n == 0)
            continue;
        const double stay = 0.5 * std::erfc(erfcScale * (dh + H + 2 * k - Z)) * invStable[k];
        p = p * (n == 1 ? stay : std::pow(stay, double(n)));
    }
    return p - r;
}

bool BitsHysteresisSimulation::BracketRoot(double r, double* dh1, double* f1, double* dh2,
                                           double* f2) const
{
    return BracketRootOf([this, r](double dh) { return pNoneError(dh, r); }, dh1, f1, dh2, f2);
}

double BitsHysteresisSimulation::FindRoot(double r, double dh1, double f1, double dh2, double f2,
                                          double noise) const
{
    return FindRootOf([this, r](double dh) { return pNoneError(dh, r); }, dh1, f1, dh2, f2, noise);
}

double BitsHysteresisSimulation::RootNoise(double down, double lambda) const
{
    return EPSILON * (down / lambda + std::fabs(H));
}

int BitsHysteresisSimulation::ChooseClass(double u2, double lambda) const
{
    int highest = -1;
    for (int k = 0; k <= Z; ++k)
        if (downCount[k] > 0)
            highest = k;
    if (lambda > 0 && std::isfinite(lambda)) {
        const double target = u2 * lambda;
        double sum = 0.0;
        for (int k = 0; k <= Z; ++k) {
            sum += classRate[k];
            if (downCount[k] > 0 && sum >= target)
                return k;
        }
    }
    return highest;
}

Site BitsHysteresisSimulation::StartNext()
{
    double u1;
    do
        u1 = generator.Uniform();
    while (u1 == 0);

    // Total flip rate at the current field, for the first guess only. The
    // stable probabilities at H are those the last call left at this H.
    const bool known = H == tablesH;
    double lambda = 0.0;
    for (int k = 0; k <= Z; ++k) {
        const double t = H + 2 * k - Z;
        invStable[k] = known ? tablesInvStable[k] : 1.0 / intrhoc(t);
        if (downCount[k] > 0) {
            if (!known || !rhoKnown[k]) {
                tablesRho[k] = rho(t);
                rhoKnown[k] = known;
            }
            lambda += downCount[k] * tablesRho[k] * invStable[k];
        }
    }
    if (lambda == 0)
        lambda = FALLBACK_RATE;
    // At small disorder the root is sought to the fixed tolerance (the runs
    // there are reproduced digit for digit); at large disorder that tolerance
    // lies far below the rounding of P_none, and the search stops at its noise.
    const bool large = std::fabs(R) >= NOISE_LIMITED_DISORDER;
    const double noise = large ? RootNoise(DownSpins(), lambda) : 0.0;
    // Fields scale with R, and so does the step beyond which the exponential
    // guess is not trusted; at large disorder the fixed bracket [0, 20] would
    // need many expansions to reach the typical step.
    const double largeStep = large ? LARGE_STEP * std::fabs(R) : LARGE_STEP;

    // P_none falls from 1 at dh = 0: solve P_none(dh) = u1 (inverse transform),
    // starting from the exponential approximation exp(-lambda dh).
    noFlip.Start(H, downCount.data(), invStable.data());
    auto f = [this, u1](double dh) { return noFlip.Error(dh, u1); };
    double dh1 = -std::log(u1) / lambda;
    double f1, dh2, f2;
    if (dh1 > largeStep) {
        dh1 = 0.0;
        f1 = f(dh1);
        dh2 = largeStep;
        f2 = f(dh2);
    } else {
        f1 = f(dh1);
        // Reflecting the first error gives a guess on the other side of the root.
        // When P_none(dh1) >= 2 u1 there is no reflection; the root then lies
        // beyond dh1 (f1 > 0), and twice dh1 is a finite guess past it.
        const double reflected = u1 - f1;
        dh2 = reflected > 0 ? -std::log(reflected) / lambda : 2.0 * dh1;
        f2 = f(dh2);
    }
    if (dh1 == dh2)
        dh2 = dh1 * NUDGE;
    BracketRootOf(f, &dh1, &f1, &dh2, &f2);
    H = H + FindRootOf(f, dh1, f1, dh2, f2, noise);

    // The stable probabilities at the new H: the root finding has computed
    // those of the non-empty classes at dh = the step just taken, since
    // dh + H + 2k - Z is then H + 2k - Z. A class whose stable probability
    // underflows to 0 can hold only spins that are already queued; they are
    // certainly unstable, so the ratio 0/0 is read as its limit: they flip.
    // t_k + 2 is mostly t_(k+1) to the last bit.
    const double* evaluated = noFlip.StablesAt(H);
    for (int k = 0; k <= Z; ++k)
        tablesInvStable[k] = evaluated && downCount[k] > 0 ? evaluated[k] : intrhoc(H + 2 * k - Z);
    for (int k = 0; k < Z; ++k) {
        const double t = H + 2 * k - Z;
        const double stable = tablesInvStable[k];
        const double above = t + 2 == H + 2 * (k + 1) - Z ? tablesInvStable[k + 1] : intrhoc(t + 2);
        flipProb[k] = stable > 0 ? 1 - above / stable : 1.0;
    }
    // Class k flips with probability proportional to its hazard downCount[k]
    // rho(t_k) / S_k(H); an empty class contributes 0, never 0 * inf.
    lambda = 0.0;
    for (int k = 0; k <= Z; ++k) {
        const double t = H + 2 * k - Z;
        invStable[k] = tablesInvStable[k] = 1.0 / tablesInvStable[k];
        rhoKnown[k] = downCount[k] > 0;
        if (rhoKnown[k])
            tablesRho[k] = rho(t);
        classRate[k] = rhoKnown[k] ? downCount[k] * tablesRho[k] * invStable[k] : 0.0;
        lambda += classRate[k];
    }
    tablesH = H;
    return FindSite(ChooseClass(generator.Uniform(), lambda));
}

}  // namespace rfim
