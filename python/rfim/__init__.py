"""rfim: hysteresis and avalanches of the zero-temperature random-field Ising model.

The engines of the simulator (the sorted list, brute force and the bits engine)
with any history of the field, and their avalanches as numpy arrays:

    import rfim
    sim = rfim.Simulation(3, 50, 2.3, seed=1)
    up = sim.sweep(profile=True)              # the ascending branch, to the end
    down = sim.sweep(until=0.5, direction="down")
    up.H, up.size, up.M                       # one entry per avalanche (int64 counts)
    up[up.size > 10], up.pulses()[0]          # a record array, and each avalanche's pulse
    rfim.histogram(up)                        # the size distribution as rfonce writes it
    rfim.moments(up)                          # and the moments of the sizes
    runs = rfim.ensemble(3, 50, 2.3, seeds=range(1, 11))   # on every core
    rfim.histogram(runs)                      # rfmean's average over those seeds

Same seed, same avalanches: the upward sweep of Simulation(D, L, R, seed) is the
sweep of rfonce with the same arguments.

The package also reads the data files the programs write (rfim.datafiles) and holds
the commands over them: rfim.plotting (rfplot) and rfim.scaling (rfscale). They, and
Avalanches, rfim.load and the analysis functions, work without the compiled engines.
"""

import glob as _glob
import os as _os
import sys as _sys

from rfim._constants import __version__


def _interpreter_note():
    """Which interpreter the compiled engines were built for, beside this one."""
    here = f"this is {_sys.executable} (Python {_sys.version.split()[0]})"
    try:
        from rfim._engines import BUILT_FOR
    except ImportError:
        built = sorted(_os.path.basename(p) for p in
                       _glob.glob(_os.path.join(_os.path.dirname(__file__), "_engines.*")))
        if not built:
            return here
        return f"{here}; the engines here are {', '.join(built)}"
    return f"{here}; the engines were built for {BUILT_FOR}"


try:
    import numpy as _numpy  # noqa: F401
except ImportError as _error:
    raise ImportError(f"rfim needs numpy, which this interpreter cannot import ({_error}): "
                      f"{_interpreter_note()}. Run the interpreter the package was built for "
                      "(Debian's /usr/bin/python3 has python3-numpy), or build it for this one "
                      "(pip install . in the source tree)") from None

from rfim.analysis import (Histogram, Moments, Shape, SizeBins, average_shape, histogram, moments,
                           size_bins)
from rfim.avalanches import Avalanches, Pulses, concatenate, load

__all__ = ["Simulation", "ensemble", "Avalanches", "Pulses", "concatenate", "load", "histogram",
           "moments", "average_shape", "size_bins", "Histogram", "Moments", "Shape", "SizeBins",
           "__version__"]

_ENGINE_NAMES = ("Simulation", "ensemble", "BRUTE_FORCE_MAX_SITES")

try:
    from rfim.simulation import BRUTE_FORCE_MAX_SITES, Simulation, ensemble
except ImportError as _error:
    # The package's pure-Python modules work without the compiled engines; only the
    # engines' names need them.
    _missing = _error

    def __getattr__(name):
        if name in _ENGINE_NAMES:
            raise ImportError(f"rfim.{name} needs the compiled module rfim._engines "
                              f"(built with pybind11): {_missing}; {_interpreter_note()}")
        raise AttributeError(f"module 'rfim' has no attribute {name!r}")
