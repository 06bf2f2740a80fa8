"""Avalanche dynamics: the measurements of one run as rfdynamics makes them, and the
fits of the dynamic exponents, as pure functions on numpy arrays.

Measurements (measure_run): every avalanche has a pulse V(t), the spins flipped in
time step t = 0 .. T - 1, a duration T and a size S = sum V.  Durations and sizes are
binned in quarter octaves (lower edges the distinct values of round(2^(j/4))), the
pulse shapes V(t | T) in half octaves of T, each pulse averaged over SHAPE_POINTS
equal cells of t/T, and V(t | S) in octaves of S, at t = 0.5, 1.5, ... steps.  The
power spectrum is that of the whole run's signal, every avalanche's pulse one after
the other, in windows of SPECTRUM_WINDOW steps.  Only non-spanning avalanches enter
the statistics; all enter the spectrum.

Fits, each an Estimate with a statistical and a systematic error:

  power_law        the slope of log y against log x over a window of x, weighted
                   by the standard errors; the systematic part is the largest shift
                   of the slope when the window loses its lower or its upper octave,
                   or when the law gets its leading correction, y = A x^b (1 + c/x).
                   <S>(T) ~ T^(1/sigma nu z), D(T) ~ T^-alpha, D(S) ~ S^-tau, and
                   <T>(S) ~ S^(sigma nu z) are all fitted this way.
  shape_collapse   the exponent x = 1/sigma nu z that makes V(t | T) T^(1 - x) one
                   curve f(t/T) for all duration bins; the systematic part is the
                   largest shift when the shortest or the longest bin is left out,
                   or when the areas T <V> ~ T^x get their leading correction.
  collapsed_shape  f(t/T) normalised to unit area, with its error band, its
                   asymmetry and how far it is from the parabola 6 u (1 - u).
  scaling_relation (alpha - 1) / (tau - 1) against 1/sigma nu z.

The scaling relation holds in one form for avalanches at the critical field, with
tau and alpha, and in the same form for distributions collected over a whole sweep,
with the integrated exponents tau + sigma beta delta and alpha + beta delta / nu z:
S ~ T^(1/sigma nu z) turns D(S) dS into D(T) dT, so that alpha - 1 = (tau - 1) /
sigma nu z for any power of S that the integration over the field adds
(Phys. Rev. B 59, 6106 (1999) lists the integrated exponents).  rfdynamics collects
over whole sweeps, so its files test the integrated form.

A fit that cannot be made raises ValueError with the reason.
"""

import warnings
from dataclasses import dataclass, field

import numpy as np

SHAPE_POINTS = 20
SPECTRUM_WINDOW = 1024
STATISTICS_BINS_PER_OCTAVE = 4
SHAPE_BINS_PER_OCTAVE = 2
# Fewest points a power law is fitted to (in its shortest window).
MIN_POINTS = 3
# Fewest duration bins a shape collapse compares (after leaving one out).
MIN_SHAPES = 2


def log_bins(per_octave, largest):
    """Lower edges of the logarithmic bins of the integers 1 .. largest, with one more
    edge past the largest: the distinct values of round(2^(j / per_octave))."""
    edges = []
    j = 0
    while True:
        # Half away from zero, as the simulator rounds (2^(j/2) is never a half).
        edge = int(np.floor(2.0 ** (j / per_octave) + 0.5))
        j += 1
        if edges and edge == edges[-1]:
            continue
        edges.append(edge)
        if edge > largest:
            return np.array(edges, dtype=np.int64)


def cell_means(pulse, cells=SHAPE_POINTS):
    """The pulse's mean over each of `cells` equal parts of its duration (step i is the
    interval [i, i + 1) of time)."""
    pulse = np.asarray(pulse, dtype=float)
    T = pulse.size
    # Every step and cell boundary is a multiple of 1/cells of a step.
    return np.repeat(pulse, cells).reshape(cells, T).mean(axis=1)


