"""Finite-size scaling collapse: the quality of a collapse, its minimisation and the
error bars of the fitted parameters, as pure functions on numpy arrays.

A data set is a set of curves (one per lattice size, or one per disorder), given as
flat arrays of equal length: a curve label, the variable the scaling form raises to a
power (L or the avalanche size S), the control parameter (the disorder R), the
measured value and its uncertainty.  A scaling form maps them, for trial parameters,
to scaled points (x, y, dy); the better the curves fall onto one master curve, the
smaller the quality measure of Phys. Rev. B 70, 014418 (2004).
"""

import functools
from dataclasses import dataclass

import numpy as np
from scipy.optimize import minimize

# Below this many compared points a collapse is not judged at all: scaling every curve
# apart until nothing overlaps would otherwise look like a perfect collapse.
MIN_OVERLAP = 4
# Nor is it judged where some curve has less than this share of its points compared
# with another curve: the minimiser would otherwise pull the curves apart until only
# their ends touch, and compare a few points where it should compare the curves.
MIN_SHARE = 0.25
# A collapse whose quality S is above this bound has failed: its points miss the
# master curve by more than three of their error bars on average (sqrt(10) = 3.2),
# and the scaling form does not describe the data at these sizes.
MAX_QUALITY = 10.0


def floor_uncertainties(sd, runs, unit=1.0):
    """Uncertainties with every exact zero replaced by unit/runs.

    A seed average writes the standard error of the mean, sqrt(sum((v - mean)^2) /
    (n (n - 1))); it is exactly 0 when all n runs gave the same value (far below Rc
    every run has one spanning avalanche, far above none).  Such a point is not known
    exactly: it gets the standard error it would have had if one run of the n had
    counted one avalanche more, which is exactly unit/n (unit: what one avalanche adds
    to the value; 1 for a count), so it weighs in the quality measure of
    Phys. Rev. B 70, 014418 (2004), like a measured point.  Non-zero
    uncertainties are kept.

    sd, runs and unit broadcast together; runs >= 1.
    """
    sd, runs, unit = np.broadcast_arrays(*(np.asarray(a, dtype=float) for a in (sd, runs, unit)))
    if np.any(runs < 1):
        raise ValueError("every point needs at least one run")
    return np.where(sd > 0, sd, unit / runs)


def distance(control, rc, relative=False):
    """The distance from the critical point that the scaling forms scale: R - Rc, or
    with relative (R - Rc) / R, the reduced disorder of Phys. Rev. B 59, 6106 (1999).
    The two agree to leading order at Rc and differ by a correction to scaling of
    relative size (R - Rc) / Rc."""
    return (control - rc) / control if relative else control - rc


def spanning_form(size, control, value, sd, rc, inv_nu, theta, relative=False):
    """Scaled points of the spanning-avalanche form N(R, L) = L^theta F(L^(1/nu) (R - Rc)):

        x = L^(1/nu) (R - Rc),   y = L^(-theta) N,   dy = L^(-theta) dN

    (Phys. Rev. B  59, 6106 (1999)); with relative, x = L^(1/nu) (R - Rc) / R.  size is
    L, control is R, value and sd are N and its uncertainty dN.
    """
    factor = size ** (-theta)
    return size ** inv_nu * distance(control, rc, relative), factor * value, factor * sd


def corrected_spanning_form(size, control, value, sd, rc, inv_nu, theta, shift, omega, relative=False):
    """spanning_form with a correction to scaling: x = L^(1/nu) (R - Rc) + shift L^(-omega)
    (or with (R - Rc) / R), the curves of the smaller lattices moved along x, as an
    effective critical disorder Rc(L) = Rc - shift L^(-1/nu - omega) does.  (A shift
    L^(-1/nu) of Rc would move every curve by the same amount and change nothing.)"""
    x, y, dy = spanning_form(size, control, value, sd, rc, inv_nu, theta, relative)
    return x + shift * size ** (-omega), y, dy


def sizes_form(size, control, value, sd, rc, exponent, sigma, relative=False):
    """Scaled points of the integrated size distribution
    D(S, R) = S^-(tau + sigma beta delta) G(S^sigma (R - Rc)):

        x = S^sigma (R - Rc),   y = S^(tau + sigma beta delta) D,   dy = S^(...) dD

    (Phys. Rev. B  59, 6106 (1999)); with relative, x = S^sigma (R - Rc) / R.  exponent
    is tau + sigma beta delta, size is S, control is R.
    """
    factor = size ** exponent
    return size ** sigma * distance(control, rc, relative), factor * value, factor * sd


