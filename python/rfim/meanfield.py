"""The infinite-range random-field Ising model, where the mean-field exponents are exact.

Every spin is coupled to every other with strength J / N: spin i feels H + J m + h_i,
m = M / N, with Gaussian random fields h_i of standard deviation R.  Raising H, the
next spin flips where its field crosses zero; every flip raises J m by 2 J / N, and
the spins it brings over zero flip in the next time step, as the engines propagate an
avalanche shell by shell.  The model is critical at R = J sqrt(2 / pi), H = 0: there
every flip brings over on average one more spin (a critical branching process), and
for large N

    <S>(T) ~ T^2 (1/sigma nu z = 2),   D(T) ~ T^-2 (alpha = 2) and D(S) ~ S^-3/2
    (tau = 3/2) at the critical field, and the mean pulse at fixed duration is the
    symmetric parabola;
    integrated over a whole sweep at R = Rc, D(S) ~ S^-9/4 (tau + sigma beta delta)
    and D(T) ~ T^-7/2 (alpha + beta delta / nu z, with beta = 1/2, delta = 3,
    nu z = 1).

(Phys. Rev. B 53, 14872 (1996) for the mean-field exponents of the hysteresis model.)
A sweep is a loop over avalanches, each a few sorted-array searches per time step.
"""

import numpy as np

CRITICAL_DISORDER = float(np.sqrt(2.0 / np.pi))  # for J = 1


def _thresholds(N, R, seed, band):
    """The flip thresholds a = -h of the N spins, sorted: all of them, or, for a finite
    band (lo, hi), how many lie below lo and the sorted ones inside it, drawn with the
    law of the order statistics of N Gaussians (a binomial count below, one inside,
    and that many uniform quantiles mapped through the Gaussian's inverse)."""
    rng = np.random.default_rng(seed)
    lo, hi = band
    if not (np.isfinite(lo) and np.isfinite(hi)):
        return 0, np.sort(-rng.normal(0.0, R, N))
    from scipy.stats import norm
    p_lo, p_hi = norm.cdf(lo / R), norm.cdf(hi / R)
    below = int(rng.binomial(N, p_lo))
    inside = int(rng.binomial(N - below, (p_hi - p_lo) / (1.0 - p_lo)))
    quantiles = np.sort(rng.uniform(p_lo, p_hi, inside))
    return below, R * norm.ppf(quantiles)


def sweep(N, R, seed, J=1.0, fields=(-np.inf, np.inf)):
    """The avalanches of an upward sweep of N spins at disorder R whose fields lie in
    fields = (low, high): the state at low is reached at once (the avalanches below it
    are not recorded), the sweep stops at high.  With a finite window only the spins
    whose thresholds the window can reach are drawn, so that N may be far larger than
    memory holds.  Returns a dict of numpy arrays with one entry per avalanche, as the
    engines record them: "H", "size", "shells" (durations), "spanning" (all False:
    nothing spans here), and the pulses as "profile" (spins flipped per time step, one
    flat array) with "profile_start" (n + 1 offsets)."""
    low, high = fields
    if np.isfinite(low) and np.isfinite(high):
        # The levels H + J m crossed in the window lie within J |m| of it; near Rc and
        # Hc = 0, |m| is about (12 |H| / pi)^(1/3) (for J = 1), with fluctuations of
        # order N^(-1/4): the band drawn is twice that and five fluctuations wide, and
        # a level beyond it is an error.
        reach = J * min(1.0, 2.0 * (12.0 * max(abs(low), abs(high)) / np.pi) ** (1.0 / 3.0)
                        + 5.0 * N ** -0.25)
        band = (low - reach, high + reach)
    else:
        band = (-np.inf, np.inf)
    below, a = _thresholds(N, R, seed, band)
    count = a.size

    def flipped(level):
        """Spins up once every spin with threshold <= level has flipped."""
        inside = int(np.searchsorted(a, level, side="right"))
        if inside == count and below + count < N:
            raise ValueError("the window reaches thresholds beyond the band drawn")
        return below + inside

    n = below
    if np.isfinite(low):
        # The state at H = low: the smallest fixed point of the flips from below.
        while True:
            c = flipped(low + J * (-1.0 + 2.0 * n / N))
            if c <= n:
                break
            n = c
    H_list, sizes, shells, profile, starts = [], [], [], [], [0]
    while n < N and n - below < count:
        H = a[n - below] - J * (-1.0 + 2.0 * n / N)
        if H > high:
            break
        pulse = [1]
        current = n + 1
        while current < N:
            c = flipped(H + J * (-1.0 + 2.0 * current / N))
            if c <= current:
                break
            pulse.append(c - current)
            current = c
        H_list.append(H)
        sizes.append(current - n)
        shells.append(len(pulse))
        profile.extend(pulse)
        starts.append(len(profile))
        n = current
    number = len(sizes)
    return dict(H=np.array(H_list), size=np.array(sizes, dtype=np.int64),
                shells=np.array(shells, dtype=np.int64), spanning=np.zeros(number, dtype=bool),
                profile=np.array(profile, dtype=np.int64), profile_start=np.array(starts, dtype=np.int64))


def critical_avalanches(count, seed, max_steps=4096):
    """count avalanches of the infinite-range model at its critical point (R = Rc,
    H = 0) in the limit of infinitely many spins, as sweep returns them (without "H").

    At Rc the thresholds lie with density N / (Rc sqrt(2 pi)) = N / 2 per unit of field
    about the critical level, and a flip raises the field on every spin by 2 / N: the
    spins one flip brings over form a Poisson number of mean 1, independent of
    everything before while the avalanche is a vanishing part of the lattice.  An
    avalanche is then a critical Galton-Watson process, one time step per generation,
    started by one spin.  One still running after max_steps steps is left out (which
    leaves the statistics at every duration up to max_steps as they are)."""
    rng = np.random.default_rng(seed)
    alive = np.ones(count, dtype=np.int64)
    which = np.arange(count)
    steps = [(which, alive)]
    for _ in range(max_steps - 1):
        children = rng.poisson(alive)
        going = children > 0
        which, alive = which[going], children[going]
        if which.size == 0:
            break
        steps.append((which, alive))
    kept = np.ones(count, dtype=bool)
    kept[which] = which.size == 0  # still running after max_steps: cut
    duration = np.zeros(count, dtype=np.int64)
    size = np.zeros(count, dtype=np.int64)
    for t, (w, a) in enumerate(steps):
        duration[w] = t + 1
        size[w] += a
    start = np.concatenate(([0], np.cumsum(duration[kept])))
    profile = np.zeros(start[-1], dtype=np.int64)
    offset = np.full(count, -1, dtype=np.int64)
    offset[kept] = start[:-1]
    for t, (w, a) in enumerate(steps):
        mine = kept[w]
        profile[offset[w[mine]] + t] = a[mine]
    n = int(kept.sum())
    return dict(size=size[kept], shells=duration[kept], spanning=np.zeros(n, dtype=bool), profile=profile,
                profile_start=start)
