"""The images rfplot draws from a group of data files, with matplotlib's Agg renderer.

Kinds of image and their size in inches (pixels at the default 100 dots per inch):
  loop         8 x 8    M(H) with its lower and upper parts, and dM/dH below it
  avalanches   8 x 6    avalanche size distribution per spanning class, log-log
  correlation  8 x 6    avalanche correlation function, log-log
  moments      12 x 4.5 size moments, per-class size moments, correlation moments
  range        12 x 8   one panel per point of an averaged series, against R
Averages get error bars (or a band along the loop) of one uncertainty of the mean.
"""

import math
import re

from matplotlib.figure import Figure
from matplotlib.ticker import MaxNLocator

SIZES = {
    "loop": (8, 8),
    "avalanches": (8, 6),
    "correlation": (8, 6),
    "moments": (12, 4.5),
    "range": (12, 8),
}

STYLE = {
    "font.family": "DejaVu Sans",
    "font.size": 11,
    "axes.titlesize": 11,
    "axes.labelsize": 11,
    "legend.fontsize": 9,
    "legend.frameon": False,
    "xtick.direction": "in",
    "ytick.direction": "in",
    "xtick.top": True,
    "ytick.right": True,
    "axes.grid": True,
    "grid.alpha": 0.3,
    "grid.linewidth": 0.5,
    "lines.linewidth": 1.3,
    "lines.markersize": 4,
    "errorbar.capsize": 2,
    "figure.facecolor": "white",
    "savefig.facecolor": "white",
    "svg.fonttype": "none",      # text stays text in SVG files
}

# Spanning class d: 0 non-spanning, d >= 1 avalanches spanning d directions.
_CLASS_COLOURS = ["tab:blue", "tab:orange", "tab:green", "tab:red", "tab:purple",
                  "tab:brown", "tab:pink", "tab:olive", "tab:cyan"]


def _class_colour(d):
    return _CLASS_COLOURS[d % len(_CLASS_COLOURS)]


def _class_label(d):
    if d == 0:
        return "non-spanning"
    return f"spanning {d} direction{'s' if d != 1 else ''}"


def _classes(group, pattern):
    """The series of the spanning classes d >= 1 in the group, as (d, name), by d."""
    found = []
    for name in group.series:
        match = re.fullmatch(pattern, name)
        if match:
            found.append((int(match.group(1)), name))
    return sorted(found)


def _points(data_file, log_x=False, log_y=False):
    """The finite points of a file (those a log axis can show), as x, y, sd lists; sd is
    None for a file without uncertainties (a run, or an average of one run)."""
    xs, ys, sds = [], [], []
    uncertain = data_file.sd is not None and data_file.has_uncertainties
    sd_column = data_file.sd if uncertain else [None] * len(data_file.x)
    for x, y, sd in zip(data_file.x, data_file.y, sd_column):
        if not (math.isfinite(x) and math.isfinite(y)):
            continue
        if (log_x and x <= 0) or (log_y and y <= 0):
            continue
        xs.append(x)
        ys.append(y)
        sds.append(sd if sd is not None and math.isfinite(sd) else 0.0)
    return xs, ys, (sds if uncertain else None)


def _mark_points(ax, data_file, label, colour, log_x=False, log_y=False, line=True):
    """Markers (with error bars for averages); a legend entry says when nothing is shown.

    Returns the number of points drawn.
    """
    xs, ys, sds = _points(data_file, log_x, log_y)
    if not xs:
        why = "no positive values" if (log_x or log_y) and data_file.x else "no points"
        ax.plot([], [], " ", label=f"{label} ({why})")
        return 0
    style = dict(color=colour, marker="o", markersize=3.5, label=label,
                 linestyle="-" if line else "none", linewidth=0.8)
    if sds is None:
        ax.plot(xs, ys, **style)
    else:
        ax.errorbar(xs, ys, yerr=sds, elinewidth=0.8, **style)
    return len(xs)


def _trace(ax, data_file, label, colour, width):
    """A line through the points, with a band of one uncertainty for averages."""
    xs, ys, sds = _points(data_file)
    if not xs:
        ax.plot([], [], " ", label=f"{label} (no points)")
        return 0
    if sds is not None:
        ax.fill_between(xs, [y - s for y, s in zip(ys, sds)], [y + s for y, s in zip(ys, sds)],
                        color=colour, alpha=0.2, linewidth=0)
    ax.plot(xs, ys, color=colour, linewidth=width, label=label)
    return len(xs)


