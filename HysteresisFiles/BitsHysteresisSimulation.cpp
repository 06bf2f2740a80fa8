// Bits engine: lattice bits, class bookkeeping, avalanches, and the sampling of
// the next flip field and trigger site.
#include "HysteresisFiles/BitsHysteresisSimulation.h"

#include <algorithm>
#include <cassert>
#include <sstream>
#include <string>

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

// The smallest power of two above the pipeline's length: an attempt's slot
// is free again once it has passed the screen and all D axes.
int SearchRingSize(int D)
{
    int size = 1;
    while (size <= BitsHysteresisSimulation::SEARCH_SCREEN_SPACING +
                       D * BitsHysteresisSimulation::SEARCH_SPACING)
        size *= 2;
    return size;
}

}  // namespace

BitsHysteresisSimulation::BitsHysteresisSimulation(double R_, int D_, int L_, int seed)
    : HysteresisSimulation(CheckedDisorder(R_), D_, L_),
      lattice(D, L),
      // N + 31 does not fit an int for N near 2^31.
      spins((static_cast<std::size_t>(N) + 31) / 32, 0u),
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
      searchRing(SearchRingSize(D_)),
      searchCoords(static_cast<std::size_t>(searchRing) * D_),
      searchSites(searchRing, -1),
      searchUp(searchRing, 0),
      fullWords((spins.size() + 31) / 32, 0u),
      rareSites(Z + 1, SiteSet(std::max(1, std::min(RARE_CLASS_SIZE, N / RARE_CLASS_SHARE)))),
      tracked(Z + 1, 1),
      gathering(Z + 1, 0),
      searchUniforms(static_cast<std::size_t>(TRACKED_BLOCK) * 2 * D_),
      blockSites(TRACKED_BLOCK),
      generator(seed)
{
    // The sweep starts where every field is in effect taken to lie below Z + 3 + k:
    // fewer than one site in a million is expected above it.
    H = -3.0 - static_cast<double>(StartOffset(R, Z, N));
    for (int j = 0; j < Z; ++j) {
        neighborCoords[j] = neighborCoordStore.data() + static_cast<std::size_t>(j) * D;
        probeNeighborCoords[j] = probeCoordStore.data() + static_cast<std::size_t>(j) * D;
    }
    downCount[0] = N;
    tracked[0] = 0;
}

BitsHysteresisSimulation::~BitsHysteresisSimulation() = default;