def quality(x, y, dy, curve):
    """The collapse quality S (see compare) and the number of points it compares."""
    S, compared = compare(x, y, dy, curve)
    return S, int(compared.sum())


def compare(x, y, dy, curve):
    """The collapse quality S of Phys. Rev. B 70, 014418 (2004),
    appendix, and the number of points it compares.

    For every point p = (x, y, dy) of a curve, the neighbours are, on every other
    curve, the two points that enclose x (the last one with x' < x and the next one
    with x' >= x); a straight line fitted through all neighbours, each weighed by
    w = 1/dy'^2, gives the value Y expected at x and its variance dY^2.  With the
    sums K = sum w, Ku = sum w u, Kuu = sum w u^2, Ky = sum w y', Kuy = sum w u y'
    over the neighbours, u = x' - x, and Delta = K Kuu - Ku^2:

        Y = (Kuu Ky - Ku Kuy) / Delta,    dY^2 = Kuu / Delta,

        S = (1 / N_over) sum_p (y - Y)^2 / (dy^2 + dY^2),

    summed over the N_over points that have neighbours on at least one other curve
    (those outside every overlap are left out).  S is about 1 for a collapse as good
    as the uncertainties allow and grows with the misfit.  Every dy must be positive
    (see floor_uncertainties).  Returns S and the mask of the points compared; S is
    inf when no point overlaps.
    """
    x, y, dy, curve = (np.asarray(a) for a in (x, y, dy, curve))
    if not np.all(dy > 0):
        raise ValueError("every uncertainty must be positive")
    weight = 1.0 / dy ** 2
    sums = np.zeros((5, x.size))            # K, Ku, Kuu, Ky, Kuy for every point
    for label in np.unique(curve):
        mine = curve == label
        order = np.argsort(x[mine], kind="stable")
        xs, ys, ws = x[mine][order], y[mine][order], weight[mine][order]
        upper = np.searchsorted(xs, x, side="left")
        enclosed = (~mine) & (upper > 0) & (upper < xs.size)
        for j in (upper[enclosed] - 1, upper[enclosed]):
            u = xs[j] - x[enclosed]
            w = ws[j]
            sums[:, enclosed] += (w, w * u, w * u * u, w * ys[j], w * u * ys[j])
    K, Ku, Kuu, Ky, Kuy = sums
    delta = K * Kuu - Ku * Ku
    compared = delta > 1e-12 * K * Kuu     # neighbours at more than one x
    if not np.any(compared):
        return np.inf, compared
    d = delta[compared]
    expected = (Kuu[compared] * Ky[compared] - Ku[compared] * Kuy[compared]) / d
    variance = Kuu[compared] / d
    terms = (y[compared] - expected) ** 2 / (dy[compared] ** 2 + variance)
    return float(terms.mean()), compared


def least_share(compared, curve):
    """The smallest share, over the curves, of a curve's points that are compared."""
    labels, counts = np.unique(curve, return_inverse=True)
    return float(np.min(np.bincount(counts, weights=compared) / np.bincount(counts)))


def objective(form, data, count, fixed=None, bounds=None):
    """The function of the free parameters that a fit minimises: the quality S of the
    points scaled by form(size, control, value, sd, *parameters), where the parameter
    vector has `count` entries and those in `fixed` (index -> value) are not free.
    Outside the search region S is +inf: a parameter at or beyond a bound in `bounds`
    (index -> (low, high)), fewer than MIN_OVERLAP compared points, or a curve with
    less than MIN_SHARE of its points compared.  data is the tuple
    (curve, size, control, value, sd) of flat arrays.
    Returns (function of the free vector, function from free vector to full vector).
    """
    fixed = dict(fixed or {})
    bounds = dict(bounds or {})
    free_index = [i for i in range(count) if i not in fixed]
    curve, size, control, value, sd = data

    def expand(free):
        p = np.empty(count)
        p[list(fixed)] = list(fixed.values())
        p[free_index] = free
        return p

    def function(free):
        p = expand(free)
        if any(not low < p[i] < high for i, (low, high) in bounds.items()):
            return np.inf
        x, y, dy = form(size, control, value, sd, *p)
        S, compared = compare(x, y, dy, curve)
        if compared.sum() < MIN_OVERLAP or least_share(compared, curve) < MIN_SHARE:
            return np.inf
        return S

    return function, expand