def _finish(ax, drawn, log_x=False, log_y=False):
    """Log scales where there is something to show on them, a legend, or a note."""
    if drawn:
        if log_x:
            ax.set_xscale("log")
        if log_y:
            ax.set_yscale("log")
    else:
        ax.text(0.5, 0.5, "nothing to plot", transform=ax.transAxes,
                ha="center", va="center", color="0.4")
    if ax.get_legend_handles_labels()[0]:
        ax.legend(loc="best")


def _figure(kind, title, group, dpi):
    width, height = SIZES[kind]
    figure = Figure(figsize=(width, height), dpi=dpi, layout="constrained")
    figure.suptitle(f"{title}\n{group.details.title()}")
    return figure


def loop(group, dpi):
    """M(H) of the rising field: the recorded loop, its parts below the first and above
    the last spanning avalanche, and its slope dM/dH underneath."""
    figure = _figure("loop", "Magnetization loop M(H), field rising", group, dpi)
    slope = group.get("DMdH")
    if slope is not None:
        top, bottom = figure.subplots(2, 1, sharex=True, height_ratios=[3, 2])
    else:
        top, bottom = figure.subplots(1, 1), None
    drawn = 0
    for name, label, colour, width in (
            ("MofHReal", "M(H)", "black", 0.9),
            ("MofH", "M(H)", "tab:blue", 1.3),
            ("M_Lower", "below the first spanning avalanche", "tab:blue", 2.0),
            ("M_Upper", "above the last spanning avalanche", "tab:red", 2.0)):
        if group.get(name) is not None:
            drawn += _trace(top, group.get(name), label, colour, width)
    top.set_ylabel("magnetization per spin M")
    _finish(top, drawn)
    if bottom is not None:
        _finish(bottom, _trace(bottom, slope, "dM/dH", "tab:green", 1.0))
        bottom.set_ylabel("dM/dH")
        bottom.set_xlabel("external field H")
    else:
        top.set_xlabel("external field H")
    return figure


def avalanches(group, dpi):
    """The avalanche size distribution of every spanning class, log-log."""
    figure = _figure("avalanches", "Avalanche size distribution", group, dpi)
    ax = figure.subplots()
    classes = [(0, "FiniteSize" if group.get("FiniteSize") is not None else "Aval_histo")]
    classes += _classes(group, r"Infinite([0-9]+)DSize")
    drawn = 0
    for d, name in classes:
        if group.get(name) is not None:
            drawn += _mark_points(ax, group.get(name), _class_label(d), _class_colour(d),
                                  log_x=True, log_y=True)
    ax.set_xlabel("avalanche size s")
    ax.set_ylabel("D(s): avalanches per unit size per spin")
    _finish(ax, drawn, log_x=True, log_y=True)
    return figure


def correlation(group, dpi):
    """The avalanche correlation function of the non-spanning avalanches, log-log."""
    figure = _figure("correlation", "Avalanche correlation function", group, dpi)
    ax = figure.subplots()
    drawn = _mark_points(ax, group.get("Correl"), "non-spanning avalanches", "tab:blue",
                         log_x=True, log_y=True)
    ax.set_xlabel("distance r (lattice spacings)")
    ax.set_ylabel("G(r): pairs per lattice vector per spin")
    _finish(ax, drawn, log_x=True, log_y=True)
    return figure


def moments(group, dpi):
    """The moments of the size distribution and of the correlation distances."""
    figure = _figure("moments", "Moments of the avalanche sizes and correlation distances", group, dpi)
    panels = []
    if group.get("Aval_moments") is not None:
        panels.append(("Non-spanning avalanches", "order n", r"$\langle s^n \rangle$",
                       [("Aval_moments", r"$\langle s^n \rangle$", "tab:blue")]))
    per_class = [(name, f"{_class_label(0)}: " + r"$\sum s^k$ / flipped spins", _class_colour(0))
                 for name in ("FiniteMoments",) if group.get(name) is not None]
    per_class += [(name, f"{_class_label(d)}: " + r"$\sum s^k / N^k$", _class_colour(d))
                  for d, name in _classes(group, r"Infinite([0-9]+)DMoments")]
    if group.get("AllSpanningMoments") is not None:
        per_class.append(("AllSpanningMoments", r"all spanning: $\sum s^k / N^k$", "tab:gray"))
    if per_class:
        panels.append(("Size moments per spanning class", "power k", "moment", per_class))
    if group.get("CorrelMoments") is not None:
        panels.append(("Correlation distances", "power k", r"$\sum r^k$ / N",
                       [("CorrelMoments", r"$\sum r^k$ / N", "tab:purple")]))
    axes = figure.subplots(1, len(panels), squeeze=False)[0]
    for ax, (title, xlabel, ylabel, series) in zip(axes, panels):
        drawn = sum(_mark_points(ax, group.get(name), label, colour, log_y=True)
                    for name, label, colour in series)
        ax.set_title(title)
        ax.set_xlabel(xlabel)
        ax.set_ylabel(ylabel)
        ax.xaxis.set_major_locator(MaxNLocator(integer=True))
        _finish(ax, drawn, log_y=True)
    return figure


