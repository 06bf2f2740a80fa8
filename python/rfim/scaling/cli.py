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
 70, 014418 (2004)) and, for spanning, the shift of every
parameter when the smallest size is left out."""

SPANNING = """\
Fits N(R, L) = L^theta F(L^(1/nu) (R - Rc)) to the mean number of spanning
avalanches per run (moment 0 of the RRange files rfsweep writes, or of rfmean's
averages at several disorders), at three or more lattice sizes L of one dimension
D, for Rc, 1/nu and theta; with --moment 1, P(R, L) = L^(-beta/nu) G(L^(1/nu) (R - Rc))
to their size per run over N (the jump of the magnetization), for Rc, 1/nu and
beta/nu. --rc and --nu-inverse fix Rc and 1/nu instead of fitting them. Prints the
table and writes two images: the measured sweeps and the collapse."""

SIZES = """\
Fits D(S, R) = S^-(tau + sigma beta delta) G(S^sigma (R - Rc)) to the integrated
size distributions of non-spanning avalanches (Average_FiniteSize files of rfmean)
of one L at three or more disorders above RC, for tau + sigma beta delta and sigma,
then again without the avalanches below ten times --smin. Prints the table and
writes the image of the collapse."""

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
    spanning.add_argument("--rmin", type=_number, default=-math.inf, metavar="R",
                          help="leave out the disorders below R")
    spanning.add_argument("--rmax", type=_number, default=math.inf, metavar="R",
                          help="leave out the disorders above R")
    sizes = commands.add_parser("sizes", parents=[common], description=SIZES,
                                help="tau + sigma beta delta and sigma from the size distributions of rfmean",
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    sizes.add_argument("--rc", type=_number, required=True, metavar="RC", help="the critical disorder")
    sizes.add_argument("--smin", type=_number, default=10.0, metavar="S",
                       help="leave out the avalanche sizes below S (default: 10)")
    sizes.add_argument("--smax", type=_number, default=math.inf, metavar="S",
                       help="leave out the avalanche sizes above S")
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


def _table(names, fit, fixed, shift=None, shift_label=""):
    """The parameter table as text lines, with a shift column when shift_label is given
    ("failed" in it when the second fit, shift, is None)."""
    head = ["parameter", "value", "statistical error"] + ([f"shift {shift_label}"] if shift_label else [])
    rows = []
    for i, name in enumerate(names):
        if fixed[i]:
            row = [name, f"{fit.values[i]:g}", "fixed"] + (["fixed"] if shift_label else [])
        else:
            row = [name, f"{fit.values[i]:.4f}", f"{fit.errors[i]:.4f}"]
            if shift is not None:
                row.append(f"{shift.values[i] - fit.values[i]:+.4f}")
            elif shift_label:
                row.append("failed")
        rows.append(row)
    widths = [max(len(r[c]) for r in [head] + rows) for c in range(len(head))]
    lines = ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()
             for row in [head] + rows]
    quality = f"quality S = {fit.quality:.3f} over {fit.compared} points"
    if shift is not None:
        quality += f"; {shift_label}: S = {shift.quality:.3f} over {shift.compared} points"
    return lines + [quality]


def spanning(options):
    """rfscale spanning: fits N(R, L) = L^theta F(L^(1/nu) (R - Rc)) (moment 0), or
    P(R, L) = L^(-beta/nu) G(L^(1/nu) (R - Rc)) (moment 1) (Phys. Rev. B
     59, 6106 (1999)) with and without the smallest L, prints the
    table and writes the images of the sweeps and of the collapse."""
    moment = options.moment
    if moment == 1 and options.theta is not None:
        raise RfplotError("--theta fixes the exponent of moment 0; moment 1 fits beta/nu", status=2)
    if options.theta is not None and options.rc is not None and options.nu_inverse is not None:
        raise RfplotError("--theta, --rc and --nu-inverse together leave nothing to fit", status=2)
    series, curves = reading.spanning_sweeps(options.directories, options.series, moment)
    kept = []
    for curve in curves:
        inside = (curve.x >= options.rmin) & (curve.x <= options.rmax)
        if np.any(inside):
            kept.append((curve, inside))
    if len(kept) < 3:
        raise RfplotError(f"fewer than three sizes have disorders from {options.rmin:g} to {options.rmax:g}")
    if options.rc is not None:
        low = min(curve.x[inside].min() for curve, inside in kept)
        high = max(curve.x[inside].max() for curve, inside in kept)
        if not low < options.rc < high:
            raise RfplotError(f"--rc {options.rc:g} lies outside the disorders measured, {low:g} to {high:g}",
                              status=2)
    collapse, figures, matplotlib = _import_numerics()
    directory = _output_directory(options)

    def arrays(selection):
        columns = [[], [], [], [], []]
        for number, (curve, inside) in enumerate(selection):
            # A point whose runs all gave the same value gets the uncertainty of one
            # spanning avalanche more in one run: 1 for the count, and at most 1 (the
            # whole lattice) for the size over N.
            runs = np.broadcast_to(curve.runs, curve.x.shape)[inside]
            sd = collapse.floor_uncertainties(curve.sd[inside], runs)
            for column, values in zip(columns, (np.full(inside.sum(), number), np.full(inside.sum(), curve.L),
                                                curve.x[inside], curve.y[inside], sd)):
                column.append(values)
        return [np.concatenate(column) for column in columns]

    fixed_values = dict(theta=options.theta, rc=options.rc, inv_nu=options.nu_inverse)
    data = arrays(kept)
    whole = _fit(collapse.fit_spanning, *data, **fixed_values)
    smallest = kept[0][0].L
    without = _fit(collapse.fit_spanning, *arrays(kept[1:]), **fixed_values)
    fixed = [options.rc is not None, options.nu_inverse is not None, options.theta is not None]
    if moment == 0:
        names, symbols = ["Rc", "1/nu", "theta"], ["$R_c$", r"$1/\nu$", r"$\theta$"]
        shown, shown_without = whole, without
    else:
        # The exponent of L is -beta/nu.
        names, symbols = ["Rc", "1/nu", "beta/nu"], ["$R_c$", r"$1/\nu$", r"$\beta/\nu$"]
        sign = np.array([1.0, 1.0, -1.0])
        shown = collapse.Fit(whole.values * sign, whole.errors, whole.quality, whole.compared)
        shown_without = collapse.Fit(without.values * sign, without.errors, without.quality, without.compared)
    R_all = data[2]
    say(f"{series}, moment {moment}, D = {curves[0].D}: L = {', '.join(str(c.L) for c, _ in kept)}; "
        f"R from {R_all.min():g} to {R_all.max():g} ({R_all.size} points)")
    for line in _table(names, shown, fixed, shown_without, f"without L = {smallest}"):
        say(line)

    tag = f"{series}_D{curves[0].D}" if moment == 0 else f"{series}_moment{moment}_D{curves[0].D}"
    points, labels = [], []
    for number, (curve, _) in enumerate(kept):
        mine = data[0] == number
        points.append(collapse.spanning_form(data[1][mine], data[2][mine], data[3][mine], data[4][mine],
                                             *whole.values))
        labels.append(f"L = {curve.L}")
    ylabel = r"$L^{-\theta}\,N$" if moment == 0 else r"$L^{\beta/\nu}\,P$"
    with matplotlib.rc_context(figures.STYLE):
        title = "Collapse: " + figures.parameter_text(symbols, shown.values, shown.errors, fixed)
        images = [
            (os.path.join(directory, f"sweeps_{tag}.png"),
             figures.sweeps([c for c, _ in kept], series, options.dpi, moment)),
            (os.path.join(directory, f"collapse_{tag}.png"),
             figures.collapse(points, labels, f"{title}\n(quality S = {whole.quality:.2f})",
                              r"$L^{1/\nu}\,(R - R_c)$", ylabel, options.dpi)),
        ]
        _write_images(images, options)


def sizes(options):
    """rfscale sizes: fits D(S, R) = S^-(tau + sigma beta delta) G(S^sigma (R - Rc))
    (Phys. Rev. B  59, 6106 (1999)), Rc given, to the
    sizes from --smin to --smax with a non-zero count, prints the table and writes
    the image of the collapse."""
    curves = reading.size_distributions(options.directories, options.rc)
    collapse, figures, matplotlib = _import_numerics()
    directory = _output_directory(options)
    columns = [[], [], [], [], []]
    labels = []
    for curve in curves:
        inside = (curve.x >= options.smin) & (curve.x <= options.smax) & (curve.y > 0)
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
        raise RfplotError(f"fewer than three disorders have avalanches of sizes from {options.smin:g} "
                          f"to {options.smax:g}")
    data = [np.concatenate(column) for column in columns]
    result = _fit(collapse.fit_sizes, *data, rc=options.rc)
    # Corrections to scaling are largest for the smallest avalanches: the fit again
    # from ten times --smin.
    cut = 10 * options.smin
    larger = data[1] >= cut
    try:
        if len(np.unique(data[0][larger])) < 3:
            raise ValueError(f"fewer than three disorders have avalanches of sizes from {cut:g}")
        without = collapse.fit_sizes(*(column[larger] for column in data), rc=options.rc)
        failure = None
    except ValueError as error:
        without, failure = None, str(error)
    names = ["Rc", "tau+sigma*beta*delta", "sigma"]
    fixed = [True, False, False]
    say(f"FiniteSize, D = {curves[0].D}, L = {curves[0].L}: R = "
        f"{', '.join(labels).replace('R = ', '')}; S from {data[1].min():g} to {data[1].max():g} "
        f"({data[1].size} points)")
    for line in _table(names, result, fixed, without, f"without S < {cut:g}"):
        say(line)
    if failure is not None:
        say(f"without S < {cut:g}: cannot collapse the curves: {failure}")
    points = []
    for number in range(len(labels)):
        mine = data[0] == number
        points.append(collapse.sizes_form(data[1][mine], data[2][mine], data[3][mine], data[4][mine],
                                          *result.values))
    with matplotlib.rc_context(figures.STYLE):
        title = "Collapse: " + figures.parameter_text(
            ["$R_c$", r"$\tau + \sigma\beta\delta$", r"$\sigma$"], result.values, result.errors, fixed)
        figure = figures.collapse(points, labels, f"{title}\n(quality S = {result.quality:.2f})",
                                  r"$S^{\sigma}\,(R - R_c)$", r"$S^{\tau+\sigma\beta\delta}\,D(S, R)$",
                                  options.dpi, log=True)
        _write_images([(os.path.join(directory, f"collapse_FiniteSize_D{curves[0].D}_L{curves[0].L}.png"),
                        figure)], options)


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
