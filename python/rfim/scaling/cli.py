"""rfscale's command line, its three subcommands and its single error path."""

import argparse
import io
import math
import os
import tempfile

import numpy as np

from ..errors import RfplotError
from ..plotting.cli import (CommandParser, dpi_argument, make_directories, quiet_matplotlib, run_command,
                             say, write_files)
from . import reading

DESCRIPTION = """\
Finite-size scaling of the simulator's data: collapses curves measured at several
sizes onto one master curve and fits the critical disorder Rc and the exponents,
with statistical error bars from the curvature of the collapse quality (Phys. Rev. B
 70, 014418 (2004)), each systematic part from refits that change one choice of the
analysis, and the total error. A collapse that fails (too little overlap, quality S
above 10, a minimum on a bound of the search, an exponent beyond what is known for
sure below six dimensions) ends with its reasons and status 1."""

SPANNING = """\
Fits N(R, L) = L^theta F(L^(1/nu) (R - Rc)) to the mean number of spanning
avalanches per run (moment 0 of the RRange files rfsweep writes, or of rfmean's
averages at several disorders), at three or more lattice sizes L of one dimension
D, for Rc, 1/nu and theta; with --moment 1, P(R, L) = L^(-beta/nu) G(L^(1/nu) (R - Rc))
to their size per run over N (the jump of the magnetization), for Rc, 1/nu and
beta/nu. --rc and --nu-inverse fix Rc and 1/nu instead of fitting them. Prints the
table (value, statistical error, the parts over the smallest size kept, the window of
disorders, the scaling variable and, with --rc-error, Rc's error, and the total) and
every refit, and writes two images: the measured sweeps and the collapse."""

SIZES = """\
Fits D(S, R) = S^-(tau + sigma beta delta) G(S^sigma (R - Rc)) to the integrated
size distributions of non-spanning avalanches (Average_FiniteSize files of rfmean)
of one L at three or more disorders above RC, for tau + sigma beta delta and sigma
(and 1/sigma). A disorder at which any run had an avalanche that spanned the lattice
(moment 0 of the AllSpanningMoments, or else Infinite<D>DMoments, average beside the
distribution) is left out: there the lattice is no larger than the avalanches and
cuts their distribution (--keep-spanning keeps it). Prints the table (the parts over
the smallest avalanche kept, the window, which also refits with the nearest disorder
left out back in, the variable, with --rc-error Rc's error, with --check the larger
lattice) and every refit, and writes the image of the collapse."""

DYNAMICS = """\
Fits the avalanche dynamics that rfdynamics measures (its averages over seeds, of one
D and R; the largest L is fitted, and with several sizes its change from the next
smaller one is a finite-size error, part of every total): 1/sigma nu z from <S>(T) ~ T^(1/sigma nu z) and from the collapse of the
mean pulse shapes V(t | T) T^(1 - 1/sigma nu z) = f(t/T), sigma nu z from <T>(S), the
exponents of the duration and size distributions D(T) ~ T^-a and D(S) ~ S^-t, and the
scaling relation (a - 1)/(t - 1) = 1/sigma nu z between them.  rfdynamics collects
the avalanches of whole sweeps, so a and t are the integrated exponents
alpha + beta delta/nu z and tau + sigma beta delta, for which the relation holds in
the same form as for alpha and tau at the critical field.  Without --smin and --smax
the sizes are those of the durations' window.  Every exponent has a statistical and
a systematic error (the shift when the window loses its first or last octave, or when
the law gets a correction 1 + c/x) and their total.  Prints the table and writes two
images: the laws with their fits, and the collapse of the shapes with the collapsed
shape, its error band and the parabola."""


def _number(text):
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"expected a number, not {text!r}")
    return value


def _positive(text):
    value = _number(text)
    if not value > 0:
        raise argparse.ArgumentTypeError(f"expected a positive number, not {text!r}")
    return value


def _lmin(text):
    return "auto" if text == "auto" else _number(text)


def _moment(text):
    if text not in ("0", "1"):
        raise argparse.ArgumentTypeError(f"takes 0 (spanning avalanches per run) or 1 (their size per run "
                                         f"over N), not {text!r}")
    return int(text)