_RANGE_TITLES = {
    "Aval_moments": "Size moments of non-spanning avalanches",
    "FiniteMoments": "Size moments of non-spanning avalanches, per flipped spin",
    "AllSpanningMoments": "Size moments of all spanning avalanches",
    "CorrelMoments": "Moments of the correlation distances",
}


def _range_title(series):
    match = re.fullmatch(r"Infinite([0-9]+)DMoments", series)
    if match:
        return f"Size moments of avalanches {_class_label(int(match.group(1)))}"
    return _RANGE_TITLES.get(series, series)


def _range_panel_title(series, index):
    """What point `index` of an averaged series is."""
    if series == "Aval_moments":
        return rf"$\langle s^{{{index + 1}}} \rangle$"
    if series == "FiniteMoments":
        return rf"$\sum s^{{{index}}}$ / flipped spins"
    if series == "CorrelMoments":
        return rf"$\sum r^{{{index}}}$ / N"
    if series == "AllSpanningMoments" or re.fullmatch(r"Infinite[0-9]+DMoments", series):
        return rf"$\sum s^{{{index}}} / N^{{{index}}}$"
    return f"point {index}"


def _spans_decades(values, decades=2):
    """Whether values are all positive and spread over more than `decades` powers of ten,
    so that a log scale shows them better (high moments grow fast near the critical R)."""
    finite = [v for v in values if math.isfinite(v)]
    return bool(finite) and min(finite) > 0 and max(finite) > 10 ** decades * min(finite)


def against_parameter(group, series, dpi):
    """Every point of one averaged series against the swept parameter, one panel each."""
    parameter = group.parameter
    figure = _figure("range", f"{_range_title(series)} against {parameter}", group, dpi)
    files = group.get(series)
    columns = math.ceil(math.sqrt(len(files)))
    rows = math.ceil(len(files) / columns)
    axes = figure.subplots(rows, columns, squeeze=False).flatten()
    for ax, data_file in zip(axes, files):
        log_y = _spans_decades(data_file.y)
        drawn = _mark_points(ax, data_file, "mean over seeds", "tab:blue", log_y=log_y)
        ax.set_title(_range_panel_title(series, data_file.index))
        ax.set_xlabel("disorder R" if parameter == "R" else parameter)
        _finish(ax, drawn, log_y=log_y)
        legend = ax.get_legend()
        if legend is not None and drawn:
            legend.remove()
    for ax in axes[len(files):]:
        ax.set_visible(False)
    return figure


def images(group):
    """The images of a group: (kind, file stem, function drawing it from a dpi)."""
    details = group.details.text
    if group.details.kind == "range":
        return [("range", f"{series}_vs_{group.parameter}_{details}",
                 lambda dpi, series=series: against_parameter(group, series, dpi))
                for series in sorted(group.series)]
    plan = []
    if any(group.get(name) is not None for name in ("MofHReal", "MofH", "M_Lower", "M_Upper", "DMdH")):
        plan.append(("loop", f"loop_{details}", lambda dpi: loop(group, dpi)))
    if (group.get("Aval_histo") is not None or group.get("FiniteSize") is not None
            or _classes(group, r"Infinite([0-9]+)DSize")):
        plan.append(("avalanches", f"avalanches_{details}", lambda dpi: avalanches(group, dpi)))
    if group.get("Correl") is not None:
        plan.append(("correlation", f"correlation_{details}", lambda dpi: correlation(group, dpi)))
    if (any(group.get(name) is not None for name in ("Aval_moments", "FiniteMoments",
                                                      "AllSpanningMoments", "CorrelMoments"))
            or _classes(group, r"Infinite([0-9]+)DMoments")):
        plan.append(("moments", f"moments_{details}", lambda dpi: moments(group, dpi)))
    return plan
