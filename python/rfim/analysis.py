"""Measurements from the avalanche arrays with the programs' definitions: the size
distribution in the programs' logarithmic bins (histogram, size_bins), the moments of
the sizes (moments) and average pulse shapes (average_shape).

Pure Python over numpy: it works on saved avalanches without the compiled engines.
"""

import collections
import functools
import math

import numpy as np

from rfim import _constants
from rfim.avalanches import Avalanches

__all__ = ["SizeBins", "Histogram", "Moments", "Shape", "size_bins", "histogram", "moments",
           "average_shape", "program_constant"]

SizeBins = collections.namedtuple("SizeBins", "upper width centre nonempty")
SizeBins.__doc__ = """The programs' logarithmic bins of avalanche sizes on a lattice of N spins.

Bin k holds the integer sizes s with upper[k-1] < s <= upper[k] (upper[-1] = 0),
upper[k] = floor(factor**(k+1) - 1e-10); width[k] is their number and centre[k] the
midpoint (upper[k-1] + upper[k] + 1) / 2 of that range. A size s falls into bin
floor(ln(s) / ln(factor)). nonempty lists the bins of non-zero width, in order: the
points of the programs' size distributions."""

Histogram = collections.namedtuple("Histogram", "size density error runs")
Histogram.__doc__ = """A size distribution as the programs write it.

size: the bin centres (the x column of the files), density: avalanches per bin over
its width and over the spins flipped (the y column), error: its uncertainty, runs: the
number of sweeps it is made of."""

Moments = collections.namedtuple("Moments", "k value error runs")
Moments.__doc__ = """Moments of the avalanche sizes as the programs write them.

k: the powers (the x column of the files), value: the moments (the y column), error:
their standard error over the sweeps of an ensemble (None for one sweep, whose files
have no such column), runs: the number of sweeps they are made of."""

Shape = collections.namedtuple("Shape", "time mean error count")
Shape.__doc__ = """An average avalanche shape: time steps 1, 2, ...; the mean number of
spins flipped in each; the standard error of that mean (nan with fewer than two
avalanches); and the number of avalanches averaged."""


def program_constant(name: str) -> float:
    """A number the simulation programs are built with (SIZE_BIN_FACTOR,
    HIGHEST_MOMENT), as the build wrote it into the package (rfim._constants)."""
    if name not in _constants.__all__ or name.startswith("_"):
        raise LookupError(f"the package holds no constant {name!r} of the programs")
    return float(getattr(_constants, name))


@functools.lru_cache(maxsize=64)
def size_bins(N: int, factor: "float | None" = None) -> SizeBins:
    """The programs' size bins (SizeBins) for a lattice of N spins: enough bins for
    an avalanche of all N, with the factor between successive bin edges (the
    programs' SIZE_BIN_FACTOR, 1.1, unless given)."""
    if factor is None:
        factor = program_constant("SIZE_BIN_FACTOR")
    if not factor > 1:
        raise ValueError(f"the bin factor must be above 1 (got {factor!r})")
    if N < 1:
        raise ValueError(f"a lattice has at least one spin (got N = {N})")
    log_factor = math.log(factor)
    count = int(math.log(N) * (1.0 / log_factor)) + 1
    upper = np.array([int(math.exp(log_factor * (k + 1)) - 1e-10) for k in range(count)],
                     dtype=np.int64)
    lower = np.concatenate(([0], upper[:-1]))
    width = upper - lower
    centre = (lower + upper + 1) * 0.5
    for array in (upper, width, centre):
        array.flags.writeable = False
    return SizeBins(upper, width, centre, np.flatnonzero(width))


def _bin_of(sizes, factor):
    """The bin of each size, as the programs compute it: the integer part of
    ln(s) times 1 / ln(factor), in the C library's logarithm, one size at a time."""
    unique, inverse = np.unique(sizes, return_inverse=True)
    inverse_log = 1.0 / math.log(factor)
    bins = np.array([int(math.log(s) * inverse_log) for s in unique.tolist()], dtype=np.int64)
    return bins[inverse]


def _runs(avalanches):
    """One Avalanches, or several of one lattice, as (list, several)."""
    if isinstance(avalanches, Avalanches):
        return [avalanches], False
    runs = list(avalanches)
    if not runs:
        raise ValueError("no avalanches given")
    for run in runs:
        if not isinstance(run, Avalanches):
            raise TypeError(f"expected Avalanches, not {type(run).__name__}")
    return runs, True


def _series(run, spanning, factor):
    """One sweep's size distribution of spanning class `spanning`: the bins it has
    points in, the avalanche counts there, and its y values."""
    if run.flipped is None or run.flipped <= 0:
        raise ValueError("a size distribution needs a sweep that flipped spins "
                         f"(this one flipped {run.flipped})")
    bins = size_bins(int(run.N), factor)
    classes = run.spanning.sum(axis=1)
    sizes = run.size[classes == spanning]
    k = _bin_of(sizes, factor)
    # The programs drop an avalanche too large for the last bin; none is.
    counts = np.bincount(k[k < len(bins.width)], minlength=len(bins.width))
    used = np.flatnonzero(counts[bins.nonempty])
    points = bins.nonempty[:used[-1] + 1 if len(used) else 1]
    density = counts[points].astype(float) / bins.width[points] / float(run.flipped)
    return points, counts[points], density