def minimise(function, starts, scales):
    """The minimum of function over the free parameters: the downhill simplex of
    Computer Journal 7, 308 (1965) (scipy's), from each start vector with
    an initial simplex of size `scales` per parameter, then once more from the best
    end point to settle it.  Returns (best vector, its value).
    """
    best, best_value = None, np.inf
    for start in starts:
        start = np.asarray(start, dtype=float)
        if not np.isfinite(function(start)):
            continue
        result = _simplex(function, start, scales)
        if result.fun < best_value:
            best, best_value = result.x, result.fun
    if best is None:
        raise ValueError("no starting point gives overlapping curves")
    result = _simplex(function, best, np.asarray(scales) / 10)
    if result.fun <= best_value:
        best, best_value = result.x, result.fun
    return np.asarray(best, dtype=float), float(best_value)


def _simplex(function, start, scales):
    simplex = [start] + [start + step for step in np.diag(np.asarray(scales, dtype=float))]
    return minimize(function, start, method="Nelder-Mead",
                    options=dict(initial_simplex=np.array(simplex), xatol=1e-6, fatol=1e-9,
                                 maxiter=4000, maxfev=8000))


def curvature_errors(function, best, compared, steps, rounds=4, width=2.0):
    """The minimum of S and the statistical error bars of the parameters, from the
    curvature of S around its minimum.

    S is fitted by least squares with a quadratic, S(p0 + d) ~ c + b.d + d^T A d / 2,
    on the grid p0 + h (-2, -1, 0, 1, 2)^n / 2.  With chi^2 = N_over S (N_over the
    points compared at the minimum) the Hessian of chi^2 is H = N_over A.  For
    independent residuals the covariance would be 2 H^-1, the rule of Delta chi^2 = 1
    (Numerical Recipes, ch. 15.6); here every measured point enters
    chi^2 twice, once compared with its neighbours and once as a neighbour of the
    points of the other curves, so its information is counted twice and the
    covariance is C = 4 H^-1 (Delta chi^2 = 2; synthetic data with known noise confirm
    that this spreads the fitted values by about one error bar).  When S_min > 1, C
    is multiplied by S_min, as for any fit whose misfit exceeds the uncertainties (the
    Particle Data Group's scale factor).  S is
    not smooth on small scales (a point that passes a point of another curve changes
    its neighbours), so the grid is widened to h = `width` error bars and centred on
    the vertex p0 - A^-1 b of the quadratic, `rounds` times, starting from h = steps
    (doubled while the quadratic is not curved upwards, up to 100 steps); the vertex
    is the estimate, which the small jumps of S no longer pull about.
    Returns (estimate, errors, covariance); the errors are nan and the estimate is
    `best` when S is not curved upwards.
    """
    best = np.asarray(best, dtype=float)
    n = best.size
    h = np.asarray(steps, dtype=float)
    limit = 100 * h
    grid = np.array(np.meshgrid(*[[-1.0, -0.5, 0.0, 0.5, 1.0]] * n, indexing="ij")).reshape(n, -1).T
    centre, covariance = best, np.full((n, n), np.nan)
    done = 0
    for _ in range(rounds + 8):
        values = np.array([function(centre + h * g) for g in grid])
        usable = np.isfinite(values)
        quadratic = _quadratic(grid[usable] * h, values[usable])
        curved = quadratic is not None and np.all(np.linalg.eigvalsh(quadratic[1]) > 0)
        if not curved:
            # Too narrow a grid sees only the jumps of S (or too few finite values):
            # widen it, up to a hundred times the first one.
            if np.all(h >= limit):
                break
            h = np.minimum(2 * h, limit)
            continue
        gradient, hessian = quadratic
        step = -np.linalg.solve(hessian, gradient)
        if np.all(np.abs(step) <= h) and np.isfinite(function(centre + step)):
            centre = centre + step
        covariance = 4.0 * np.linalg.inv(hessian * compared) * max(function(centre), 1.0)
        h = np.minimum(width * np.sqrt(np.diag(covariance)), limit)
        done += 1
        if done == rounds:
            break
    errors = np.sqrt(np.diag(covariance))
    return (centre if np.all(np.isfinite(errors)) else best), errors, covariance


def _quadratic(offsets, values):
    """Gradient b and Hessian A of the least-squares quadratic c + b.d + d^T A d / 2
    through (offsets d, values); None when there are too few points."""
    count, n = offsets.shape
    pairs = [(i, j) for i in range(n) for j in range(i, n)]
    columns = [np.ones(count)] + [offsets[:, i] for i in range(n)]
    columns += [offsets[:, i] * offsets[:, j] * (0.5 if i == j else 1.0) for i, j in pairs]
    matrix = np.column_stack(columns)
    if count < matrix.shape[1]:
        return None
    coefficients = np.linalg.lstsq(matrix, values, rcond=None)[0]
    hessian = np.zeros((n, n))
    for (i, j), c in zip(pairs, coefficients[1 + n:]):
        hessian[i, j] = hessian[j, i] = c
    return coefficients[1:1 + n], hessian


