#!/usr/bin/python3
"""One figure of the spanning-avalanche collapses of several reproductions, one panel
per dimension, with the parameters each reproduction fitted.

    examples/collapse_panels.py OUTPUT.png WORKDIR...

Each WORKDIR is one of examples/reproduce.sh: its sweeps are read from WORKDIR/L<size>
and the fitted Rc, 1/nu and theta with their total errors, the sizes and disorders the
fit kept and its scaling variable from the table it kept in WORKDIR/fit_spanning.txt.
"""

import glob
import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "python"))

from rfim.errors import RfplotError  # noqa: E402
from rfim.plotting.cli import quiet_matplotlib, run_command, write_files  # noqa: E402
from rfim.scaling import collapse, reading  # noqa: E402


def fitted(workdir):
    """(values, total errors) of Rc, 1/nu, theta from the reproduction's spanning
    table, the sizes kept, the disorders (low, high) and whether it scaled (R - Rc) / R."""
    path = os.path.join(workdir, "fit_spanning.txt")
    try:
        with open(path) as stream:
            text = stream.read()
    except OSError as error:
        raise RfplotError(f"{path}: cannot read: {error.strerror or error}") from None
    first = re.match(r".*: L = ([0-9, ]+); R from (\S+) to (\S+) \(\d+ points\); scaled (.*)$", text.split("\n")[0])
    head = re.search(r"^parameter  .*$", text, re.M)
    if first is None or head is None:
        raise RfplotError(f"{path}: no table of a spanning fit")
    columns = re.split(r"  +", head.group(0))
    rows = {}
    for name in ("Rc", "1/nu", "theta"):
        row = re.search(rf"^{re.escape(name)}  .*$", text, re.M)
        if row is None:
            raise RfplotError(f"{path}: no table of a spanning fit")
        cells = re.split(r"  +", row.group(0))
        rows[name] = (float(cells[1]), float(cells[columns.index("total")]))
    sizes = {int(L) for L in first.group(1).split(", ")}
    return ([rows[name][0] for name in ("Rc", "1/nu", "theta")], [rows[name][1] for name in ("Rc", "1/nu", "theta")],
            sizes, (float(first.group(2)), float(first.group(3))), first.group(4) == "(R - Rc) / R")


def panel(workdir, figures):
    values, errors, sizes, (low, high), relative = fitted(workdir)
    directories = sorted(d for d in glob.glob(os.path.join(workdir, "L[0-9]*")) if os.path.isdir(d))
    series, curves = reading.spanning_sweeps(directories)
    points, labels = [], []
    for curve in curves:
        inside = (curve.x >= low) & (curve.x <= high)
        if curve.L not in sizes or not np.any(inside):
            continue
        runs = np.broadcast_to(curve.runs, curve.x.shape)[inside]
        sd = collapse.floor_uncertainties(curve.sd[inside], runs)
        points.append(collapse.spanning_form(np.full(inside.sum(), float(curve.L)), curve.x[inside],
                                             curve.y[inside], sd, *values, relative=relative))
        labels.append(f"L = {curve.L}")
    title = (f"D = {curves[0].D}\n" +
             figures.parameter_text(["$R_c$", r"$1/\nu$", r"$\theta$"], values, errors, [False] * 3))
    xlabel = r"$L^{1/\nu}\,(R - R_c)/R$" if relative else r"$L^{1/\nu}\,(R - R_c)$"
    return title, points, labels, xlabel, r"$L^{-\theta}\,N$"


def main(argv):
    if len(argv) < 2 or not argv[0].endswith(".png"):
        raise RfplotError("usage: collapse_panels.py OUTPUT.png WORKDIR...", status=2)
    matplotlib = quiet_matplotlib()
    from rfim.scaling import figures
    with matplotlib.rc_context(figures.STYLE):
        figure = figures.collapse_panels([panel(workdir, figures) for workdir in argv[1:]], 80)
        write_files([(argv[0], lambda stream: figure.savefig(stream, format="png", dpi=figure.dpi))])
    print(f"Writing image {argv[0]}")


if __name__ == "__main__":
    sys.exit(run_command("collapse_panels.py", lambda: main(sys.argv[1:])))
