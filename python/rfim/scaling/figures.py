"""The images rfscale draws, with matplotlib's Agg renderer and rfplot's style.

  sweeps    8 x 6   the measured N(R) (or P(R), moment 1) of every L, with error bars
  collapse  8 x 6   the scaled points of every curve, the fitted parameters in the title
  collapse_panels   one such collapse per panel, 5 x 5 each, side by side
Each function returns a matplotlib Figure; writing it is the caller's business.
"""

import numpy as np
from matplotlib.figure import Figure

from ..plotting.figures import STYLE  # noqa: F401  (the caller applies it)

SIZE = (8, 6)


def _colours(count):
    import matplotlib
    return matplotlib.colormaps["viridis"](np.linspace(0.0, 0.9, max(count, 1)))


def _figure(title, dpi):
    figure = Figure(figsize=SIZE, dpi=dpi, layout="constrained")
    ax = figure.add_subplot()
    ax.set_title(title)
    return figure, ax


def _number(value, error):
    """value ± error with the digits the error allows."""
    if not np.isfinite(error) or error <= 0:
        return f"{value:.4g}"
    digits = max(0, min(6, 1 - int(np.floor(np.log10(error)))))
    return f"{value:.{digits}f} ± {error:.{digits}f}"


def parameter_text(names, values, errors, fixed):
    """"Rc = 2.16 ± 0.02, 1/ν = 0.71 ± 0.05, θ = 0 (fixed)" for a title."""
    parts = []
    for name, value, error, is_fixed in zip(names, values, errors, fixed):
        parts.append(f"{name} = {value:g} (fixed)" if is_fixed else f"{name} = {_number(value, error)}")
    return ", ".join(parts)


def sweeps(curves, series, dpi, moment=0):
    """N(R) (moment 0) or P(R) (moment 1) with error bars for every L, as read from the files."""
    figure, ax = _figure(f"{series}, moment {moment}, against R (D = {curves[0].D})", dpi)
    for curve, colour in zip(curves, _colours(len(curves))):
        ax.errorbar(curve.x, curve.y, yerr=curve.sd, color=colour, marker="o", label=f"L = {curve.L}")
    ax.set_xlabel("disorder R")
    ax.set_ylabel("spanning avalanches per run N" if moment == 0
                  else "size of the spanning avalanches per run over the lattice P")
    ax.legend()
    return figure


def collapse(points, labels, title, xlabel, ylabel, dpi, log=False):
    """The scaled points (x, y, dy) of every curve, one colour each, on one axis."""
    figure, ax = _figure(title, dpi)
    for (x, y, dy), label, colour in zip(points, labels, _colours(len(points))):
        order = np.argsort(x)
        if log:
            shown = (x[order] > 0) & (y[order] > 0)
            order = order[shown]
        ax.errorbar(x[order], y[order], yerr=dy[order], color=colour, marker="o",
                    markersize=3, linewidth=0.8, label=label)
    if log:
        ax.set_xscale("log")
        ax.set_yscale("log")
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.legend()
    return figure


def collapse_panels(panels, dpi):
    """One collapse per panel, side by side on one row: panels is a list of (title,
    points, labels, xlabel, ylabel) as for collapse()."""
    figure = Figure(figsize=(5 * len(panels), 5), dpi=dpi, layout="constrained")
    axes = figure.subplots(1, len(panels), squeeze=False)[0]
    for ax, (title, points, labels, xlabel, ylabel) in zip(axes, panels):
        for (x, y, dy), label, colour in zip(points, labels, _colours(len(points))):
            order = np.argsort(x)
            ax.errorbar(x[order], y[order], yerr=dy[order], color=colour, marker="o",
                        markersize=2.5, linewidth=0.7, label=label)
        ax.set_title(title, fontsize="small")
        ax.set_xlabel(xlabel)
        ax.set_ylabel(ylabel)
        ax.legend(fontsize="small")
    return figure
