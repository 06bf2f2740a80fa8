"""rfim: hysteresis and avalanches of the zero-temperature random-field Ising model.

The engines of the simulator (the sorted list, brute force and the bits engine)
with any history of the field, and their avalanches as numpy arrays:

    import rfim
    sim = rfim.Simulation(3, 50, 2.3, seed=1)
    up = sim.sweep()                          # the ascending branch, to the end
    down = sim.sweep(until=0.5, direction="down")
    up.H, up.size, up.M                       # one entry per avalanche

Same seed, same avalanches: the upward sweep of Simulation(D, L, R, seed) is the
sweep of rfonce with the same arguments.

The package also reads the data files the programs write (rfim.datafiles) and holds
the commands over them: rfim.plotting (rfplot) and rfim.scaling (rfscale). They
work without the compiled engines.
"""

import numpy as np

__all__ = ["Simulation", "Avalanches"]

try:
    from rfim._engines import Avalanches
    from rfim._engines import Simulation as _EngineSimulation
except ImportError as _error:
    # The package's pure-Python submodules work without the compiled engines;
    # only the engines' names need them.
    _missing = _error

    def __getattr__(name):
        if name in __all__:
            raise ImportError(f"rfim.{name} needs the compiled module rfim._engines "
                              f"(built with pybind11): {_missing}")
        raise AttributeError(f"module 'rfim' has no attribute {name!r}")
else:
    def _curve(self, start=None):
        """The magnetization per spin along the sweep as a staircase to plot:
        arrays (H, m), flat between avalanches and vertical at each of them, from
        the field the sweep started at (or start, for a sweep that started from
        H = -inf) to the field it ended at. Exact only when every avalanche was
        recorded (min_size=1)."""
        H = np.asarray(self.H, dtype=float)
        after = np.asarray(self.M, dtype=float) / self.N
        before = np.concatenate(([self.start_M / self.N], after[:-1]))
        first = self.start_H if np.isfinite(self.start_H) or start is None else start
        h = np.empty(2 * len(H) + 2)
        m = np.empty_like(h)
        h[0], m[0] = first, self.start_M / self.N
        h[1:-1:2], m[1:-1:2] = H, before
        h[2:-1:2], m[2:-1:2] = H, after
        h[-1], m[-1] = self.end_H, m[-2]
        return h, m

    Avalanches.curve = _curve

    class Simulation(_EngineSimulation):
        __doc__ = _EngineSimulation.__doc__

        def sweep_chunks(self, until=None, direction="up", min_size=1, profile=False,
                         chunk=1_000_000):
            """The avalanches of sweep(until, direction, min_size, profile) as an
            iterator of Avalanches of at most chunk avalanches each: a long sweep
            in bounded memory. The sweep advances as the iterator is consumed; H
            reaches until once it is exhausted."""
            if isinstance(chunk, bool) or not isinstance(chunk, int):
                raise TypeError(f"chunk must be an integer, not {type(chunk).__name__}")
            if chunk < 1:
                raise ValueError(f"chunk must be at least 1 (got {chunk})")
            while True:
                part = self._sweep(until, direction, min_size, profile, chunk)
                if len(part):
                    yield part
                if not part._more:
                    return

        def __repr__(self):
            return (f"rfim.Simulation(D={self.D}, L={self.L}, R={self.R!r}, seed={self.seed}, "
                    f"engine={self.engine!r})  # H={self.H!r}, M={self.M}")
