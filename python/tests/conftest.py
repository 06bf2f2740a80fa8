"""Shared helpers of the package's tests."""

import numpy as np


def magnetization_at(avalanches, start_M, fields, N):
    """M per spin after every avalanche of a sweep that has started by each field:
    for an upward sweep the avalanches at H <= h, downward at H >= h."""
    H = np.asarray(avalanches.H)
    M = np.concatenate(([start_M], np.asarray(avalanches.M, dtype=np.int64)))
    fields = np.asarray(fields, dtype=float)
    if avalanches.direction > 0:
        done = np.searchsorted(H, fields, side="right")
    else:
        done = np.searchsorted(-H, -fields, side="right")
    return M[done] / N
