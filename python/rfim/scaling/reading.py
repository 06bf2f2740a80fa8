"""The measurements rfscale fits, read from data trees with the package's file reader, datafiles.

spanning: the RRange files of rfsweep for moment 0 or 1 of a spanning series (the mean
number of spanning avalanches per run, or their size per run over N, against R), or
rfmean's averages of that series at several disorders; one sweep per lattice size L.
sizes: the Average_FiniteSize files of rfmean (the integrated distribution of the
sizes of non-spanning avalanches), one file per disorder R, all of one L.

The number of runs behind every mean is read from the seeds in the file name: rfmean
runs last - first + 1 seeds; rfsweep runs the same number at each of its disorders,
so that number divided by the lines of the file.
"""

import os
import re
from dataclasses import dataclass

import numpy as np

from .. import _constants, datafiles
from ..errors import RfplotError

# One run gives no standard error (its third column repeats the mean), so no
# uncertainty for the fit to weigh the point by or to carry into the error bars.
ONE_RUN = "one run per mean, which gives no uncertainty; the fit needs at least two"

SPANNING_SERIES = re.compile(r"AllSpanningMoments|Infinite[0-9]+DMoments")


@dataclass
class Curve:
    """One measured curve: a sweep over R at one L, or a size distribution at one R."""

    path: str
    D: int
    L: int
    R: float          # the disorder of a size distribution; nan for a sweep
    runs: object      # runs behind every mean: one int, or one per point
    x: np.ndarray     # R for a sweep, the avalanche size S for a distribution
    y: np.ndarray     # the mean
    sd: np.ndarray    # its uncertainty as written (standard error of the mean)


def _find(directories, wanted, none_wanted):
    """The wanted files under every directory, each file once, read and checked."""
    found, seen = [], set()
    for top in directories:
        for data_file in datafiles.find_data_files(top, wanted, none_wanted):
            key = os.path.realpath(data_file.path)
            if key not in seen:
                seen.add(key)
                found.append(data_file)
    for data_file in found:
        datafiles.read_points(data_file)
    return found


def _one_dimension(files):
    dimensions = {}
    for data_file in files:
        dimensions.setdefault(data_file.details.D, data_file.path)
    if len(dimensions) > 1:
        (d1, p1), (d2, p2) = sorted(dimensions.items())[:2]
        raise RfplotError(f"lattices of different dimensions: D = {d1} in {p1}, D = {d2} in {p2}")
    return next(iter(dimensions))


def _curve(data_file, runs, R=float("nan")):
    x, y, sd = (np.array(column, dtype=float) for column in (data_file.x, data_file.y, data_file.sd))
    finite = np.isfinite(x) & np.isfinite(y) & np.isfinite(sd)
    details = data_file.details
    return Curve(path=data_file.path, D=details.D, L=details.L, R=R, runs=runs,
                 x=x[finite], y=y[finite], sd=sd[finite])