def parse_arguments(argv):
    """The options of one of the two subcommands; a wrong one raises a status-2 error."""
    parser = CommandParser(prog="rfscale", description=DESCRIPTION,
                     formatter_class=argparse.RawDescriptionHelpFormatter)
    common = CommandParser(add_help=False)
    common.add_argument("directories", nargs="+", metavar="DIR",
                        help="data trees to search, with all their subdirectories")
    common.add_argument("-o", "--output", metavar="DIR",
                        help="write the images into DIR instead of beside the data")
    common.add_argument("--dpi", type=dpi_argument, default=100, help="resolution of the images (default: 100)")
    common.add_argument("-q", "--quiet", action="store_true", help="do not list the images written")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=CommandParser)
    commands.required = True
    spanning = commands.add_parser("spanning", parents=[common], description=SPANNING,
                                   help="Rc, 1/nu and theta from the spanning avalanches of rfsweep",
                                   formatter_class=argparse.RawDescriptionHelpFormatter)
    spanning.add_argument("--series", metavar="NAME",
                          help="AllSpanningMoments or Infinite<d>DMoments (default: Infinite<D>DMoments)")
    spanning.add_argument("--moment", type=_moment, default=0, metavar="K",
                          help="0: the number of spanning avalanches (default); 1: their size over N")
    spanning.add_argument("--theta", type=_number, metavar="VALUE",
                          help="fix theta (moment 0) instead of fitting it")
    spanning.add_argument("--rc", type=_number, metavar="RC", help="fix Rc instead of fitting it")
    spanning.add_argument("--nu-inverse", type=_positive, metavar="VALUE",
                          help="fix 1/nu instead of fitting it")
    spanning.add_argument("--lmin", type=_lmin, default=-math.inf, metavar="L",
                          help="leave out the sizes below L; auto: the smallest sizes one at a time "
                               "until the collapse works")
    spanning.add_argument("--rmin", type=_number, default=-math.inf, metavar="R",
                          help="leave out the disorders below R")
    spanning.add_argument("--rmax", type=_number, default=math.inf, metavar="R",
                          help="leave out the disorders above R")
    spanning.add_argument("--omega", type=_positive, metavar="W",
                          help="the corrections part: refit with the scaled variable shifted by a L^-W "
                               "(a free), the change of every parameter")
    sizes = commands.add_parser("sizes", parents=[common], description=SIZES,
                                help="tau + sigma beta delta and sigma from the size distributions of rfmean",
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    sizes.add_argument("--rc", type=_number, required=True, metavar="RC", help="the critical disorder")
    sizes.add_argument("--smin", type=_number, default=10.0, metavar="S",
                       help="leave out the avalanche sizes below S (default: 10)")
    sizes.add_argument("--smax", type=_number, default=math.inf, metavar="S",
                       help="leave out the avalanche sizes above S")
    sizes.add_argument("--check", action="append", metavar="DIR",
                       help="distributions of a larger lattice at some of the disorders, for the "
                            "lattice part of the error (repeat for several directories)")
    sizes.add_argument("--keep-spanning", action="store_true",
                       help="keep the disorders at which avalanches spanned the lattice (left out by "
                            "default: the lattice cut their distributions)")
    for command in (spanning, sizes):
        command.add_argument("--rc-error", type=_positive, metavar="E",
                             help="the error of the fixed Rc: refit at Rc - E and Rc + E")
        command.add_argument("--variable", choices=sorted(VARIABLES), default="relative",
                             help="the scaled distance from Rc for the central value: (R - Rc) / R "
                                  "(relative, the default) or R - Rc (difference)")
    dynamics = commands.add_parser("dynamics", parents=[common], description=DYNAMICS,
                                   help="sigma nu z, the duration exponent and the pulse shape from rfdynamics",
                                   formatter_class=argparse.RawDescriptionHelpFormatter)
    dynamics.add_argument("--tmin", type=_positive, default=20.0, metavar="T",
                          help="shortest duration fitted (default: 20)")
    dynamics.add_argument("--tmax", type=_positive, default=math.inf, metavar="T",
                          help="longest duration fitted (default: as long as the data are good)")
    dynamics.add_argument("--smin", type=_positive, metavar="S", help="smallest size fitted")
    dynamics.add_argument("--smax", type=_positive, metavar="S", help="largest size fitted")
    dynamics.add_argument("--shape-tmin", type=_positive, metavar="T",
                          help="shortest duration of the shapes collapsed (default: --tmin)")
    dynamics.add_argument("--shape-tmax", type=_positive, metavar="T",
                          help="longest duration of the shapes collapsed (default: --tmax)")
    return parser.parse_args(argv)


def _import_numerics():
    """scipy for the fit and matplotlib (Agg, quiet) for the images."""
    try:
        import scipy.optimize  # noqa: F401
    except ImportError as error:
        raise RfplotError(f"needs scipy for python3 (Debian package python3-scipy): {error}") from None
    matplotlib = quiet_matplotlib()
    from . import figures
    from . import collapse
    return collapse, figures, matplotlib


def _output_directory(options):
    """-o, or else the deepest directory that holds every data directory given."""
    if options.output is not None:
        directory = options.output
    else:
        directory = os.path.commonpath([os.path.abspath(d) for d in options.directories])
        if not os.path.isabs(options.directories[0]):
            directory = os.path.relpath(directory)
    try:
        make_directories(directory)
        with tempfile.TemporaryFile(dir=directory):
            pass
    except OSError as error:
        raise RfplotError(f"{directory}: cannot write: {error.strerror or error}") from None
    return directory


def _write_images(figures_by_path, options):
    """Renders every image first, then writes them all, each through a temporary file
    renamed over it at the end: a failure leaves every older image as it was."""
    rendered = []
    for path, figure in figures_by_path:
        path = os.path.normpath(path)
        buffer = io.BytesIO()
        figure.savefig(buffer, format="png", dpi=figure.dpi)
        rendered.append((path, buffer.getvalue()))
    write_files([(path, lambda stream, content=content: stream.write(content)) for path, content in rendered])
    if not options.quiet:
        for path, _ in rendered:
            say(f"Writing image {path}")


VARIABLES = {"relative": "(R - Rc) / R", "difference": "R - Rc"}


def _table(names, analysis, fixed, sign=None, extra=()):
    """The parameter table as text lines: every parameter's value, its statistical
    error, each systematic part and the total error, then the rows of extra (name and
    systematics.derived()); then the quality of the central collapse and one line for
    every refit behind the parts.  sign flips parameters for display (moment 1 shows
    beta/nu = -theta)."""
    fit = analysis.central
    sign = np.ones(len(names)) if sign is None else np.asarray(sign, dtype=float)
    parts = list(analysis.parts)
    head = ["parameter", "value", "statistical", *parts, "total"]
    rows = []
    for i, name in enumerate(names):
        if fixed[i]:
            rows.append([name, f"{fit.values[i]:g}"] + ["fixed"] * (len(head) - 2))
        else:
            rows.append([name, f"{sign[i] * fit.values[i]:.4f}", f"{fit.errors[i]:.4f}",
                         *(f"{analysis.parts[part][i]:.4f}" for part in parts), f"{analysis.total[i]:.4f}"])
    for name, (value, statistical, sizes, total) in extra:
        rows.append([name, f"{value:.4f}", f"{statistical:.4f}", *(f"{sizes[part]:.4f}" for part in parts),
                     f"{total:.4f}"])
    widths = [max(len(r[c]) for r in [head] + rows) for c in range(len(head))]
    lines = ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()
             for row in [head] + rows]
    lines.append(f"quality S = {fit.quality:.3f} over {fit.compared} points; every curve has "
                 f"{fit.share:.0%} or more of its points compared")
    free = [i for i in range(len(names)) if not fixed[i]]
    for part, why in analysis.unmeasured.items():
        lines.append(f"{part}: not measured ({why})")
    for variant in analysis.variants:
        if variant.fit is None:
            outcome = f"failed: {variant.failure}"
        else:
            outcome = ", ".join(f"{names[i]} = {sign[i] * variant.fit.values[i]:.4f} ± {variant.fit.errors[i]:.4f}"
                                for i in free)
            outcome += f", S = {variant.fit.quality:.3f}"
            if variant.fit.note:
                outcome += f", {variant.fit.note}"
        lines.append(f"refit ({variant.part}) {variant.label}: {outcome}")
    return lines