long long BitsHysteresisSimulation::StartOffset(double R, int Z, int N)
{
    // Expected number of the N fields above Z + 3 + k, at most 1e-6. It falls
    // with k, so the smallest such k is bracketed by doubling and then bisected.
    assert(DisorderProblem(R).empty());
    const double width = std::sqrt(2.0) * std::fabs(R);
    auto fewEnough = [&](long long k) {
        return N * (0.5 * std::erfc((Z + 3 + static_cast<double>(k)) / width)) <= 1e-6;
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
    assert(coord<N);
    return IsUp(static_cast<int>(coord));
}

int BitsHysteresisSimulation::NeighborsUp(int site, int* coords) const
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
    int trigger = pendingTrigger;
    if (trigger >= 0) {
        pendingTrigger = -1;
        H = pendingH;
    } else {
        trigger = StartNext();
    }
    int* coords = flipCoords.data();
    // Queued more than once and already flipped.
    PropagateShells(queue, trigger, [this](int e) { return IsUp(e); }, [&](int e) {
        // A site a few entries on in the queue is tested and flipped soon:
        // ask early for its word and its neighbours' words, which lie far
        // apart (along axis D-1 they share its word).
        const int ahead = QueueAhead(queue, QUEUE_LOOKAHEAD);
        if (ahead != END_OF_SHELL) {
            Prefetch(&spins[ahead >> 5]);
            ForUnwrappedNeighbors(ahead, strides, D - 1,
                                  [this](int n) { Prefetch(&spins[n >> 5]); });
        }
        GetCoords(e, coords);
        const int before = CountUp(e, coords);
        SetUp(e);
        NotifyFlip(coords);
        --downCount[before];
        LeaveClass(e, before);
        M += 2;
        FindNeighbors(e, coords, neighbors.data(), neighborCoords.data());
        // The neighbours' own neighbours lie far apart in the bits: ask for all
        // of them before counting any.
        for (int j = 0; j < Z; ++j)
            if (!IsUp(neighbors[j]))
                PrefetchNeighbors(neighbors[j], neighborCoords[j]);
        for (int j = 0; j < Z; ++j) {
            const int n = neighbors[j];
            if (IsUp(n))
                continue;
            // A down spin of class nup has its field below Z - 2 nup - H; with one
            // more up slot it flips when the field exceeds Z - 2 (nup + 1) - H, which
            // has probability flipProb[nup]; if it stays down, the bound of class
            // nup + 1 is all that is known. For L = 2 both slots of an axis name n:
            // they count as two such steps in slot order, so the plus slot finds n
            // two below its count and the minus slot one below.
            int nup = CountUp(n, neighborCoords[j]) - 1;
            if (L == 2 && j % 2 == 0)
                --nup;
            assert(nup>=0 && nup<Z);
            --downCount[nup];
            ++downCount[nup + 1];
            MoveUpClass(n, nup);
            if (generator.Uniform() <= flipProb[nup])
                queue.push_back(n);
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
        const int n = downCount[k];
        if (n == 0)
            continue;
        const double stay = 0.5 * std::erfc(erfcScale * (dh + H + 2 * k - Z)) * invStable[k];
        p = p * (n == 1 ? stay : std::pow(stay, n));
    }
    return p - r;
}

bool BitsHysteresisSimulation::BracketRoot(double r, double* dh1, double* f1, double* dh2,
                                           double* f2) const
{
    return BracketRootOf([this, r](double dh) { return pNoneError(dh, r); }, dh1, f1, dh2,
                         f2);
}

double BitsHysteresisSimulation::FindRoot(double r, double dh1, double f1, double dh2,
                                          double f2) const
{
    return FindRootOf([this, r](double dh) { return pNoneError(dh, r); }, dh1, f1, dh2, f2);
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

int BitsHysteresisSimulation::StartNext()
{
    double u1;
    do
        u1 = generator.Uniform();
    while (u1 == 0);

    // Total flip rate at the current field, for the first guess only.
    double lambda = 0.0;
    for (int k = 0; k <= Z; ++k) {
        const double t = H + 2 * k - Z;
        invStable[k] = 1.0 / intrhoc(t);
        if (downCount[k] > 0)
            lambda += downCount[k] * rho(t) * invStable[k];
    }
    if (lambda == 0)
        lambda = FALLBACK_RATE;

    // P_none falls from 1 at dh = 0: solve P_none(dh) = u1 (inverse transform),
    // starting from the exponential approximation exp(-lambda dh).
    double dh1 = -std::log(u1) / lambda;
    double f1, dh2, f2;
    if (dh1 > LARGE_STEP) {
        dh1 = 0.0;
        f1 = pNoneError(dh1, u1);
        dh2 = LARGE_STEP;
        f2 = pNoneError(dh2, u1);
    } else {
        f1 = pNoneError(dh1, u1);
        // Reflecting the first error gives a guess on the other side of the root.
        // When P_none(dh1) >= 2 u1 there is no reflection; the root then lies
        // beyond dh1 (f1 > 0), and twice dh1 is a finite guess past it.
        const double reflected = u1 - f1;
        dh2 = reflected > 0 ? -std::log(reflected) / lambda : 2.0 * dh1;
        f2 = pNoneError(dh2, u1);
    }
    if (dh1 == dh2)
        dh2 = dh1 * NUDGE;
    BracketRoot(u1, &dh1, &f1, &dh2, &f2);
    H = H + FindRoot(u1, dh1, f1, dh2, f2);

    // A class whose stable probability underflows to 0 can hold only spins that
    // are already queued; they are certainly unstable, so the ratio 0/0 is read
    // as its limit: they flip.
    for (int k = 0; k < Z; ++k) {
        const double t = H + 2 * k - Z;
        const double stable = intrhoc(t);
        flipProb[k] = stable > 0 ? 1 - intrhoc(t + 2) / stable : 1.0;
    }
    // Class k flips with probability proportional to its hazard downCount[k]
    // rho(t_k) / S_k(H); an empty class contributes 0, never 0 * inf.
    lambda = 0.0;
    for (int k = 0; k <= Z; ++k) {
        const double t = H + 2 * k - Z;
        invStable[k] = 1.0 / intrhoc(t);
        classRate[k] = downCount[k] > 0 ? downCount[k] * rho(t) * invStable[k] : 0.0;
        lambda += classRate[k];
    }
    return FindSite(ChooseClass(generator.Uniform(), lambda));
}

int BitsHysteresisSimulation::FindSite(int chosen)
{
    // Within the class every down spin is equally likely: draw sites uniformly
    // over the lattice, D coordinates an attempt, and accept the first down site
    // of that class. The class holds downCount[chosen] of the N sites, so about
    // N / downCount attempts are needed. A tracked class is searched through
    // its set; otherwise, on a lattice that fits the caches or when a few
    // attempts will do, the attempts are tested in turn, and else pipelined.
    // All three read the same attempts in the same order and accept the same
    // one.
    if (tracked[chosen])
        return FindSiteTracked(chosen);
    const double expected = double(N) / downCount[chosen];
    // A rare class that is not tracked (it outgrew its set earlier) is
    // gathered once its searches have cost about what a scan costs.
    if (downCount[chosen] <= RareClassSize() / 4) {
        rareAttempts += expected;
        if (rareAttempts >= 0.5 * (double(N) - M)) {
            rareAttempts = 0.0;
            GatherRareClasses();
            return FindSiteTracked(chosen);
        }
    }
    if (PipelinesSearch() && expected >= SEARCH_PIPELINE_FROM)
        return FindSitePipelined(chosen);
    return FindSiteInTurn(chosen);
}

int BitsHysteresisSimulation::FindSiteInTurn(int chosen)
{
    int* coords = searchCoords.data();
    for (;;) {
        for (int d = 0; d < D; ++d)
            coords[d] = DrawCoordinate(generator, L);
        const int site = GetCoord(coords);
        if (!InFullWord(site) && !IsUp(site) && InClass(site, coords, chosen))
            return site;
    }
}

int BitsHysteresisSimulation::FindSiteTracked(int chosen)
{
    // The set holds exactly the down spins of the class, so the first attempt
    // found in it is the one the other searches accept.
    // Attempts are drawn TRACKED_BLOCK at a time; once one is found, the
    // generator steps back over the uniforms of the attempts after it.
    const SiteSet& members = rareSites[chosen];
    assert(tracked[chosen] && members.Size() == downCount[chosen]);
    const bool fine = L > FINE_COORDINATE_LENGTH;
    const int draws = fine ? 2 * D : D;
    double* uniforms = searchUniforms.data();
    int* sites = blockSites.data();
    static_assert(TRACKED_BLOCK <= 32, "one bit per attempt of a block");
    for (;;) {
        generator.Uniforms(uniforms, TRACKED_BLOCK * draws);
        if (fine)
            BlockSites<true>(uniforms, sites);
        else
            BlockSites<false>(uniforms, sites);
        // The set is asked about every attempt of the block before any answer
        // is used, so that its reads overlap; an attempt whose home slot is
        // empty is no member. The others are settled in order.
        std::uint32_t open = 0;
        for (int a = 0; a < TRACKED_BLOCK; ++a)
            open |= std::uint32_t(members.HomeTaken(sites[a])) << a;
        for (; open != 0; open &= open - 1) {
            const int a = __builtin_ctz(open);
            if (members.Contains(sites[a])) {
                for (int n = (TRACKED_BLOCK - 1 - a) * draws; n > 0; --n)
                    generator.Back();
                return sites[a];
            }
        }
    }
}

template <bool FINE>
void BitsHysteresisSimulation::BlockSites(const double* uniforms, int* sites) const
{
    // The index of coordinates c is the sum of c[d] strides[d].
    const int* stride = strides.data();
    for (int a = 0; a < TRACKED_BLOCK; ++a) {
        int site = 0;
        for (int d = 0; d < D; ++d) {
            const int coordinate = FINE ? CoordinateFromFraction(uniforms[0], uniforms[1], L)
                                        : CoordinateFromUniform(uniforms[0], L);
            uniforms += FINE ? 2 : 1;
            site += coordinate * stride[d];
        }
        sites[a] = site;
    }
}

void BitsHysteresisSimulation::GatherRareClasses()
{
    bool any = false;
    for (int k = 0; k <= Z; ++k) {
        gathering[k] = !tracked[k] && downCount[k] <= RareClassSize();
        any = any || gathering[k];
    }
    if (!any)
        return;
    int* coords = searchCoords.data();
    for (std::size_t w = 0; w < spins.size(); ++w) {
        for (std::uint32_t down = ~spins[w]; down != 0; down &= down - 1) {
            const long long site = 32 * static_cast<long long>(w) + __builtin_ctz(down);
            if (site >= N)
                break;
            const int s = static_cast<int>(site);
            GetCoords(s, coords);
            const int k = CountUp(s, coords);
            if (gathering[k]) {
                const bool added = rareSites[k].Insert(s);
                assert(added);
            }
        }
    }
    for (int k = 0; k <= Z; ++k)
        if (gathering[k]) {
            assert(rareSites[k].Size() == downCount[k]);
            tracked[k] = 1;
            gathering[k] = 0;
        }
}

int BitsHysteresisSimulation::FindSitePipelined(int chosen)
{
    // Every attempt is a random read of the bits, and most are rejected. The
    // attempts therefore go through a pipeline: attempt a asks for the words
    // of its own site and of its neighbours along axis D-1 when it is drawn,
    // and is tested on them SEARCH_SPACING attempts later; if it can still be
    // of the class it asks for axis D-2 and is tested on it another
    // SEARCH_SPACING attempts later, and so on to axis 0. Most attempts are
    // settled by the nearest words: an up site, or too few or too many up
    // neighbours to reach the class. Attempts leave the pipeline in the order
    // they were drawn, so the first accepted is the first of the class. The
    // generator has by then drawn the attempts behind it; it is stepped back
    // over their uniforms and ends where a one-at-a-time search would.
    const int draws = L > FINE_COORDINATE_LENGTH ? 2 * D : D;
    const long long mask = searchRing - 1;
    // The summary costs a read of its own per attempt: it is consulted once
    // an eighth of the words are full, before which it rejects next to nothing.
    const bool screen = 8 * fullWordCount >= spins.size();
    for (long long a = 0;; ++a) {
        const int slot = static_cast<int>(a & mask);
        int* coords = &searchCoords[static_cast<std::size_t>(slot) * D];
        for (int d = 0; d < D; ++d)
            coords[d] = DrawCoordinate(generator, L);
        const int site = GetCoord(coords);
        searchSites[slot] = site;
        if (screen)
            Prefetch(&fullWords[site >> 10]);
        // The 1/32 summary of full words settles most attempts of a nearly
        // full lattice without reading the bits.
        const long long screened = a - SEARCH_SCREEN_SPACING;
        if (screened >= 0) {
            const int s = static_cast<int>(screened & mask);
            const int candidate = searchSites[s];
            if (screen && InFullWord(candidate)) {
                searchSites[s] = -1;
            } else {
                searchUp[s] = 0;
                Prefetch(&spins[candidate >> 5]);
                PrefetchAxis(candidate, D - 1, &searchCoords[static_cast<std::size_t>(s) * D]);
            }
        }
        // Attempt a - SEARCH_SCREEN_SPACING - (t + 1) SEARCH_SPACING meets
        // axis D - 1 - t.
        for (int t = 0; t < D; ++t) {
            const long long earlier =
                screened - static_cast<long long>(t + 1) * SEARCH_SPACING;
            if (earlier < 0)
                break;
            const int s = static_cast<int>(earlier & mask);
            const int candidate = searchSites[s];
            if (candidate < 0)
                continue;
            const int* c = &searchCoords[static_cast<std::size_t>(s) * D];
            const int axis = D - 1 - t;
            if (t == 0 && IsUp(candidate)) {
                searchSites[s] = -1;
                continue;
            }
            const int up = searchUp[s] + UpAlong(candidate, axis, c);
            if (OutOfClass(up, axis, chosen)) {
                searchSites[s] = -1;
                continue;
            }
            if (axis > 0) {
                searchUp[s] = up;
                PrefetchAxis(candidate, axis - 1, c);
                continue;
            }
            // up == chosen: the first attempt of the class. Undo the draws of
            // the attempts after it.
            for (long long n = (a - earlier) * draws; n > 0; --n)
                generator.Back();
            return candidate;
        }
    }
}
