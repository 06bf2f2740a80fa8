"""Measurements from the avalanche arrays with the programs' definitions: the size
distribution in the programs' logarithmic bins (histogram, size_bins) and average
pulse shapes (average_shape).

Pure Python over numpy: it works on saved avalanches without the compiled engines.
"""

import collections
import functools
import math
import os
import re

import numpy as np

from rfim.avalanches import Avalanches

__all__ = ["SizeBins", "Histogram", "Shape", "size_bins", "histogram", "average_shape",
           "program_constant"]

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

Shape = collections.namedtuple("Shape", "time mean error count")
Shape.__doc__ = """An average avalanche shape: time steps 1, 2, ...; the mean number of
spins flipped in each; the standard error of that mean (nan with fewer than two
avalanches); and the number of avalanches averaged."""


@functools.lru_cache(maxsize=None)
def program_constant(name: str) -> float:
    """A number the simulation programs are built with, read from their header of
    shared measurement settings (Measurements.h): beside the package in an
    installation, in the library's folder of the source tree."""
    package = os.path.dirname(os.path.realpath(__file__))
    for path in (os.path.join(package, "Measurements.h"),
                 os.path.join(package, os.pardir, os.pardir, "HysteresisFiles", "Measurements.h")):
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as header:
                found = re.search(rf"^constexpr \w+ {name} = ([^;]+);", header.read(), re.M)
            if found:
                return float(found.group(1))
    raise LookupError(f"cannot find the programs' {name} in Measurements.h beside {package}")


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
    # rfmean's average: samples added in seed order, one a sweep at every point.
    total = np.zeros(0)
    squares = np.zeros(0)
    longest = np.zeros(0, dtype=np.int64)
    for run in runs:
        points, _, density = _series(run, spanning, factor)
        if len(points) > len(total):
            grow = len(points) - len(total)
            total = np.concatenate((total, np.zeros(grow)))
            squares = np.concatenate((squares, np.zeros(grow)))
            longest = points
        padded = np.zeros(len(total))
        padded[:len(density)] = density
        total = total + padded
        squares = squares + padded * padded
    n = len(runs)
    mean = total / n
    if n <= 1:
        error = mean.copy()
    else:
        variance = (squares / n - total * total / (float(n) * n)) / (n - 1)
        error = np.sqrt(np.maximum(variance, 0.0))
    return Histogram(bins.centre[longest], mean, error, n)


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