def _check(fit, what="the curves"):
    """A collapse that failed ends the command with its reasons."""
    if fit.problems:
        raise RfplotError(f"cannot collapse {what}: " + "; ".join(fit.problems))


def _analyse(central, variants, names, fixed, D, sign=None, unmeasured=None):
    """The total errors of a central fit that worked, and the checks of its values
    against what is known for sure below six dimensions (systematics.forbidden)."""
    from . import systematics
    try:
        analysis = systematics.analyse(central, variants, unmeasured)
    except ValueError as error:
        raise RfplotError(str(error)) from None
    sign = np.ones(len(names)) if sign is None else np.asarray(sign, dtype=float)
    free = [i for i in range(len(names)) if not fixed[i]]
    reasons = systematics.forbidden({names[i]: sign[i] * central.values[i] for i in free},
                                    {names[i]: analysis.total[i] for i in free}, D)
    if reasons:
        raise RfplotError("the collapse contradicts what is known: " + "; ".join(reasons))
    return analysis


# A curve of a refit needs at least this many points.
MIN_POINTS = 4


def _window_cuts(disorders):
    """The two narrower windows of the disorder-window part: without the lowest quarter
    of the disorders (at least one), and without the highest quarter."""
    disorders = np.unique(disorders)
    cut = max(1, disorders.size // 4)
    return [(f"R >= {disorders[cut]:g}", lambda R: R >= disorders[cut]),
            (f"R <= {disorders[-1 - cut]:g}", lambda R: R <= disorders[-1 - cut])]


def spanning(options):
    """rfscale spanning: fits N(R, L) = L^theta F(L^(1/nu) (R - Rc)) (moment 0), or
    P(R, L) = L^(-beta/nu) G(L^(1/nu) (R - Rc)) (moment 1) (Phys. Rev. B
     59, 6106 (1999)), refits it for every systematic part (systematics), prints the
    table and writes the images of the sweeps and of the collapse.  With --lmin auto
    the smallest sizes are left out, one at a time, until the collapse works."""
    moment = options.moment
    if moment == 1 and options.theta is not None:
        raise RfplotError("--theta fixes the exponent of moment 0; moment 1 fits beta/nu", status=2)
    if options.theta is not None and options.rc is not None and options.nu_inverse is not None:
        raise RfplotError("--theta, --rc and --nu-inverse together leave nothing to fit", status=2)
    if options.rc_error is not None and options.rc is None:
        raise RfplotError("--rc-error is the error of a fixed Rc: give --rc too", status=2)
    series, curves = reading.spanning_sweeps(options.directories, options.series, moment)
    automatic = options.lmin == "auto"
    lmin = -math.inf if automatic else options.lmin
    kept, short = [], []
    for curve in curves:
        inside = (curve.x >= options.rmin) & (curve.x <= options.rmax)
        if curve.L >= lmin and np.sum(inside) >= MIN_POINTS:
            kept.append((curve, inside))
        elif curve.L >= lmin and np.any(inside):
            # Too few points to be compared with the other curves (a size still being
            # swept, or a narrow window).
            short.append(f"L = {curve.L}: {int(np.sum(inside))} disorders from {options.rmin:g} to "
                         f"{options.rmax:g}, fewer than {MIN_POINTS}")
    if len(kept) < 3:
        raise RfplotError(f"fewer than three sizes from L = {lmin:g} have {MIN_POINTS} disorders or more from "
                          f"{options.rmin:g} to {options.rmax:g}")
    if options.rc is not None:
        low = min(curve.x[inside].min() for curve, inside in kept)
        high = max(curve.x[inside].max() for curve, inside in kept)
        if not low < options.rc < high:
            raise RfplotError(f"--rc {options.rc:g} lies outside the disorders measured, {low:g} to {high:g}",
                              status=2)
    collapse, figures, matplotlib = _import_numerics()
    directory = _output_directory(options)
    names = ["Rc", "1/nu", "theta"] if moment == 0 else ["Rc", "1/nu", "beta/nu"]
    sign = [1.0, 1.0, 1.0] if moment == 0 else [1.0, 1.0, -1.0]
    fixed = [options.rc is not None, options.nu_inverse is not None, options.theta is not None]
    D = curves[0].D
    left_out = []
    while True:
        try:
            data, central, analysis = _spanning_analysis(collapse, options, kept, names, sign, fixed, D)
            break
        except RfplotError as error:
            if not automatic or len(kept) <= 3:
                if left_out:
                    error = RfplotError(f"{error} (with L >= {kept[0][0].L}; every smaller L failed too)")
                raise error from None
            left_out.append(f"L >= {kept[0][0].L}: {error}")
            kept = kept[1:]
    relative = options.variable == "relative"

    R_all = data[2]
    say(f"{series}, moment {moment}, D = {D}: L = {', '.join(str(c.L) for c, _ in kept)}; "
        f"R from {R_all.min():g} to {R_all.max():g} ({R_all.size} points); scaled {VARIABLES[options.variable]}")
    for line in _table(names, analysis, fixed, sign):
        say(line)
    for reason in left_out:
        say(f"left out by --lmin auto: {reason}")
    for reason in short:
        say(f"left out: {reason}")

    shown = central.values * np.asarray(sign)
    tag = f"{series}_D{D}" if moment == 0 else f"{series}_moment{moment}_D{D}"
    points, labels = [], []
    for number, (curve, _) in enumerate(kept):
        mine = data[0] == number
        points.append(collapse.spanning_form(data[1][mine], data[2][mine], data[3][mine], data[4][mine],
                                             *central.values, relative=relative))
        labels.append(f"L = {curve.L}")
    ylabel = r"$L^{-\theta}\,N$" if moment == 0 else r"$L^{\beta/\nu}\,P$"
    xlabel = r"$L^{1/\nu}\,(R - R_c)/R$" if relative else r"$L^{1/\nu}\,(R - R_c)$"
    symbols = ["$R_c$", r"$1/\nu$", r"$\theta$" if moment == 0 else r"$\beta/\nu$"]
    with matplotlib.rc_context(figures.STYLE):
        title = "Collapse: " + figures.parameter_text(symbols, shown, analysis.total, fixed)
        images = [
            (os.path.join(directory, f"sweeps_{tag}.png"),
             figures.sweeps([c for c, _ in kept], series, options.dpi, moment)),
            (os.path.join(directory, f"collapse_{tag}.png"),
             figures.collapse(points, labels, f"{title}\n(total errors; quality S = {central.quality:.2f})",
                              xlabel, ylabel, options.dpi)),
        ]
        _write_images(images, options)


def _spanning_analysis(collapse, options, kept, names, sign, fixed, D):
    """The central spanning fit of the kept curves and its analysis; a collapse that
    fails raises RfplotError.  Returns (data, central fit, analysis)."""
    columns = [[], [], [], [], []]
    for number, (curve, inside) in enumerate(kept):
        # A point whose runs all gave the same value gets the uncertainty of one
        # spanning avalanche more in one run: 1 for the count, and at most 1 (the
        # whole lattice) for the size over N.
        runs = np.broadcast_to(curve.runs, curve.x.shape)[inside]
        sd = collapse.floor_uncertainties(curve.sd[inside], runs)
        for column, values in zip(columns, (np.full(inside.sum(), number), np.full(inside.sum(), curve.L),
                                            curve.x[inside], curve.y[inside], sd)):
            column.append(values)
    data = [np.concatenate(column) for column in columns]
    relative = options.variable == "relative"
    given = dict(theta=options.theta, rc=options.rc, inv_nu=options.nu_inverse)

    def refit(mask=None, starts=None, **changes):
        columns = data if mask is None else [column[mask] for column in data]
        # A size left with a few disorders in a narrower window would be compared on
        # too few points to count: it is left out of that refit.
        labels, counts = np.unique(columns[0], return_counts=True)
        columns = [column[np.isin(columns[0], labels[counts >= MIN_POINTS])] for column in columns]
        if len(np.unique(columns[0])) < 3:
            raise ValueError(f"fewer than three sizes with {MIN_POINTS} disorders or more")
        settings = {**given, "relative": relative, **changes}
        return collapse.fit_spanning(*columns, starts=starts, names=names, **settings)

    central = _fit(refit)
    _check(central)
    near = [central.values]
    variants = []
    sizes = sorted({curve.L for curve, _ in kept})
    for L in sizes[1:-2]:
        variants.append(("smallest L", f"L >= {L}", lambda L=L: refit(data[1] >= L, near)))
    for label, select in _window_cuts(data[2]):
        variants.append(("window", label, lambda select=select: refit(select(data[2]), near)))
    other = "difference" if relative else "relative"
    variants.append(("variable", VARIABLES[other], lambda: refit(None, near, relative=not relative)))
    if options.rc_error is not None:
        for rc in (options.rc - options.rc_error, options.rc + options.rc_error):
            variants.append(("Rc error", f"Rc = {rc:g}", lambda rc=rc: refit(None, near, rc=rc)))
    if options.omega is not None:
        variants.append(("corrections", f"x + a L^-{options.omega:g}",
                         lambda: _without_correction(refit(None, near, omega=options.omega))))
    unmeasured = {} if len(sizes) > 3 else {"smallest L": "only three sizes"}
    return data, central, _analyse(central, variants, names, fixed, D, sign, unmeasured)


def _without_correction(fit):
    """A fit with a correction to scaling as a Fit of the parameters without it, the
    correction's amplitude in its note."""
    from .collapse import Fit
    return Fit(fit.values[:3], fit.errors[:3], fit.quality, fit.compared, fit.share, fit.problems,
               f"a = {fit.values[3]:.4g} ± {fit.errors[3]:.2g}")


def _sizes_data(collapse, curves, smin, smax):
    """The flat arrays (curve, S, R, D, dD) of the size distributions from smin to
    smax with a non-zero count, and the labels of the curves that have any."""
    columns = [[], [], [], [], []]
    labels = []
    for curve in curves:
        inside = (curve.x >= smin) & (curve.x <= smax) & (curve.y > 0)
        if not np.any(inside):
            continue
        # One avalanche more in a bin adds 1 / (bin width * N) to its value.
        try:
            unit = 1.0 / (reading.bin_widths(curve.x[inside]) * float(curve.L) ** curve.D)
        except ValueError as error:
            raise RfplotError(f"{curve.path}: avalanche size {error}") from None
        sd = collapse.floor_uncertainties(curve.sd[inside], curve.runs, unit)
        for column, values in zip(columns, (np.full(inside.sum(), len(labels)), curve.x[inside],
                                            np.full(inside.sum(), curve.R), curve.y[inside], sd)):
            column.append(values)
        labels.append(f"R = {curve.R:g}")
    if len(labels) < 3:
        raise RfplotError(f"fewer than three disorders have avalanches of sizes from {smin:g} to {smax:g}")
    return [np.concatenate(column) for column in columns], labels


# The scan over the smallest avalanche kept: the fit again from these multiples of --smin.
SIZE_CUTS = (3, 10, 30)


def _spanning_text(spanning):
    if spanning.count == 0:
        return "none"
    error = f" ± {spanning.sd:.2g}" if math.isfinite(spanning.sd) and spanning.sd > 0 else ""
    return f"{spanning.count:.3g}{error}"


def lattice_cutoff(curves, counts):
    """The size distributions that the lattice held whole: those of the disorders at
    which no run had a spanning avalanche (count 0), or where no count is known.
    Returns (held, cut, unchecked): held and unchecked are curves, cut the pairs
    (curve, Spanning) left out, the nearest to holding first (the fewest spanning
    avalanches per run, then the highest disorder)."""
    held, cut, unchecked = [], [], []
    for curve, spanning in zip(curves, counts):
        if spanning is None:
            held.append(curve)
            unchecked.append(curve)
        elif spanning.count > 0:
            cut.append((curve, spanning))
        else:
            held.append(curve)
    cut.sort(key=lambda pair: (pair[1].count, -pair[0].R))
    return held, cut, unchecked


def _cutoff_lines(L, cut, unchecked, kept_anyway, held=(), counts=()):
    """What the lattice-cutoff rule did, as lines for the standard output; held and
    counts (parallel) the distributions kept and their Spanning, to say which were
    checked only by the avalanches spanning every direction."""
    lines = []
    partial = [curve for curve, spanning in zip(held, counts)
               if spanning is not None and spanning.series != "AllSpanningMoments"]
    if cut:
        series = sorted({spanning.series for _, spanning in cut})
        what = " and ".join("any direction" if name == "AllSpanningMoments" else "every direction"
                            for name in series)
        listed = ", ".join(f"R = {curve.R:g} ({_spanning_text(spanning)} per run)"
                           for curve, spanning in sorted(cut, key=lambda pair: pair[0].R))
        if kept_anyway:
            lines.append(f"lattice cutoff: kept (--keep-spanning) though avalanches spanned L = {L}: {listed} "
                         f"(spanning {what})")
        else:
            lines.append(f"lattice cutoff: left out {listed}: avalanches spanning {what} of L = {L}, so the "
                         f"lattice cut their distributions; the fit takes the disorders at which no run had "
                         f"one")
    if partial and not kept_anyway:
        lines.append(f"lattice cutoff: checked only by the avalanches spanning every direction at R = "
                     f"{', '.join(f'{c.R:g}' for c in partial)} (no AllSpanningMoments beside them): those "
                     f"spanning fewer directions are not seen")
    if unchecked:
        lines.append(f"lattice cutoff: not checked at R = {', '.join(f'{c.R:g}' for c in unchecked)} (no "
                     f"spanning moments of the same runs beside the distributions)")
    return lines


def sizes(options):
    """rfscale sizes: fits D(S, R) = S^-(tau + sigma beta delta) G(S^sigma (R - Rc))
    (Phys. Rev. B  59, 6106 (1999)), Rc given, to the sizes from --smin to --smax with
    a non-zero count at the disorders the lattice held whole (lattice_cutoff), refits
    it for every systematic part (systematics), prints the table and writes the image
    of the collapse."""
    every = reading.size_distributions(options.directories, options.rc)
    counts = reading.spanning_counts(options.directories, every)
    held, spanned, unchecked = lattice_cutoff(every, counts)
    held_counts = [count for curve, count in zip(every, counts) if any(curve is h for h in held)]
    checks = reading.size_distributions(options.check, options.rc) if options.check else []
    check_cut = []
    if checks and not options.keep_spanning:
        checks, check_cut, _ = lattice_cutoff(checks, reading.spanning_counts(options.check, checks))
    L = every[0].L
    if options.keep_spanning:
        curves = every
    elif len(held) < 3:
        raise RfplotError(f"cannot collapse the curves: fewer than three disorders at which the lattice of "
                          f"L = {L} held every avalanche ({len(held)}): avalanches spanned it at "
                          + ", ".join(f"R = {curve.R:g} ({_spanning_text(spanning)} per run)"
                                      for curve, spanning in sorted(spanned, key=lambda pair: pair[0].R))
                          + "; a larger lattice or disorders farther above Rc would settle it")
    else:
        curves = held
    collapse, figures, matplotlib = _import_numerics()
    directory = _output_directory(options)
    data, labels = _sizes_data(collapse, curves, options.smin, options.smax)
    relative = options.variable == "relative"

    def refit(columns, starts=None, rc=options.rc, relative=relative):
        if len(np.unique(columns[0])) < 3:
            raise ValueError("fewer than three disorders")
        return collapse.fit_sizes(*columns, rc=rc, relative=relative, starts=starts)

    central = _fit(refit, data)
    _check(central)
    near = [central.values]
    variants = []
    for factor in SIZE_CUTS:
        cut = factor * options.smin
        if cut < data[1].max():
            keep = data[1] >= cut
            variants.append(("smallest S", f"S >= {cut:g}",
                             lambda keep=keep: refit([column[keep] for column in data], near)))
    if len(labels) > 3:
        for label, select in _window_cuts(data[2]):
            keep = select(data[2])
            variants.append(("window", label, lambda keep=keep: refit([column[keep] for column in data], near)))
    if spanned and not options.keep_spanning:
        # The edge the lattice cutoff sets, one disorder looser: the nearest disorder
        # left out back in (the stricter side is the window's lower cut above).
        back, spanning = spanned[0]

        def with_back(back=back):
            try:
                columns, _ = _sizes_data(collapse, sorted(curves + [back], key=lambda c: c.R), options.smin,
                                         options.smax)
            except RfplotError as error:
                raise ValueError(str(error)) from None
            return refit(columns, near)
        variants.append(("window", f"R = {back.R:g} back in ({_spanning_text(spanning)} spanning per run)",
                         with_back))
    other = "difference" if relative else "relative"
    variants.append(("variable", VARIABLES[other], lambda: refit(data, near, relative=not relative)))
    if options.rc_error is not None:
        for rc in (options.rc - options.rc_error, options.rc + options.rc_error):
            # At a higher Rc only the disorders above it are distributions above Rc.
            above = data[2] > rc
            variants.append(("Rc error", f"Rc = {rc:g}",
                             lambda rc=rc, above=above: refit([column[above] for column in data], near, rc=rc)))
    unmeasured = {}
    common = {c.R for c in checks} & {c.R for c in curves}
    if options.check and not checks:
        unmeasured["lattice"] = f"avalanches spanned the check lattice at every one of its disorders"
    elif checks and len(common) < 3:
        unmeasured["lattice"] = (f"{len(common)} disorders of L = {checks[0].L} also measured at L = {curves[0].L}, "
                                 f"fewer than three")
    elif checks:
        variants.append(("lattice", f"L = {checks[0].L} against L = {curves[0].L}",
                         lambda: _lattice_change(collapse, refit, central, curves, checks, options, near)))
    names = ["Rc", "tau+sigma*beta*delta", "sigma"]
    fixed = [True, False, False]
    analysis = _analyse(central, variants, names, fixed, curves[0].D, unmeasured=unmeasured)

    say(f"FiniteSize, D = {curves[0].D}, L = {curves[0].L}: R = "
        f"{', '.join(labels).replace('R = ', '')}; S from {data[1].min():g} to {data[1].max():g} "
        f"({data[1].size} points); scaled {VARIABLES[options.variable]}")
    for line in _cutoff_lines(L, spanned, unchecked, options.keep_spanning, held, held_counts):
        say(line)
    if check_cut:
        say(f"lattice cutoff: left out of the check of L = {check_cut[0][0].L}: "
            + ", ".join(f"R = {curve.R:g} ({_spanning_text(spanning)} per run)"
                        for curve, spanning in sorted(check_cut, key=lambda pair: pair[0].R)))
    from . import systematics
    sigma, sigma_error = central.values[2], central.errors[2]
    inverse = systematics.derived(analysis, lambda values: 1.0 / values[2], sigma_error / sigma ** 2)
    for line in _table(names, analysis, fixed, extra=[("1/sigma", inverse)]):
        say(line)
    points = []
    for number in range(len(labels)):
        mine = data[0] == number
        points.append(collapse.sizes_form(data[1][mine], data[2][mine], data[3][mine], data[4][mine],
                                          *central.values, relative=relative))
    xlabel = r"$S^{\sigma}\,(R - R_c)/R$" if relative else r"$S^{\sigma}\,(R - R_c)$"
    with matplotlib.rc_context(figures.STYLE):
        title = "Collapse: " + figures.parameter_text(
            ["$R_c$", r"$\tau + \sigma\beta\delta$", r"$\sigma$"], central.values, analysis.total, fixed)
        figure = figures.collapse(points, labels, f"{title}\n(total errors; quality S = {central.quality:.2f})",
                                  xlabel, r"$S^{\tau+\sigma\beta\delta}\,D(S, R)$", options.dpi, log=True)
        _write_images([(os.path.join(directory, f"collapse_FiniteSize_D{curves[0].D}_L{curves[0].L}.png"),
                        figure)], options)


def _lattice_change(collapse, refit, central, curves, checks, options, near):
    """The lattice part: the fit of the larger lattice's distributions (--check) less
    the fit of the main lattice's at the same disorders, as a Fit whose values are the
    central ones moved by that difference."""
    if checks[0].L == curves[0].L:
        raise ValueError(f"the check distributions are of the same L = {curves[0].L}")
    common = sorted({c.R for c in checks} & {c.R for c in curves})
    if len(common) < 3:
        raise ValueError(f"fewer than three disorders of L = {checks[0].L} are also measured at L = {curves[0].L}")
    fits = []
    for group in (checks, curves):
        try:
            data, _ = _sizes_data(collapse, [c for c in group if c.R in common], options.smin, options.smax)
        except RfplotError as error:
            raise ValueError(str(error)) from None
        fits.append(refit(data, near))
    larger, main = fits
    return collapse.Fit(central.values + larger.values - main.values, larger.errors, larger.quality,
                        larger.compared, min(larger.share, main.share), larger.problems + main.problems)


def dynamics(options):
    """rfscale dynamics: the fits of rfim.scaling.dynamics on rfdynamics' averages."""
    for low, high in (("tmin", "tmax"), ("smin", "smax"), ("shape_tmin", "shape_tmax")):
        a, b = getattr(options, low), getattr(options, high)
        if a is not None and b is not None and not a < b:
            raise RfplotError(f"--{low.replace('_', '-')} {a:g} is not below --{high.replace('_', '-')} {b:g}",
                              status=2)
    sizes = reading.dynamics_averages(options.directories)
    _, figures, matplotlib = _import_numerics()
    from . import dynamics as fits
    directory = _output_directory(options)

    def fitted(run):
        return fits.fit_dynamics(run.averages, options.tmin, options.tmax, options.smin, options.smax,
                                 options.shape_tmin, options.shape_tmax)

    run = sizes[-1]
    try:
        fit = fitted(run)
    except ValueError as error:
        raise RfplotError(f"cannot fit the dynamics of L = {run.L}: {error}") from None
    # A smaller lattice: the change of every number from it is their finite-size error.
    smaller, smaller_failure = None, None
    if len(sizes) > 1:
        try:
            smaller = fitted(sizes[-2])
        except ValueError as error:
            smaller_failure = str(error)
    a = run.averages
    x, y = a["DurationHisto"][:2]
    avalanches = float(np.sum(y * np.diff(fits.log_bins(fits.STATISTICS_BINS_PER_OCTAVE, float(run.L) ** run.D))
                              [: y.size]) * float(run.L) ** run.D * run.runs)
    say(f"Avalanche dynamics, D = {run.D}, L = {run.L}, R = {run.R}: {run.runs} runs, "
        f"{avalanches:.0f} non-spanning avalanches")
    names = [("1/sigma nu z", "<S>(T)", "inverse_sigma_nu_z"), ("1/sigma nu z", "collapse V(t|T)", "collapse"),
             ("sigma nu z", "<T>(S)", "sigma_nu_z"), ("alpha+beta delta/nu z", "D(T)", "alpha"),
             ("tau+sigma beta delta", "D(S)", "tau")]
    head = ["exponent", "from", "value", "statistical", "systematic"]
    if len(sizes) > 1:
        head.append(f"shift from L = {sizes[-2].L}")
    head += ["total", "window", "chi2/dof"]
    cells = []
    for name, source, field in names:
        e = getattr(fit, field)
        row = [name, source, f"{e.value:.4f}", f"{e.statistical:.4f}", f"{e.systematic:.4f}"]
        total = e.total
        if smaller is not None:
            shift = getattr(smaller, field).value - e.value
            total = float(np.hypot(total, shift))
            row.append(f"{-shift:+.4f}")
        elif smaller_failure is not None:
            row.append("failed")
        cells.append(row + [f"{total:.4f}", f"{e.window[0]:.4g}-{e.window[1]:.4g}", f"{e.chi2:.2f}"])
    widths = [max(len(r[c]) for r in [head] + cells) for c in range(len(head))]
    for row in [head] + cells:
        say("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
    if smaller_failure is not None:
        say(f"L = {sizes[-2].L}: cannot fit the dynamics: {smaller_failure}; the totals lack a finite-size error")
    elif smaller is None:
        say("one lattice size: the totals have no finite-size error")
    r = fit.relation
    relation_error = r.error if smaller is None else float(np.hypot(r.error, smaller.relation.difference
                                                                     - r.difference))
    say(f"scaling relation (a - 1)/(t - 1) = {r.ratio:.4f} ± {r.ratio_error:.4f} against 1/sigma nu z = "
        f"{r.inverse_sigma_nu_z:.4f}: difference {r.difference:+.4f} ± {relation_error:.4f} "
        f"({abs(r.difference) / relation_error:.1f} standard errors)")
    shape = fit.shape
    asymmetry = shape.asymmetry
    asymmetry_error = asymmetry.total if smaller is None else float(
        np.hypot(asymmetry.total, smaller.shape.asymmetry.value - asymmetry.value))
    say(f"collapsed shape of {len(fit.shape_names)} durations, T = {fit.shape_durations[0]:.0f} to "
        f"{fit.shape_durations[-1]:.0f}: asymmetry {asymmetry.value:+.4f} ± {asymmetry_error:.4f} "
        f"(statistical {asymmetry.statistical:.4f}, systematic {asymmetry.systematic:.4f}"
        + ("" if smaller is None else f", shift from L = {sizes[-2].L} "
           f"{asymmetry.value - smaller.shape.asymmetry.value:+.4f}")
        + f"); distance from 6u(1 - u): chi2 per cell {shape.parabola_chi2:.2f}")
    say("u f(u) band: " + " ".join(f"{u:.3f}:{f:.4f}±{b:.4f}" for u, f, b in zip(shape.u, shape.f, shape.band)))
    tag = f"D{run.D}_L{run.L}_R{run.R}"
    title = f"D = {run.D}, L = {run.L}, R = {run.R}, {run.runs} runs"
    with matplotlib.rc_context(figures.STYLE):
        laws = figures.dynamics_laws([
            ("<S>(T)", *a["SizeGivenDuration"][:3], fit.inverse_sigma_nu_z, "duration T", "mean size <S>", 1),
            ("D(T)", *a["DurationHisto"][:3], fit.alpha, "duration T", "D(T) per spin", -1),
            ("D(S)", *a["SizeHisto"][:3], fit.tau, "size S", "D(S) per spin", -1),
            ("<T>(S)", *a["DurationGivenSize"][:3], fit.sigma_nu_z, "size S", "mean duration <T>", 1),
        ], title, options.dpi)
        collapse_title = (f"{title}: 1/σνz = {figures._number(fit.collapse.value, fit.collapse.total)} "
                          f"(collapse)")
        shapes = figures.shape_collapse(*fit.shapes, fit.collapse, shape, collapse_title, options.dpi)
        _write_images([(os.path.join(directory, f"dynamics_{tag}.png"), laws),
                       (os.path.join(directory, f"shapes_{tag}.png"), shapes)], options)


def _fit(function, *arguments, **keywords):
    try:
        return function(*arguments, **keywords)
    except ValueError as error:
        raise RfplotError(f"cannot collapse the curves: {error}") from None


def _run(argv):
    options = parse_arguments(argv)
    {"spanning": spanning, "sizes": sizes, "dynamics": dynamics}[options.command](options)


def main(argv):
    """Runs the command; returns the exit status."""
    return run_command("rfscale", lambda: _run(argv))
