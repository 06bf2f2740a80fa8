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


def dynamics_laws(panels, title, dpi):
    """The measured laws with their fitted power laws, one panel each, log-log: panels
    is a list of (title, x, y, dy, estimate, xlabel, ylabel), the estimate with the
    fitted window and its intercept."""
    figure = Figure(figsize=(5 * len(panels), 4.5), dpi=dpi, layout="constrained")
    figure.suptitle(title)
    axes = figure.subplots(1, len(panels), squeeze=False)[0]
    for ax, (name, x, y, dy, estimate, xlabel, ylabel, sign) in zip(axes, panels):
        shown = (x > 0) & (y > 0)
        ax.errorbar(x[shown], y[shown], yerr=dy[shown], marker="o", markersize=2.5, linewidth=0.7,
                    color="tab:blue", label="measured")
        low, high = estimate.window
        line = np.geomspace(low, high, 50)
        ax.plot(line, np.exp(estimate.details["intercept"]) * line ** (sign * estimate.value), color="tab:red",
                label=f"slope {sign * estimate.value:.3f} ± {estimate.total:.3f}")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(name, fontsize="small")
        ax.set_xlabel(xlabel)
        ax.set_ylabel(ylabel)
        ax.legend(fontsize="small")
    return figure


def shape_collapse(T, V, dV, exponent, shape, title, dpi):
    """Left: the scaled shapes V(t | T) T^(1 - x) / area against t/T, one colour per
    duration, with the master curve, its error band and the parabola 6 u (1 - u);
    right: the master curve minus the parabola, with its band."""
    figure = Figure(figsize=(11, 4.8), dpi=dpi, layout="constrained")
    figure.suptitle(title)
    left, right = figure.subplots(1, 2)
    scale = T[:, None] ** (1.0 - exponent.value)
    area = (V * scale).mean(axis=1, keepdims=True)
    for row, error, duration, colour in zip(V * scale / area, dV * scale / area, T, _colours(T.size)):
        left.errorbar(shape.u, row, yerr=error, color=colour, marker="o", markersize=2.5, linewidth=0.7,
                      label=f"T = {duration:.0f}")
    left.fill_between(shape.u, shape.f - shape.band, shape.f + shape.band, color="0.6", alpha=0.5,
                      label="collapsed shape")
    left.plot(shape.u, shape.f, color="black", linewidth=1.2)
    u = np.linspace(0.0, 1.0, 201)
    left.plot(u, 6 * u * (1 - u), color="tab:red", linestyle="--", label="6u(1 - u)")
    left.set_xlabel("t / T")
    left.set_ylabel(r"$V(t\,|\,T)\,T^{1 - 1/\sigma\nu z}$, unit area")
    left.legend(fontsize="x-small", ncol=2)
    from .dynamics import parabola_cells
    difference = shape.f - parabola_cells(shape.f.size)
    right.fill_between(shape.u, difference - shape.band, difference + shape.band, color="0.6", alpha=0.5)
    right.plot(shape.u, difference, color="black", marker="o", markersize=3)
    right.axhline(0.0, color="tab:red", linestyle="--")
    right.set_xlabel("t / T")
    right.set_ylabel("collapsed shape minus 6u(1 - u)")
    right.set_title(f"asymmetry {_number(shape.asymmetry.value, shape.asymmetry.total)}", fontsize="small")
    return figure
