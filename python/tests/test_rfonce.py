"""The upward sweep of Simulation(D, L, R, seed) is rfonce's run with the same
arguments: its M(H) on rfonce's grid and its size histograms, built from the
avalanche arrays, equal rfonce's files to every printed digit."""

import glob
import math
import os
import subprocess

import numpy as np
import pytest

import rfim

RFONCE = os.environ.get("RFONCE")
pytestmark = pytest.mark.skipif(not RFONCE, reason="needs the rfonce program (RFONCE)")

GRID_INTERVALS = 1000
BIN_FACTOR = 1.1


def run_rfonce(directory, D, L, R, seed):
    subprocess.run([RFONCE, "D", str(D), "L", str(L), "R", repr(R), "seed", str(seed)],
                   cwd=directory, check=True, capture_output=True)

    def read(name):
        (path,) = glob.glob(os.path.join(directory, "data", "average", name + "_*"))
        with open(path) as lines:
            return lines.read().splitlines()
    return read


def number_lines(points):
    """x/y lines as the data files write them: 14 significant digits, the
    first x with 6."""
    return [("%.6g" if i == 0 else "%.14g") % x + " " + "%.14g" % y
            for i, (x, y) in enumerate(points)]


def field_grid(D, R):
    """The grid of fields rfonce samples M(H) on."""
    if D == 2:
        h = 8.299999999999999 * math.exp(-2.89 / (R * R))
        low, high = 1.31 + 0.05 * R - h, 1.31 + 0.05 * R + h
    else:
        Rc, Hc, s, a = {3: (2.16, 1.435, 0.39, 1.81), 4: (4.1, 1.265, 0.46, 1.73),
                        5: (5.96, 1.175, 0.32, 1.57)}.get(D, (D + 1.0, 1.0, 0.0, 1.5))
        r = R - Rc
        w = max(0.5 if R == Rc else math.pow(abs(r), a), 0.5)
        c = Hc - s * r
        low, high = c - 2 * w, c + 2 * w
    return [low + (high - low) * i / GRID_INTERVALS for i in range(GRID_INTERVALS + 1)]


def loop_on_grid(avalanches, N, grid):
    """M per spin at every grid field the sweep reached: the plateau before the
    first avalanche at or beyond it (within 1e-14)."""
    before = np.concatenate(([-N], avalanches.M[:-1]))
    points, next_avalanche = [], 0
    for h in grid:
        while next_avalanche < len(avalanches) and avalanches.H[next_avalanche] < h - 1e-14:
            next_avalanche += 1
        if next_avalanche == len(avalanches):
            break
        points.append((h, float(before[next_avalanche]) / N))
    return points


def histograms(avalanches, N, D):
    """Per spanning class (0: none, d: d directions), the avalanche counts per
    bin of factor 1.1 over bin width and N, up to the last bin that has one."""
    log_factor = math.log(BIN_FACTOR)
    bins = int(math.log(N) / log_factor) + 1
    upper = [int(math.exp(log_factor * (k + 1)) - 1e-10) for k in range(bins)]
    width = [u - l for u, l in zip(upper, [0] + upper[:-1])]
    centre = [(l + u + 1) * 0.5 for u, l in zip(upper, [0] + upper[:-1])]
    counts = np.zeros((D + 1, bins), dtype=np.int64)
    classes = avalanches.spanning.sum(axis=1)
    for size, cls in zip(avalanches.size.tolist(), classes.tolist()):
        counts[cls, int(math.log(size) * (1 / log_factor))] += 1
    series = []
    nonempty = [k for k in range(bins) if width[k]]
    for cls in range(D + 1):
        used = [k for k in nonempty if counts[cls, k]]
        last = nonempty.index(used[-1]) if used else 0
        series.append([(centre[k], int(counts[cls, k]) / width[k] / N)
                       for k in nonempty[:last + 1]])
    return series


@pytest.mark.parametrize("D, L, R, seed", [
    (3, 25, 2.16, 1), (3, 12, 2.6, 5), (2, 50, 0.9, 3), (2, 40, 1.6, 8),
    (1, 3000, 1.3, 2), (4, 7, 4.1, 11), (5, 4, 5.0, 4),
])
def test_loop_and_histograms_equal_rfonce(tmp_path, D, L, R, seed):
    read = run_rfonce(tmp_path, D, L, R, seed)
    sim = rfim.Simulation(D, L, R, seed=seed)
    up = sim.sweep()
    assert sim.M == sim.N
    loop = loop_on_grid(up, sim.N, field_grid(D, R))
    assert number_lines(loop) == read("MofHReal")
    per_class = histograms(up, sim.N, D)
    assert number_lines(per_class[0]) == read("Aval_histo") == read("FiniteSize")
    for d in range(1, D + 1):
        assert number_lines(per_class[d]) == read("Infinite%dDSize" % d), d