def histogram(avalanches: "Avalanches | Iterable[Avalanches]", spanning: int = 0,
              factor: "float | None" = None) -> Histogram:
    """The avalanche size distribution of a sweep, or of an ensemble of sweeps, in
    the programs' logarithmic bins (size_bins), as a Histogram.

    spanning selects the avalanches: 0 those that span no direction of the lattice
    (the programs' Aval_histo and FiniteSize), d = 1..D those that span exactly d
    (Infinite<d>DSize). density is the count of such avalanches in each bin over the
    bin's width and over the spins the sweep flipped (N for a whole sweep, whatever
    min_size left out of the arrays), on the bins of non-zero width up to the last
    one that has such an avalanche (one point of density 0 when there is none).

    Given one Avalanches, error is the Poisson error of each count, sqrt(count) over
    the same width and spins. Given several (a list, as rfim.ensemble returns), the
    result is their average as rfmean writes it: each sweep's series taken to its own
    last point, absent points counted as 0, the mean over the sweeps in their order
    and its standard error (for one sweep, the mean itself, as rfmean writes it)."""
    runs, several = _runs(avalanches)
    factor = program_constant("SIZE_BIN_FACTOR") if factor is None else float(factor)
    if isinstance(spanning, (bool, np.bool_)) or not isinstance(spanning, (int, np.integer)):
        raise TypeError(f"spanning must be an integer, not {type(spanning).__name__}")
    if len({run.N for run in runs}) > 1:
        raise ValueError("an ensemble's size distribution needs sweeps of one lattice size")
    D = runs[0].spanning.shape[1] if runs[0].spanning.ndim == 2 else runs[0].D
    if not 0 <= spanning <= D:
        raise ValueError(f"spanning must run from 0 to D = {D} (got {spanning})")
    bins = size_bins(int(runs[0].N), factor)
    if not several:
        points, counts, density = _series(runs[0], spanning, factor)
        error = np.sqrt(counts) / bins.width[points] / float(runs[0].flipped)
        return Histogram(bins.centre[points], density, error, 1)
    series = [_series(run, spanning, factor) for run in runs]
    longest = max((points for points, _, _ in series), key=len)
    mean, error = _seed_average([density for _, _, density in series])
    return Histogram(bins.centre[longest], mean, error, len(runs))


def _seed_average(series):
    """rfmean's average of one series over sweeps (its XYAverage): the y values of each
    sweep, in the sweeps' order, a point a sweep does not have counting as 0; the mean
    and its standard error (for one sweep, the mean itself, as rfmean writes it)."""
    total = np.zeros(max(len(y) for y in series))
    squares = np.zeros(len(total))
    for y in series:
        padded = np.zeros(len(total))
        padded[:len(y)] = y
        total = total + padded
        squares = squares + padded * padded
    n = len(series)
    mean = total / n
    if n <= 1:
        return mean, mean.copy()
    variance = (squares / n - total * total / (float(n) * n)) / (n - 1)
    return mean, np.sqrt(np.maximum(variance, 0.0))


def _in_order(values):
    """The sum of values added one after the other, as a C loop adds them."""
    return float(np.cumsum(values)[-1]) if len(values) else 0.0


def _moment_series(run, spanning, mean, highest):
    """One sweep's moments as SizeDistributionMomentsAction writes them."""
    if run.flipped is None or run.flipped <= 0:
        raise ValueError("moments need a sweep that flipped spins "
                         f"(this one flipped {run.flipped})")
    classes = run.spanning.sum(axis=1)
    D = run.spanning.shape[1] if run.spanning.ndim == 2 else run.D
    # sums[d][k]: the sum over the avalanches spanning exactly d directions, in their
    # order, of size**k built by repeated multiplication.
    sums = []
    for d in range(D + 1):
        sizes = run.size[classes == d].astype(np.float64)
        powers, row = np.ones(len(sizes)), []
        for _ in range(highest + 1):
            row.append(_in_order(powers))
            powers = powers * sizes
        sums.append(row)
    N = int(run.N)
    if mean:
        with np.errstate(invalid="ignore", divide="ignore"):
            return np.array(sums[spanning][1:]) / np.float64(sums[spanning][0])
    if spanning == 0:
        return np.array(sums[0]) / float(run.flipped)
    if spanning == "all":
        totals = []
        for k in range(highest + 1):
            total = 0.0
            for d in range(1, D + 1):
                total += sums[d][k]
            totals.append(total)
        return np.array([totals[k] / math.pow(N, k) for k in range(highest + 1)])
    return np.array([sums[spanning][k] / math.pow(N, k) for k in range(highest + 1)])


