#!/usr/bin/python3
"""One figure of the spanning-avalanche collapses of several reproductions, one panel
per dimension, with the parameters each reproduction fitted.

    examples/collapse_panels.py OUTPUT.png WORKDIR...

Each WORKDIR is one of examples/reproduce.sh: its sweeps are read from WORKDIR/L<size>
and the fitted Rc, 1/nu and theta from the table it kept in WORKDIR/fit_spanning.txt.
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
    """(values, errors) of Rc, 1/nu, theta from the reproduction's spanning table."""
    path = os.path.join(workdir, "fit_spanning.txt")
    try:
        with open(path) as stream:
            text = stream.read()
    except OSError as error:
        raise RfplotError(f"{path}: cannot read: {error.strerror or error}") from None
    rows = dict((name, (float(value), float(error))) for name, value, error in
                re.findall(r"^(Rc|1/nu|theta) +(\S+) +(\S+)", text, re.M))
    if set(rows) != {"Rc", "1/nu", "theta"}:
        raise RfplotError(f"{path}: no table of a spanning fit")
    return [rows[name][0] for name in ("Rc", "1/nu", "theta")], [rows[name][1] for name in ("Rc", "1/nu", "theta")]


def panel(workdir, figures):
    values, errors = fitted(workdir)
    directories = sorted(d for d in glob.glob(os.path.join(workdir, "L[0-9]*")) if os.path.isdir(d))
    series, curves = reading.spanning_sweeps(directories)
    points, labels = [], []
    for curve in curves:
        sd = collapse.floor_uncertainties(curve.sd, np.broadcast_to(curve.runs, curve.x.shape))
        points.append(collapse.spanning_form(np.full(curve.x.size, float(curve.L)), curve.x, curve.y, sd, *values))
        labels.append(f"L = {curve.L}")
    title = (f"D = {curves[0].D}\n" +
             figures.parameter_text(["$R_c$", r"$1/\nu$", r"$\theta$"], values, errors, [False] * 3))
    return title, points, labels, r"$L^{1/\nu}\,(R - R_c)$", r"$L^{-\theta}\,N$"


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