@dataclass
class Fit:
    """A fitted collapse: the full parameter vector, the statistical error of each (0
    for a fixed parameter, nan where S is not curved upwards), the quality S at the
    minimum, the number of points it compared and the smallest share of a curve's
    points compared, and the reasons why the collapse failed (empty when it did not;
    see problems())."""

    values: np.ndarray
    errors: np.ndarray
    quality: float
    compared: int
    share: float = 1.0
    problems: tuple = ()
    note: str = ""


def problems(function, centre, free_errors, free_index, bounds, names, S):
    """Why a collapse with minimum `centre` (free vector, errors free_errors) failed:

      - S is not curved upwards there (no error bar);
      - its quality S is above MAX_QUALITY;
      - a parameter lies within one error bar of a bound of the search;
      - a step of one error bar along a parameter leaves the region where the curves
        overlap enough to be compared (MIN_SHARE, MIN_OVERLAP): the minimum sits on
        the edge of the least overlap, where the minimiser pulled the curves apart.

    Returns the reasons, one line each; none for a collapse that worked."""
    found = []
    if not np.all(np.isfinite(free_errors)):
        return ("S is not curved upwards at its minimum, so it sets no error bar",)
    if S > MAX_QUALITY:
        found.append(f"quality S = {S:.3g} is above {MAX_QUALITY:g}: the curves do not fall on one curve")
    edge = False
    for k, i in enumerate(free_index):
        low, high = bounds.get(i, (-np.inf, np.inf))
        value, error = centre[k], free_errors[k]
        for bound in (low, high):
            if abs(value - bound) <= error:
                found.append(f"{names[i]} = {value:.4g} lies within one error bar ({error:.2g}) of the bound "
                             f"{bound:g} of the search")
        for sign in (-1.0, 1.0):
            step = np.array(centre, dtype=float)
            step[k] += sign * error
            if low < step[k] < high and not np.isfinite(function(step)):
                edge = True
    if edge:
        found.append(f"the minimum lies within one error bar of the least overlap (every curve with "
                     f"{MIN_SHARE:.0%} of its points compared): the curves were pulled apart")
    return tuple(found)


def fit(form, data, starts, scales, fixed=None, bounds=None, names=None, candidates=4):
    """Fits a scaling form to data by minimising the quality S of
    Phys. Rev. B 70, 014418 (2004), with error bars from its curvature (curvature_errors).

    starts are full parameter vectors (the fixed entries are ignored); S is evaluated
    at each and the downhill simplex runs from the `candidates` best.  scales are the typical
    sizes of the parameters: the first simplex and the first curvature step are a
    tenth of them.  fixed and bounds are as in objective(), names name the parameters
    in the reasons of a failure (problems()).
    """
    fixed = dict(fixed or {})
    bounds = dict(bounds or {})
    count = len(scales)
    names = list(names or [f"parameter {i}" for i in range(count)])
    free_index = [i for i in range(count) if i not in fixed]
    function, expand = objective(form, data, count, fixed, bounds)
    free_starts = [np.asarray(s, dtype=float)[free_index] for s in starts]
    ranked = sorted(free_starts, key=function)[:candidates]
    free_scales = np.asarray(scales, dtype=float)[free_index] / 10
    best, S = minimise(function, ranked, free_scales)
    curve, size, control, value, sd = data
    compared = quality(*form(size, control, value, sd, *expand(best)), curve)[1]
    centre, free_errors, _ = curvature_errors(function, best, compared, free_scales / 10)
    values = expand(centre)
    S = function(centre)
    if not np.isfinite(S):
        centre, values, S = best, expand(best), function(best)
    mask = compare(*form(size, control, value, sd, *values), curve)[1]
    errors = np.zeros(count)
    errors[free_index] = free_errors
    found = problems(function, centre, free_errors, free_index, bounds, names, S)
    return Fit(values, errors, S, int(mask.sum()), least_share(mask, curve), found)


def spanning_starts(control, theta=0.0):
    """Start vectors (Rc, 1/nu, theta) for the spanning form of
    Phys. Rev. B 59, 6106 (1999): Rc on 25 values from the 10th to the 90th
    percentile of the disorders measured, 1/nu from 0.3 to 2.5, theta as given."""
    low, high = np.quantile(control, [0.1, 0.9])
    return [(rc, inv_nu, theta) for rc in np.linspace(low, high, 25)
            for inv_nu in (0.3, 0.5, 0.7, 1.0, 1.4, 2.0, 2.5)]