def moments(avalanches: "Avalanches | Iterable[Avalanches]", spanning: "int | str" = 0,
            mean: bool = False) -> Moments:
    """The moments of the avalanche sizes of a sweep, or of an ensemble of sweeps, as
    the programs write them, as a Moments.

    With S_k(d) the sum of s**k over the sizes s of the avalanches that span exactly d
    directions of the lattice (d = 0: none), for k = 0..HIGHEST_MOMENT (4):
    spanning=0 gives S_k(0) / flipped (the programs' FiniteMoments), spanning=d
    (1..D) gives S_k(d) / N**k (Infinite<d>DMoments), spanning="all" gives
    (S_k(1) + ... + S_k(D)) / N**k (AllSpanningMoments); mean=True gives, for
    k = 1..HIGHEST_MOMENT, S_k(d) / S_0(d), the mean of s**k over those avalanches
    (Aval_moments for spanning=0; nan where there is none). The sums run over the
    recorded avalanches in their order, the powers built by repeated multiplication,
    as the programs build them, so that the values equal their files to every printed
    digit (nan where the programs write -nan).

    Given several (a list, as rfim.ensemble returns), the result is their average as
    rfmean writes it: each sweep's moments, their mean over the sweeps in their order
    and its standard error."""
    runs, several = _runs(avalanches)
    if not isinstance(mean, (bool, np.bool_)):
        raise TypeError(f"mean must be True or False, not {type(mean).__name__}")
    if len({run.N for run in runs}) > 1:
        raise ValueError("an ensemble's moments need sweeps of one lattice size")
    D = runs[0].spanning.shape[1] if runs[0].spanning.ndim == 2 else runs[0].D
    if isinstance(spanning, str) and spanning == "all" and not mean:
        pass
    elif isinstance(spanning, (bool, np.bool_)) or not isinstance(spanning, (int, np.integer)):
        raise TypeError("spanning must be an integer" + ("" if mean else " or 'all'") +
                        f", not {spanning!r}")
    elif not 0 <= spanning <= D:
        raise ValueError(f"spanning must run from 0 to D = {D} (got {spanning})")
    highest = _constants.HIGHEST_MOMENT
    k = np.arange(1 if mean else 0, highest + 1, dtype=np.int64)
    series = [_moment_series(run, spanning, mean, highest) for run in runs]
    if not several:
        return Moments(k, series[0], None, 1)
    value, error = _seed_average(series)
    return Moments(k, value, error, len(runs))


def average_shape(avalanches: "Avalanches | Iterable[Avalanches]", duration: "int | None" = None,
                  size: "float | None" = None, width: float = 0.0) -> Shape:
    """The average shape of avalanches, as a Shape: the mean number of spins flipped
    in each time step, over avalanches of one duration or of one size.

    duration=T: the avalanches that last T time steps (shells == T); the time steps
    run 1..T. size=S: the avalanches whose size lies within S (1 +- width) (width
    relative, 0 by default: exactly S); their pulses start together at time step 1
    and count 0 after their end, up to the longest. avalanches is one Avalanches
    recorded with profile=True, or several (an ensemble). Select first to leave out,
    say, the spanning avalanches: average_shape(av[~av.spanning.any(axis=1)], ...)."""
    if (duration is None) == (size is None):
        raise TypeError("average_shape takes either duration=T or size=S")
    runs, _ = _runs(avalanches)
    pulses = []
    for run in runs:
        if run.profile is None:
            raise ValueError("average shapes need the avalanches' profiles: "
                             "sweep(..., profile=True) records them")
        if duration is not None:
            if isinstance(duration, (bool, np.bool_)) or not isinstance(duration, (int, np.integer)):
                raise TypeError(f"duration must be an integer, not {type(duration).__name__}")
            chosen = run[run.shells == duration]
        else:
            if not isinstance(size, (int, float, np.integer, np.floating)) or isinstance(size, bool):
                raise TypeError(f"size must be a number, not {type(size).__name__}")
            if not width >= 0:
                raise ValueError(f"width must be at least 0 (got {width!r})")
            chosen = run[np.abs(run.size - size) <= width * size]
        pulses.append(chosen.pulses())
    count = sum(len(p) for p in pulses)
    what = f"of duration {duration}" if duration is not None else (
        f"of size {size:g}" + (f" (within {width:g} of it)" if width else ""))
    if count == 0:
        raise ValueError(f"no avalanche {what} among these")
    length = duration if duration is not None else max(int(p.durations.max(initial=0))
                                                        for p in pulses)
    stacked = np.concatenate([p.padded(length) for p in pulses]).astype(float)
    mean = stacked.mean(axis=0)
    error = (stacked.std(axis=0, ddof=1) / math.sqrt(count) if count > 1
             else np.full(length, np.nan))
    return Shape(np.arange(1, length + 1), mean, error, count)