def _all_cell_means(profile, begin, T, cells=SHAPE_POINTS):
    """cell_means of the pulses profile[begin[i]:begin[i] + T[i]], one row each: from
    the pulse's integral at the cell boundaries, the steps being unit intervals."""
    if T.size == 0:
        return np.zeros((0, cells))
    total = np.concatenate(([0.0], np.cumsum(profile, dtype=float)))
    # Boundary j of pulse i at time j T / cells: whole steps k and the fraction in step k
    # (k T and j T are integers: exact to the last step).
    j = np.arange(cells + 1)
    scaled = T[:, None] * j[None, :]
    k = scaled // cells
    fraction = (scaled - k * cells) / cells
    inside = np.minimum(k, T[:, None] - 1)
    step = profile[begin[:, None] + inside].astype(float)
    integral = total[begin[:, None] + k] - total[begin[:, None]] + np.where(k < T[:, None], fraction * step, 0.0)
    return np.diff(integral, axis=1) / (T[:, None] / cells)


def _trimmed(profile, start):
    """The pulses without a last step that flipped nothing (an engine may count one
    such step, made only of sites queued twice): the duration of an avalanche ends
    with the last step that flipped a spin."""
    if start.size < 2:
        return profile, start
    n = start.size - 1
    end = start[1:].copy()
    while True:
        empty = (end > start[:-1]) & (profile[np.maximum(end - 1, 0)] == 0)
        if not empty.any():
            break
        end[empty] -= 1
    if np.array_equal(end, start[1:]):
        return profile, start
    lengths = end - start[:-1]
    keep = np.repeat(np.arange(n), lengths)
    offsets = np.arange(keep.size) - np.repeat(np.concatenate(([0], np.cumsum(lengths)[:-1])), lengths)
    return profile[start[:-1][keep] + offsets], np.concatenate(([0], np.cumsum(lengths)))