# The search region of the spanning fit besides Rc, which stays inside the disorders
# measured: 1/nu from 0.05 to 5, theta (or -beta/nu) from -2 to 5.
SPANNING_BOUNDS = {1: (0.05, 5.0), 2: (-2.0, 5.0)}
SPANNING_NAMES = ("Rc", "1/nu", "theta")


def fit_spanning(curve, L, R, N, dN, theta=None, rc=None, inv_nu=None, relative=False, starts=None,
                 names=SPANNING_NAMES, omega=None):
    """Fits N(R, L) = L^theta F(L^(1/nu) (R - Rc)) (spanning_form) for (Rc, 1/nu, theta),
    each of them fixed instead when given; dN must already be positive
    (floor_uncertainties).  Moment 1 of the spanning avalanches has the same form with
    theta = -beta/nu.  relative scales (R - Rc) / R instead of R - Rc.  starts are
    tried besides the grid of spanning_starts (a refit near a known minimum).  With omega,
    the correction of corrected_spanning_form is fitted too: the Fit's vector is
    (Rc, 1/nu, theta, shift).  Returns a Fit with the vector (Rc, 1/nu, theta)."""
    data = (np.asarray(curve), np.asarray(L, dtype=float), np.asarray(R, dtype=float),
            np.asarray(N, dtype=float), np.asarray(dN, dtype=float))
    fixed = {index: float(value) for index, value in enumerate((rc, inv_nu, theta)) if value is not None}
    starts = list(starts or []) + spanning_starts(data[2], 0.0 if theta is None else float(theta))
    if fixed:
        # Only the free entries of the starts count: keep one of each.
        free = [i for i in range(3) if i not in fixed]
        starts = list({tuple(np.asarray(s)[free]): s for s in starts}.values())
    bounds = {**SPANNING_BOUNDS, 0: (float(data[2].min()), float(data[2].max()))}
    if omega is None:
        return fit(functools.partial(spanning_form, relative=relative), data, starts, scales=(0.1, 0.5, 0.2),
                   fixed=fixed, bounds=bounds, names=names)
    starts = [(*s[:3], shift) for s in starts for shift in ((s[3],) if len(s) > 3 else (-1.0, 0.0, 1.0))]
    form = functools.partial(_corrected, omega=float(omega), relative=relative)
    return fit(form, data, starts, scales=(0.1, 0.5, 0.2, 1.0), fixed=fixed,
               bounds={**bounds, 3: CORRECTION_BOUND}, names=(*names, "correction"))


# The search region of the correction's amplitude.
CORRECTION_BOUND = (-100.0, 100.0)


def _corrected(size, control, value, sd, rc, inv_nu, theta, shift, omega, relative):
    return corrected_spanning_form(size, control, value, sd, rc, inv_nu, theta, shift, omega, relative)


def sizes_starts(rc):
    """Start vectors (Rc, tau + sigma beta delta, sigma) for the size form of
    Phys. Rev. B 59, 6106 (1999), Rc fixed: the exponent from 1.5
    to 2.5, sigma from 0.1 to 0.8."""
    return [(rc, a, sigma) for a in (1.5, 1.8, 2.0, 2.2, 2.5)
            for sigma in (0.1, 0.2, 0.3, 0.5, 0.8)]


# The search region of the size fit: tau + sigma beta delta from 1 to 4, sigma from
# 0.01 to 3.
SIZES_BOUNDS = {1: (1.0, 4.0), 2: (0.01, 3.0)}
SIZES_NAMES = ("Rc", "tau+sigma*beta*delta", "sigma")


def fit_sizes(curve, S, R, D, dD, rc, relative=False, starts=None):
    """Fits D(S, R) = S^-(tau + sigma beta delta) G(S^sigma (R - Rc)) (sizes_form) for
    tau + sigma beta delta and sigma, Rc given; dD must be positive.  relative and
    starts as for fit_spanning.  Returns a Fit with the vector
    (Rc, tau + sigma beta delta, sigma)."""
    data = (np.asarray(curve), np.asarray(S, dtype=float), np.asarray(R, dtype=float),
            np.asarray(D, dtype=float), np.asarray(dD, dtype=float))
    starts = list(starts or []) + sizes_starts(rc)
    return fit(functools.partial(sizes_form, relative=relative), data, starts, scales=(0.1, 0.5, 0.2),
               fixed={0: float(rc)}, bounds=SIZES_BOUNDS, names=SIZES_NAMES)
