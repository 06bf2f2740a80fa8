"""Finite-size scaling collapse: the quality of a collapse, its minimisation and the
error bars of the fitted parameters, as pure functions on numpy arrays.

A data set is a set of curves (one per lattice size, or one per disorder), given as
flat arrays of equal length: a curve label, the variable the scaling form raises to a
power (L or the avalanche size S), the control parameter (the disorder R), the
measured value and its uncertainty.  A scaling form maps them, for trial parameters,
to scaled points (x, y, dy); the better the curves fall onto one master curve, the
smaller the quality measure of Phys. Rev. B 70, 014418 (2004).
"""

from dataclasses import dataclass

import numpy as np
from scipy.optimize import minimize

# Below this many compared points a collapse is not judged at all: scaling every curve
# apart until nothing overlaps would otherwise look like a perfect collapse.
MIN_OVERLAP = 4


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


def spanning_form(size, control, value, sd, rc, inv_nu, theta):
    """Scaled points of the spanning-avalanche form N(R, L) = L^theta F(L^(1/nu) (R - Rc)):

        x = L^(1/nu) (R - Rc),   y = L^(-theta) N,   dy = L^(-theta) dN

    (Phys. Rev. B  59, 6106 (1999)).  size is L,
    control is R, value and sd are N and its uncertainty dN.
    """
    factor = size ** (-theta)
    return size ** inv_nu * (control - rc), factor * value, factor * sd


def sizes_form(size, control, value, sd, rc, exponent, sigma):
    """Scaled points of the integrated size distribution
    D(S, R) = S^-(tau + sigma beta delta) G(S^sigma (R - Rc)):

        x = S^sigma (R - Rc),   y = S^(tau + sigma beta delta) D,   dy = S^(...) dD

    (Phys. Rev. B  59, 6106 (1999)); exponent is
    tau + sigma beta delta, size is S, control is R.
    """
    factor = size ** exponent
    return size ** sigma * (control - rc), factor * value, factor * sd


def quality(x, y, dy, curve):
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
    (see floor_uncertainties).  Returns (S, N_over); S is inf when no point overlaps.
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
        return np.inf, 0
    d = delta[compared]
    expected = (Kuu[compared] * Ky[compared] - Ku[compared] * Kuy[compared]) / d
    variance = Kuu[compared] / d
    terms = (y[compared] - expected) ** 2 / (dy[compared] ** 2 + variance)
    return float(terms.mean()), int(compared.sum())