def spanning_sweeps(directories, series=None, moment=0):
    """The sweeps of `moment` (0: spanning avalanches per run; 1: their size per run
    over N) of `series` (default Infinite<D>DMoments) found under the directories, one
    per L, sorted by L; at least three sizes of one D.

    A sweep is either rfsweep's RRange_<series><moment> file, or rfmean's averages
    Average_<series>_..._R<R>_... of one L at several disorders, the point k = moment
    of each.
    """
    if series is not None and not SPANNING_SERIES.fullmatch(series):
        raise RfplotError(f"--series takes AllSpanningMoments or Infinite<d>DMoments, not {series!r}",
                          status=2)

    def wanted(data_file):
        if SPANNING_SERIES.fullmatch(data_file.series) is None or (series is not None and data_file.series != series):
            return False
        if data_file.details.kind == "range":
            return data_file.parameter == "R" and data_file.index == moment
        return data_file.details.kind == "average"

    name = series or "Infinite<D>DMoments"
    files = _find(directories, wanted, f"no RRange_{name}{moment} files (rfsweep writes them) "
                                       f"nor Average_{name} files (rfmean writes them)")
    D = _one_dimension(files)
    series = series or f"Infinite{D}DMoments"
    by_size, averages = {}, {}
    for data_file in files:
        if data_file.series != series:
            continue
        L = data_file.details.L
        if data_file.details.kind == "average":
            averages.setdefault(L, []).append(data_file)
            continue
        if L in by_size:
            raise RfplotError(f"two sweeps of L = {L}: {by_size[L].path} and {data_file.path}")
        lines = len(data_file.x)
        seeds = data_file.details.last_seed - data_file.details.first_seed + 1
        if lines == 0:
            raise RfplotError(f"{data_file.path}: no disorders in the file")
        if seeds < lines or seeds % lines:
            raise RfplotError(f"{data_file.path}: {seeds} seeds for {lines} disorders is no whole "
                              "number of runs per disorder")
        if seeds == lines:
            raise RfplotError(f"{data_file.path}: {ONE_RUN}")
        by_size[L] = _curve(data_file, seeds // lines)
    for L, group in averages.items():
        if L in by_size:
            raise RfplotError(f"two sweeps of L = {L}: {by_size[L].path} and {group[0].path}")
        by_size[L] = _averages_curve(group, moment)
    if len(by_size) < 3:
        sizes = ", ".join(str(L) for L in sorted(by_size)) or "none"
        raise RfplotError(f"{series}: sweeps of {len(by_size)} size{'s' if len(by_size) != 1 else ''} "
                          f"(L = {sizes}) for D = {D}; at least three are needed")
    return series, [by_size[L] for L in sorted(by_size)]


def _averages_curve(group, moment):
    """One sweep from rfmean's averages of one L at several disorders: at each R the
    point k = moment, with the runs of that average."""
    points = {}
    for data_file in group:
        R = float(data_file.details.R)
        if R in points:
            raise RfplotError(f"two averages of L = {data_file.details.L} at R = {data_file.details.R}: "
                              f"{points[R][0].path} and {data_file.path}")
        if moment not in data_file.x:
            raise RfplotError(f"{data_file.path}: no moment {moment} in the file")
        runs = data_file.details.last_seed - data_file.details.first_seed + 1
        if runs < 1:
            raise RfplotError(f"{data_file.path}: an average of no runs")
        if runs == 1:
            raise RfplotError(f"{data_file.path}: {ONE_RUN}")
        points[R] = (data_file, runs)
    order = sorted(points)
    rows = [points[R][0].x.index(moment) for R in order]
    x = np.array(order, dtype=float)
    y = np.array([points[R][0].y[i] for R, i in zip(order, rows)], dtype=float)
    sd = np.array([points[R][0].sd[i] for R, i in zip(order, rows)], dtype=float)
    runs = np.array([points[R][1] for R in order])
    finite = np.isfinite(x) & np.isfinite(y) & np.isfinite(sd)
    first = points[order[0]][0]
    return Curve(path=first.path, D=first.details.D, L=first.details.L, R=float("nan"), runs=runs[finite],
                 x=x[finite], y=y[finite], sd=sd[finite])


def size_distributions(directories, rc):
    """The averaged FiniteSize distributions of one L at the disorders above rc, sorted
    by R; at least three."""

    def wanted(data_file):
        return data_file.details.kind == "average" and data_file.series == "FiniteSize"

    files = _find(directories, wanted, "no Average_FiniteSize files (rfmean writes them)")
    _one_dimension(files)
    sizes = sorted({data_file.details.L for data_file in files})
    if len(sizes) > 1:
        raise RfplotError(f"size distributions of several lattice sizes (L = {', '.join(map(str, sizes))}); "
                          "give the directories of one")
    by_disorder = {}
    for data_file in files:
        R = float(data_file.details.R)
        if not R > rc:
            continue
        if R in by_disorder:
            raise RfplotError(f"two distributions at R = {data_file.details.R}: "
                              f"{by_disorder[R].path} and {data_file.path}")
        runs = data_file.details.last_seed - data_file.details.first_seed + 1
        if runs < 1:
            raise RfplotError(f"{data_file.path}: an average of no runs")
        if runs == 1:
            raise RfplotError(f"{data_file.path}: {ONE_RUN}")
        by_disorder[R] = _curve(data_file, runs, R)
    if len(by_disorder) < 3:
        raise RfplotError(f"size distributions at {len(by_disorder)} disorder"
                          f"{'s' if len(by_disorder) != 1 else ''} above Rc = {rc:g} for L = {sizes[0]}; "
                          "at least three are needed")
    return [by_disorder[R] for R in sorted(by_disorder)]


@dataclass
class Spanning:
    """The spanning avalanches of the runs behind one size distribution: their mean
    number per run (moment 0 of a spanning series' average), its uncertainty, and the
    series it was read from."""

    count: float
    sd: float
    series: str


def spanning_counts(directories, curves):
    """For every size distribution (a Curve of size_distributions), the spanning
    avalanches of the same runs: moment 0 of the Average_AllSpanningMoments file with
    the same details (avalanches spanning any direction), or else of
    Average_Infinite<D>DMoments (those spanning every direction), found under the
    directories; None for a distribution beside which neither is.  Returns a list
    parallel to curves."""
    wanted_series = {"AllSpanningMoments"} | {f"Infinite{curve.D}DMoments" for curve in curves}

    def wanted(data_file):
        return data_file.details.kind == "average" and data_file.series in wanted_series

    by_details = {}
    for top in directories:
        try:
            found = datafiles.find_data_files(top, wanted, "no spanning moments")
        except RfplotError:
            continue
        for data_file in found:
            by_details.setdefault(data_file.details.text, {}).setdefault(data_file.series, data_file)
    counts = []
    for curve in curves:
        details = datafiles.parse_name(os.path.basename(curve.path))["details"].text
        files = by_details.get(details, {})
        data_file = files.get("AllSpanningMoments") or files.get(f"Infinite{curve.D}DMoments")
        if data_file is None:
            counts.append(None)
            continue
        datafiles.read_points(data_file)
        if 0 not in data_file.x:
            raise RfplotError(f"{data_file.path}: no moment 0 in the file")
        i = data_file.x.index(0)
        sd = float(data_file.sd[i]) if data_file.sd else float("nan")
        counts.append(Spanning(float(data_file.y[i]), sd, data_file.series))
    return counts


def bin_widths(centres, factor=None):
    """The number of integer sizes in the logarithmic bins whose centres are given.

    Bin k holds the sizes u(k-1) < s <= u(k), u(k) = floor(factor^(k+1) - 1e-10),
    u(-1) = 0; its centre is (u(k-1) + u(k) + 1) / 2 and its width u(k) - u(k-1), as
    the size distribution of the programs bins them.  A centre that is no bin's gives
    a ValueError.  The factor is the programs' SIZE_BIN_FACTOR unless given.
    """
    if factor is None:
        factor = _constants.SIZE_BIN_FACTOR
    centres = np.asarray(centres, dtype=float)
    table, previous, k = {}, 0, 0
    largest = centres.max(initial=0.0)
    while previous < largest:
        upper = int(np.exp(np.log(factor) * (k + 1)) - 1e-10)
        if upper > previous:
            table[(previous + upper + 1) * 0.5] = upper - previous
        previous, k = max(previous, upper), k + 1
    try:
        return np.array([table[c] for c in centres], dtype=float)
    except KeyError as error:
        raise ValueError(f"{error.args[0]:g} is the centre of no bin") from None


DYNAMICS_SERIES = re.compile(r"DurationHisto|SizeHisto|SizeGivenDuration|DurationGivenSize|ShapeDurations"
                             r"|PulseShapeT[0-9]+|PulseShapeS[0-9]+|PowerSpectrum")
DYNAMICS_NAME = re.compile(rf"Average_(?P<series>{DYNAMICS_SERIES.pattern})_(?P<details>D(?P<D>[0-9]+)"
                           r"_L(?P<L>[0-9]+)_R(?P<R>-?[0-9]+\.[0-9]{3})_seed(?P<first>-?[0-9]+)"
                           r"_seed(?P<last>-?[0-9]+))")


@dataclass
class Dynamics:
    """The averages of one rfdynamics run: name -> (x, mean, standard error, runs)."""

    path: str         # the directory searched
    D: int
    L: int
    R: str            # as in the file names ("2.250")
    runs: int
    averages: dict
    details: str = ""  # as in the file names, "D3_L256_R2.250_seed1_seed16"


def dynamics_averages(directories):
    """The averages rfdynamics wrote under the directories, of one or more lattice
    sizes of one D and R (one run of each size: one range of seeds), as a list of
    Dynamics sorted by L; the files of every series it writes must be there."""
    found, seen = {}, set()
    for top in directories:
        for directory, names in datafiles.walk_tree(top):
            for name in names:
                match = DYNAMICS_NAME.fullmatch(name)
                path = os.path.join(directory, name)
                if match is None or os.path.realpath(path) in seen:
                    continue
                seen.add(os.path.realpath(path))
                found.setdefault(match.group("details"), []).append((match, path))
    if not found:
        raise RfplotError(f"{', '.join(directories)}: no Average_DurationHisto files nor the other "
                          "averages of avalanche dynamics (rfdynamics writes them)")
    runs = [_dynamics_run(details, files, directories[0]) for details, files in sorted(found.items())]
    for kind in ("D", "R"):
        values = sorted({getattr(run, kind) for run in runs})
        if len(values) > 1:
            raise RfplotError(f"averages of rfdynamics at {kind} = {values[0]} and {kind} = {values[1]}; "
                              f"give the directories of one {'dimension' if kind == 'D' else 'disorder'}")
    by_size = {}
    for run in runs:
        if run.L in by_size:
            raise RfplotError(f"two rfdynamics runs of L = {run.L}: "
                              f"{by_size[run.L].details} and {run.details}; give the directories of one")
        by_size[run.L] = run
    return [by_size[L] for L in sorted(by_size)]


def _dynamics_run(details, files, path):
    match = files[0][0]
    runs = int(match.group("last")) - int(match.group("first")) + 1
    if runs < 1:
        raise RfplotError(f"{files[0][1]}: an average of no runs")
    averages = {}
    for match, file_path in files:
        series = match.group("series")
        parsed = datafiles.parse_name("Average_Aval_histo_" + details)
        data_file = datafiles.DataFile(path=file_path, series=series, details=parsed["details"])
        if series in averages:
            raise RfplotError(f"two averages of {series} for {details}: {averages[series][4]} and {file_path}")
        datafiles.read_points(data_file)
        x, y, sd = (np.array(column, dtype=float) for column in (data_file.x, data_file.y, data_file.sd))
        averages[series] = (x, y, sd, runs, file_path)
    for needed in ("DurationHisto", "SizeHisto", "SizeGivenDuration", "DurationGivenSize", "ShapeDurations"):
        if needed not in averages:
            raise RfplotError(f"no Average_{needed}_{details} beside {averages[next(iter(averages))][4]}")
    return Dynamics(path=path, D=int(match.group("D")), L=int(match.group("L")), R=match.group("R"),
                    runs=runs, averages={name: value[:4] for name, value in averages.items()}, details=details)