def measure_run(durations, sizes, spanning, profile, profile_start, N):
    """The series rfdynamics writes for one run, from its avalanches in order (every
    one of them: the spectrum needs the whole signal): durations T, sizes S, whether
    each spans (one flag, or one per axis), and the pulses as one flat array with
    n + 1 offsets (an rfim sweep with profile=True and min_size=1 gives them all as
    shells, size, spanning, profile and profile_start).  The durations are those of
    the pulses (up to their last step with a flip).  Returns a dict series name ->
    (x, y), with the names of the files."""
    S = np.asarray(sizes, dtype=np.int64)
    profile, start = _trimmed(np.asarray(profile, dtype=np.int64), np.asarray(profile_start, dtype=np.int64))
    T = np.diff(start)
    if T.size != S.size or np.asarray(durations).size != S.size:
        raise ValueError("one duration, size and pulse per avalanche are needed")
    if S.size and (S.min() < 1 or S.max() > N):
        raise ValueError(f"avalanche sizes from {S.min()} to {S.max()} on a lattice of {N} spins")
    spanning = np.asarray(spanning, dtype=bool)
    keep = ~(np.any(spanning, axis=1) if spanning.ndim > 1 else spanning)
    out = {}
    stats = log_bins(STATISTICS_BINS_PER_OCTAVE, N)
    centre = (stats[:-1] + stats[1:] - 1) * 0.5
    width = np.diff(stats)

    def binned(values):
        return np.searchsorted(stats, values, side="right") - 1

    def filled(counts):
        empty = np.flatnonzero(counts == 0)
        return int(empty[0]) if empty.size else counts.size

    kT, kS = binned(T[keep]), binned(S[keep])
    nT = np.bincount(kT, minlength=width.size)
    nS = np.bincount(kS, minlength=width.size)
    last = np.flatnonzero(nT)
    histo = nT / width / N
    out["DurationHisto"] = (centre[: last[-1] + 1], histo[: last[-1] + 1]) if last.size else _empty()
    last = np.flatnonzero(nS)
    histo = nS / width / N
    out["SizeHisto"] = (centre[: last[-1] + 1], histo[: last[-1] + 1]) if last.size else _empty()
    sum_S = np.bincount(kT, weights=S[keep], minlength=width.size)
    sum_T = np.bincount(kS, weights=T[keep], minlength=width.size)
    f = filled(nT)
    out["SizeGivenDuration"] = (centre[:f], sum_S[:f] / nT[:f])
    f = filled(nS)
    out["DurationGivenSize"] = (centre[:f], sum_T[:f] / nS[:f])

    shapes = log_bins(SHAPE_BINS_PER_OCTAVE, N)
    kShape = np.searchsorted(shapes, T[keep], side="right") - 1
    nShape = np.bincount(kShape, minlength=shapes.size - 1)
    f = filled(nShape)
    out["ShapeDurations"] = (shapes[:f].astype(float),
                             np.bincount(kShape, weights=T[keep], minlength=shapes.size - 1)[:f] / nShape[:f])
    octaves = log_bins(1, N)
    kOct = np.searchsorted(octaves, S[keep], side="right") - 1
    shape_sums = np.zeros((shapes.size - 1, SHAPE_POINTS))
    np.add.at(shape_sums, kShape, _all_cell_means(profile, start[:-1][keep], T[keep]))
    # V(t | S): every step of every kept pulse added at (its octave of S, t).
    lengths = T[keep]
    owner = np.repeat(np.arange(lengths.size), lengths)
    t = np.arange(owner.size) - np.repeat(np.cumsum(lengths) - lengths, lengths)
    values = profile[np.repeat(start[:-1][keep], lengths) + t]
    longest = np.zeros(octaves.size - 1, dtype=np.int64)
    np.maximum.at(longest, kOct, lengths)
    by_size = np.zeros((octaves.size - 1, int(longest.max(initial=0))))
    np.add.at(by_size, (kOct[owner], t), values)
    size_sums = [by_size[o, : longest[o]] for o in range(octaves.size - 1)]
    grid = (np.arange(SHAPE_POINTS) + 0.5) / SHAPE_POINTS
    for b in range(shapes.size - 1):
        out[f"PulseShapeT{shapes[b]}"] = (grid, shape_sums[b] / nShape[b]) if nShape[b] else _empty()
    nOct = np.bincount(kOct, minlength=octaves.size - 1)
    for o in range(octaves.size - 1):
        sums = size_sums[o]
        out[f"PulseShapeS{octaves[o]}"] = (np.arange(sums.size) + 0.5, sums / nOct[o]) if nOct[o] else _empty()
    windows = profile.size // SPECTRUM_WINDOW
    if windows:
        signal = profile[: windows * SPECTRUM_WINDOW].reshape(windows, SPECTRUM_WINDOW).astype(float)
        power = (np.abs(np.fft.fft(signal, axis=1)) ** 2 / SPECTRUM_WINDOW).mean(axis=0)
        k = np.arange(1, SPECTRUM_WINDOW // 2 + 1)
        out["PowerSpectrum"] = (k / SPECTRUM_WINDOW, power[k])
    else:
        out["PowerSpectrum"] = _empty()
    return out


def _empty():
    return np.zeros(0), np.zeros(0)


def average_runs(runs):
    """Mean and standard error over runs of each series of measure_run, as rfdynamics
    averages them: the counts of DurationHisto count a run without a bin as 0 there,
    the conditional means skip it.  Returns name -> (x, mean, standard error, runs per
    point)."""
    out = {}
    for name in runs[0]:
        length = max(run[name][0].size for run in runs)
        absent_is_zero = name in ("DurationHisto", "SizeHisto")
        values = np.full((len(runs), length), 0.0 if absent_is_zero else np.nan)
        x = np.zeros(length)
        for i, run in enumerate(runs):
            rx, ry = run[name]
            values[i, : ry.size] = ry
            x[: rx.size] = rx
        n = np.sum(np.isfinite(values), axis=0)
        with np.errstate(invalid="ignore", divide="ignore"), warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            mean = np.nanmean(values, axis=0) if length else np.zeros(0)
            sd = np.where(n > 1, np.nanstd(values, axis=0, ddof=1) / np.sqrt(np.maximum(n, 1)), mean)
        out[name] = (x, mean, sd, n)
    return out


@dataclass
class Estimate:
    """A fitted number: its value, its statistical error (inflated by sqrt(chi2/dof)
    when the points scatter more than their errors say) and its systematic error (the
    largest shift under the changes of the fit that the data cannot decide between)."""

    value: float
    statistical: float
    systematic: float
    chi2: float = np.nan          # chi^2 per degree of freedom of the main fit
    points: int = 0
    window: tuple = ()
    details: dict = field(default_factory=dict)

    @property
    def total(self):
        return float(np.hypot(self.statistical, self.systematic))


def _slope(x, y, dy):
    """Weighted straight line through (log x, log y): slope, its error, chi2/dof."""
    lx, ly = np.log(x), np.log(y)
    w = (y / dy) ** 2
    W, Wx, Wy = w.sum(), (w * lx).sum(), (w * ly).sum()
    Wxx, Wxy = (w * lx * lx).sum(), (w * lx * ly).sum()
    delta = W * Wxx - Wx * Wx
    if not delta > 0:
        raise ValueError("the points lie at one x")
    slope = (W * Wxy - Wx * Wy) / delta
    intercept = (Wxx * Wy - Wx * Wxy) / delta
    dof = x.size - 2
    chi2 = float(np.sum(w * (ly - intercept - slope * lx) ** 2) / dof) if dof > 0 else np.nan
    error = np.sqrt(W / delta) * np.sqrt(max(1.0, chi2 if np.isfinite(chi2) else 1.0))
    return float(slope), float(error), chi2, float(intercept)


def power_law(x, y, dy, low, high, what="the points"):
    """The exponent b of y ~ x^b fitted over low <= x <= high, with the systematic error
    from the same fit over the window without its lowest octave and without its
    highest octave.  The window holds the points with y > 0 and 0 < dy <= y / 2 from
    its lowest one up to the first point that has no such value (a bin that too few
    avalanches reached): its upper end is then the last good point before it."""
    x, y, dy = (np.asarray(a, dtype=float) for a in (x, y, dy))
    if not low < high:
        raise ValueError(f"{what}: an empty window, from {low:g} to {high:g}")
    order = np.argsort(x)
    x, y, dy = x[order], y[order], dy[order]
    inside = np.isfinite(x) & (x >= low) & (x <= high) & (x > 0)
    good = inside & np.isfinite(y) & np.isfinite(dy) & (y > 0) & (dy > 0) & (dy <= 0.5 * y)
    first = np.flatnonzero(good)
    if first.size == 0:
        raise ValueError(f"{what}: no point with a value and an error below half of it "
                         f"from {low:g} to {high:g}")
    first = first[0]
    bad = np.flatnonzero(inside[first:] & ~good[first:])
    last = first + (bad[0] if bad.size else np.flatnonzero(inside[first:])[-1] + 1)
    usable = np.zeros(x.size, dtype=bool)
    usable[first:last] = good[first:last]
    lo, hi = x[usable].min(), x[usable].max()

    def fit(a, b):
        chosen = usable & (x >= a) & (x <= b)
        if chosen.sum() < MIN_POINTS:
            raise ValueError(f"{what}: fewer than {MIN_POINTS} points with a value and an error below "
                             f"half of it from {a:g} to {b:g} (the window needs two octaves: "
                             f"it has {lo:g} to {hi:g})")
        return _slope(x[chosen], y[chosen], dy[chosen]), int(chosen.sum())

    (slope, error, chi2, intercept), count = fit(lo, hi)
    shifts = [fit(2 * lo, hi)[0][0] - slope, fit(lo, hi / 2)[0][0] - slope]
    corrected = _corrected_slope(x[usable], y[usable], dy[usable], slope, intercept)
    if corrected is not None:
        shifts.append(corrected - slope)
    return Estimate(slope, error, float(np.max(np.abs(shifts))), chi2, count, (float(lo), float(hi)),
                    dict(intercept=intercept, corrected=corrected))


def _corrected_slope(x, y, dy, slope, intercept):
    """The exponent b of y = A x^b (1 + c / x), the power law with its leading
    analytic correction, over the same points; None when that fit does not converge
    or needs a correction that changes the sign of the law inside the window."""
    from scipy.optimize import curve_fit

    if x.size < MIN_POINTS + 1:
        return None
    lx, ly, w = np.log(x), np.log(y), dy / y

    def model(logx, log_amplitude, b, c):
        return log_amplitude + b * logx + np.log(np.abs(1.0 + c * np.exp(-logx)))

    try:
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            values, _ = curve_fit(model, lx, ly, p0=(intercept, slope, 0.0), sigma=w, maxfev=2000)
    except (RuntimeError, ValueError):
        return None
    if not np.all(np.isfinite(values)) or np.any(1.0 + values[2] / x <= 0):
        return None
    return float(values[1])


def negated(estimate):
    """The Estimate of minus the value (a decay exponent from a fitted slope)."""
    return Estimate(-estimate.value, estimate.statistical, estimate.systematic, estimate.chi2,
                    estimate.points, estimate.window, dict(estimate.details))


def inverse(estimate):
    """The Estimate of 1 / value, its errors carried to first order."""
    v = estimate.value
    return Estimate(1.0 / v, estimate.statistical / v ** 2, estimate.systematic / v ** 2, estimate.chi2,
                    estimate.points, estimate.window, dict(estimate.details))


def _weights(dy):
    """1 / dy^2, and 0 for a point known exactly (the first cell of a long pulse holds
    the trigger alone): such a point says nothing about the scaling."""
    with np.errstate(divide="ignore"):
        return np.where(dy > 0, 1.0 / np.where(dy > 0, dy, 1.0) ** 2, 0.0)


def _shape_chi2(exponent, T, V, dV):
    """chi^2 of the scaled shapes V T^(1 - x) about their weighted mean at every t/T,
    and its degrees of freedom."""
    scale = T[:, None] ** (1.0 - exponent)
    y, dy = V * scale, dV * scale
    w = _weights(dy)
    W = w.sum(axis=0)
    mean = (w * y).sum(axis=0) / np.where(W > 0, W, 1.0)
    return float((w * (y - mean) ** 2).sum()), int((w > 0).sum() - (W > 0).sum() - 1)


def _collapse_exponent(T, V, dV, low=0.5, high=4.0):
    """The x minimising the chi^2 of the collapse, and its statistical error from the
    curvature of chi^2 (inflated by sqrt(chi2/dof) when that is above 1)."""
    from scipy.optimize import minimize_scalar

    grid = np.linspace(low, high, 141)
    values = [_shape_chi2(g, T, V, dV)[0] for g in grid]
    best = int(np.argmin(values))
    if best in (0, grid.size - 1):
        raise ValueError(f"the collapse is best at the edge of the exponents tried, {grid[best]:g}")
    result = minimize_scalar(lambda e: _shape_chi2(e, T, V, dV)[0],
                             bracket=(grid[best - 1], grid[best], grid[best + 1]))
    x = float(result.x)
    chi2, dof = _shape_chi2(x, T, V, dV)
    h = 1e-3
    curvature = (_shape_chi2(x + h, T, V, dV)[0] - 2 * chi2 + _shape_chi2(x - h, T, V, dV)[0]) / h ** 2
    if not curvature > 0:
        raise ValueError("the collapse quality is not curved upwards at its minimum")
    reduced = chi2 / dof if dof > 0 else np.nan
    error = np.sqrt(2.0 / curvature) * np.sqrt(max(1.0, reduced if np.isfinite(reduced) else 1.0))
    return x, float(error), reduced


def _shape_arrays(T, V, dV):
    T = np.asarray(T, dtype=float)
    V = np.asarray(V, dtype=float)
    dV = np.asarray(dV, dtype=float)
    if V.ndim != 2 or V.shape[0] != T.size or dV.shape != V.shape:
        raise ValueError("one shape (a row of V and dV) per duration T is needed")
    if not (np.all(np.isfinite(V)) and np.all(np.isfinite(dV)) and np.all(dV >= 0) and np.all(T > 0)
            and np.all(np.any(dV > 0, axis=1))):
        raise ValueError("every shape point needs a finite value and error, every shape a positive error")
    return T, V, dV


def shape_collapse(T, V, dV):
    """x = 1/sigma nu z from the collapse of the mean pulses V[b] (on a common grid of
    t/T) of durations T[b]: V(t | T) T^(1 - x) = f(t/T).  The systematic error is the
    largest shift of x when the shortest or the longest duration is left out."""
    T, V, dV = _shape_arrays(T, V, dV)
    if T.size < MIN_SHAPES + 1:
        raise ValueError(f"fewer than {MIN_SHAPES + 1} durations with a measured pulse shape")
    x, error, reduced = _collapse_exponent(T, V, dV)
    # The chi^2 counts the cells of one shape as independent, but they hold the same
    # avalanches, and the amplitude of a shape, which fixes x, is in all of its cells
    # at once.  The error of x when the cells of a shape move together (the slope of
    # the areas T <V> ~ T^x, each with the mean of its cells' errors) is the larger,
    # honest one; the error is the larger of the two.
    # The leading correction to scaling, as power_law allows it for the areas, is part
    # of the systematic error.
    area = T * V.mean(axis=1)
    d_area = T * dV.mean(axis=1)
    shifts = [_collapse_exponent(T[1:], V[1:], dV[1:])[0] - x,
              _collapse_exponent(T[:-1], V[:-1], dV[:-1])[0] - x]
    if T.size > 2:
        slope, correlated, _, intercept = _slope(T, area, d_area)
        error = max(error, correlated)
        corrected = _corrected_slope(T, area, d_area, slope, intercept)
        if corrected is not None:
            shifts.append(corrected - x)
    return Estimate(x, error, float(np.max(np.abs(shifts))), reduced, V.size, (float(T[0]), float(T[-1])))


def parabola_cells(cells=SHAPE_POINTS):
    """The mean of 6 u (1 - u), the parabola of unit area, over each cell of t/T."""
    edges = np.linspace(0.0, 1.0, cells + 1)
    a, b = edges[:-1], edges[1:]
    primitive = lambda u: 3 * u ** 2 - 2 * u ** 3  # noqa: E731
    return (primitive(b) - primitive(a)) / (b - a)


@dataclass
class Shape:
    """The collapsed pulse f(u), u = t/T, of unit area (mean over u equal to 1), its
    error band, its asymmetry (area of the first half minus that of the second, over
    the whole: 0 for a symmetric shape) and its distance from the parabola 6 u (1 - u)
    as chi^2 per cell."""

    u: np.ndarray
    f: np.ndarray
    band: np.ndarray
    asymmetry: Estimate
    parabola_chi2: float


def _normalised_shape(exponent, T, V, dV):
    """The weighted mean of the scaled shapes and its error, normalised to unit area;
    where no shape has an error (every value exact), the plain mean and the spread of
    the shapes."""
    scale = T[:, None] ** (1.0 - exponent)
    y, dy = V * scale, dV * scale
    w = _weights(dy)
    W = w.sum(axis=0)
    measured = W > 0
    f = np.where(measured, (w * y).sum(axis=0) / np.where(measured, W, 1.0), y.mean(axis=0))
    df = np.where(measured, 1.0 / np.sqrt(np.where(measured, W, 1.0)), y.std(axis=0))
    area = f.mean()
    return f / area, df / area


def _asymmetry(f, df):
    half = f.size // 2
    first, second = f[:half].sum(), f[f.size - half:].sum()
    total = f.sum()
    value = (first - second) / total
    # Each cell's error, as if the cells were independent (they are positively
    # correlated, which makes this an upper bound for the difference of halves).
    d_first = 2 * second / total ** 2
    d_second = -2 * first / total ** 2
    error = np.sqrt((d_first ** 2) * np.sum(df[:half] ** 2) + (d_second ** 2) * np.sum(df[f.size - half:] ** 2))
    return float(value), float(error)


def collapsed_shape(T, V, dV, exponent):
    """The master curve at the fitted exponent (an Estimate): the weighted mean of the
    scaled shapes, normalised to unit area, with a band that adds to its statistical
    error the change when x moves by its total error, when the shortest or the longest
    duration is left out, or when only the longer half of the durations is kept; the
    asymmetry with the same systematic part."""
    T, V, dV = _shape_arrays(T, V, dV)
    x = exponent.value
    f, df = _normalised_shape(x, T, V, dV)
    variants = [_normalised_shape(x + s * exponent.total, T, V, dV)[0] for s in (-1, 1)]
    variants += [_normalised_shape(x, T[1:], V[1:], dV[1:])[0], _normalised_shape(x, T[:-1], V[:-1], dV[:-1])[0]]
    # The shapes of the longer half of the durations alone: how far the shape still
    # moves with the duration (the discreteness of short pulses, corrections to
    # scaling) belongs to its error.
    half = T.size // 2
    variants.append(_normalised_shape(x, T[half:], V[half:], dV[half:])[0])
    spread = np.max(np.abs(np.array(variants) - f), axis=0)
    band = np.hypot(df, spread)
    a, da = _asymmetry(f, df)
    a_shift = max(abs(_asymmetry(v, df)[0] - a) for v in variants)
    u = (np.arange(f.size) + 0.5) / f.size
    parabola = float(np.mean(((f - parabola_cells(f.size)) / band) ** 2))
    return Shape(u, f, band, Estimate(a, da, a_shift, points=f.size), parabola)


@dataclass
class Relation:
    """(alpha - 1) / (tau - 1) against 1/sigma nu z: the two sides, the difference and
    its error (the total errors of the three exponents, combined as independent)."""

    ratio: float
    ratio_error: float
    inverse_sigma_nu_z: float
    difference: float
    error: float

    @property
    def deviations(self):
        return abs(self.difference) / self.error if self.error > 0 else np.inf


def scaling_relation(alpha, tau, inverse_sigma_nu_z):
    """The scaling relation of the size and duration exponents, from three Estimates."""
    if not tau.value > 1:
        raise ValueError(f"the size exponent {tau.value:g} is not above 1")
    ratio = (alpha.value - 1) / (tau.value - 1)
    ratio_error = float(np.hypot(alpha.total / (tau.value - 1),
                                 (alpha.value - 1) * tau.total / (tau.value - 1) ** 2))
    difference = ratio - inverse_sigma_nu_z.value
    return Relation(ratio, ratio_error, inverse_sigma_nu_z.value, difference,
                    float(np.hypot(ratio_error, inverse_sigma_nu_z.total)))


# The measurements of many runs.

def measure_sweeps(sweeps, N):
    """Means and standard errors over runs (average_runs) of the series of every sweep
    of N spins: each sweep has shells, size, spanning, profile and profile_start, as
    an rfim sweep with profile=True records them (min_size=1: the spectrum needs every
    avalanche), or as the same keys of a dict."""
    runs = []
    for sweep in sweeps:
        get = sweep.get if isinstance(sweep, dict) else lambda name, s=sweep: getattr(s, name)
        if get("profile") is None:
            raise ValueError("a sweep without its pulses: sweep with profile=True")
        runs.append(measure_run(get("shells"), get("size"), get("spanning"), get("profile"),
                                get("profile_start"), N))
    if not runs:
        raise ValueError("no sweeps to measure")
    return average_runs(runs)


def measure(D, L, R, seeds, workers=None, engine="auto"):
    """The upward sweeps of rfim.Simulation(D, L, R, seed) for every seed (rfim.ensemble,
    on workers threads), measured as rfdynamics measures them: averages over the seeds
    as measure_sweeps gives them.  With the seeds s .. s + n - 1 these are the numbers
    of rfdynamics D, L, R seed s runs n."""
    import rfim

    return measure_sweeps(rfim.ensemble(D, L, R, seeds, workers=workers, engine=engine, profile=True), L ** D)


def duration_shapes(averages, low=1.0, high=np.inf):
    """From the averages (name -> (x, mean, standard error, ...)), the mean pulse shapes
    V(t | T) of the duration bins whose mean duration lies from low to high: arrays T
    (the bins' mean durations), V and dV (one row per bin on the grid of t/T), and the
    bins' names.  A bin without a shape, or whose shape has no error (too few runs
    reached it), ends the list: it and the longer ones are left out."""
    if "ShapeDurations" not in averages:
        raise ValueError("no ShapeDurations series (the mean duration of every pulse-shape bin)")
    lower, durations = averages["ShapeDurations"][0], averages["ShapeDurations"][1]
    T, V, dV, names = [], [], [], []
    for T0, mean_T in zip(lower, durations):
        if not low <= mean_T <= high:
            continue
        name = f"PulseShapeT{int(round(T0))}"
        if name not in averages:
            break
        _, v, dv = averages[name][:3]
        if v.size != SHAPE_POINTS or not (np.all(np.isfinite(v)) and np.all(dv >= 0) and np.any(dv > 0)):
            break
        T.append(mean_T)
        V.append(v)
        dV.append(dv)
        names.append(name)
    return np.array(T, dtype=float), np.array(V).reshape(-1, SHAPE_POINTS), \
        np.array(dV).reshape(-1, SHAPE_POINTS), names


@dataclass
class DynamicsFit:
    """Every fit of one set of averages: the exponents (Estimates), the relation of
    the size and duration exponents, the collapsed shape and the durations in it."""

    inverse_sigma_nu_z: Estimate          # from <S>(T) ~ T^(1/sigma nu z)
    collapse: Estimate                    # 1/sigma nu z from the collapse of V(t | T)
    sigma_nu_z: Estimate                  # from <T>(S) ~ S^(sigma nu z)
    alpha: Estimate                       # D(T) ~ T^-alpha
    tau: Estimate                         # D(S) ~ S^-tau
    relation: Relation
    shape: Shape
    shape_durations: np.ndarray           # T of the collapsed shapes
    shape_names: list
    shapes: tuple                         # (T, V, dV) of the collapse


def fit_dynamics(averages, tmin=10.0, tmax=np.inf, smin=None, smax=None, shape_tmin=None,
                 shape_tmax=None):
    """Fits the averages of measure_sweeps or of rfdynamics' files (name -> (x, mean,
    standard error, ...)): <S>(T) and D(T) over tmin <= T <= tmax, <T>(S) and D(S) over
    smin <= S <= smax, the shapes of the durations from shape_tmin to shape_tmax (by
    default the same as tmin, tmax).  Without smin and smax, the sizes are those of the
    durations' window, <S> at its two ends as the fit of <S>(T) gives it: the scaling
    relation then compares the two distributions over the same avalanches.  Raises
    ValueError with the reason when one of the fits cannot be made."""
    def series(name):
        if name not in averages:
            raise ValueError(f"no {name} series")
        return averages[name][:3]

    shape_tmin = tmin if shape_tmin is None else shape_tmin
    shape_tmax = tmax if shape_tmax is None else shape_tmax
    x_S = power_law(*series("SizeGivenDuration"), tmin, tmax, "<S>(T)")
    amplitude = np.exp(x_S.details["intercept"])
    if smin is None:
        smin = amplitude * x_S.window[0] ** x_S.value
    if smax is None:
        smax = amplitude * x_S.window[1] ** x_S.value
    snz = power_law(*series("DurationGivenSize"), smin, smax, "<T>(S)")
    alpha = negated(power_law(*series("DurationHisto"), tmin, tmax, "D(T)"))
    tau = negated(power_law(*series("SizeHisto"), smin, smax, "D(S)"))
    T, V, dV, names = duration_shapes(averages, shape_tmin, shape_tmax)
    if T.size < MIN_SHAPES + 1:
        raise ValueError(f"the shape collapse: {T.size} duration bin{'s' if T.size != 1 else ''} with a "
                         f"measured shape from T = {shape_tmin:g} to {shape_tmax:g}, at least "
                         f"{MIN_SHAPES + 1} are needed")
    x_V = shape_collapse(T, V, dV)
    shape = collapsed_shape(T, V, dV, x_V)
    relation = scaling_relation(alpha, tau, x_S)
    return DynamicsFit(x_S, x_V, snz, alpha, tau, relation, shape, T, names, (T, V, dV))