def objective(form, data, count, fixed=None, lower=None):
    """The function of the free parameters that a fit minimises: the quality S of the
    points scaled by form(size, control, value, sd, *parameters), where the parameter
    vector has `count` entries and those in `fixed` (index -> value) are not free.
    A parameter at or below its bound in `lower` (index -> bound), or fewer than
    MIN_OVERLAP compared points, gives +inf.  data is the tuple
    (curve, size, control, value, sd) of flat arrays.
    Returns (function of the free vector, function from free vector to full vector).
    """
    fixed = dict(fixed or {})
    lower = dict(lower or {})
    free_index = [i for i in range(count) if i not in fixed]
    curve, size, control, value, sd = data

    def expand(free):
        p = np.empty(count)
        p[list(fixed)] = list(fixed.values())
        p[free_index] = free
        return p

    def function(free):
        p = expand(free)
        if any(p[i] <= bound for i, bound in lower.items()):
            return np.inf
        x, y, dy = form(size, control, value, sd, *p)
        S, compared = quality(x, y, dy, curve)
        return S if compared >= MIN_OVERLAP else np.inf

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
    minimum and the number of points it compared."""

    values: np.ndarray
    errors: np.ndarray
    quality: float
    compared: int


def fit(form, data, starts, scales, fixed=None, lower=None, candidates=4):
    """Fits a scaling form to data by minimising the quality S of
    Phys. Rev. B 70, 014418 (2004), with error bars from its curvature (curvature_errors).

    starts are full parameter vectors (the fixed entries are ignored); S is evaluated
    at each and the downhill simplex runs from the `candidates` best.  scales are the typical
    sizes of the parameters: the first simplex and the first curvature step are a
    tenth of them.  fixed and lower are as in objective().
    """
    fixed = dict(fixed or {})
    count = len(scales)
    free_index = [i for i in range(count) if i not in fixed]
    function, expand = objective(form, data, count, fixed, lower)
    free_starts = [np.asarray(s, dtype=float)[free_index] for s in starts]
    ranked = sorted(free_starts, key=function)[:candidates]
    free_scales = np.asarray(scales, dtype=float)[free_index] / 10
    best, S = minimise(function, ranked, free_scales)
    values = expand(best)
    curve, size, control, value, sd = data
    compared = quality(*form(size, control, value, sd, *values), curve)[1]
    centre, free_errors, _ = curvature_errors(function, best, compared, free_scales / 10)
    values = expand(centre)
    S = function(centre)
    compared = quality(*form(size, control, value, sd, *values), curve)[1]
    errors = np.zeros(count)
    errors[free_index] = free_errors
    return Fit(values, errors, S, compared)


def spanning_starts(control, theta=0.0):
    """Start vectors (Rc, 1/nu, theta) for the spanning form of
    Phys. Rev. B 59, 6106 (1999): Rc on 25 values from the 10th to the 90th
    percentile of the disorders measured, 1/nu from 0.3 to 2.5, theta as given."""
    low, high = np.quantile(control, [0.1, 0.9])
    return [(rc, inv_nu, theta) for rc in np.linspace(low, high, 25)
            for inv_nu in (0.3, 0.5, 0.7, 1.0, 1.4, 2.0, 2.5)]


def fit_spanning(curve, L, R, N, dN, theta=None, rc=None, inv_nu=None):
    """Fits N(R, L) = L^theta F(L^(1/nu) (R - Rc)) (spanning_form) for (Rc, 1/nu, theta),
    each of them fixed instead when given; dN must already be positive
    (floor_uncertainties).  Moment 1 of the spanning avalanches has the same form with
    theta = -beta/nu.  Returns a Fit with the vector (Rc, 1/nu, theta)."""
    data = (np.asarray(curve), np.asarray(L, dtype=float), np.asarray(R, dtype=float),
            np.asarray(N, dtype=float), np.asarray(dN, dtype=float))
    fixed = {index: float(value) for index, value in enumerate((rc, inv_nu, theta)) if value is not None}
    starts = spanning_starts(data[2], 0.0 if theta is None else float(theta))
    if fixed:
        # Only the free entries of the starts count: keep one of each.
        free = [i for i in range(3) if i not in fixed]
        starts = list({tuple(np.asarray(s)[free]): s for s in starts}.values())
    return fit(spanning_form, data, starts, scales=(0.1, 0.5, 0.2), fixed=fixed, lower={1: 0.02})


def sizes_starts(rc):
    """Start vectors (Rc, tau + sigma beta delta, sigma) for the size form of
    Phys. Rev. B 59, 6106 (1999), Rc fixed: the exponent from 1.5
    to 2.5, sigma from 0.1 to 0.8."""
    return [(rc, a, sigma) for a in (1.5, 1.8, 2.0, 2.2, 2.5)
            for sigma in (0.1, 0.2, 0.3, 0.5, 0.8)]


def fit_sizes(curve, S, R, D, dD, rc):
    """Fits D(S, R) = S^-(tau + sigma beta delta) G(S^sigma (R - Rc)) (sizes_form) for
    tau + sigma beta delta and sigma, Rc given; dD must be positive.  Returns a Fit
    with the vector (Rc, tau + sigma beta delta, sigma)."""
    data = (np.asarray(curve), np.asarray(S, dtype=float), np.asarray(R, dtype=float),
            np.asarray(D, dtype=float), np.asarray(dD, dtype=float))
    return fit(sizes_form, data, sizes_starts(rc), scales=(0.1, 0.5, 0.2),
               fixed={0: float(rc)}, lower={2: 0.005})
