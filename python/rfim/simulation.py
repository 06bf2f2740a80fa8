"""Simulation, one run of an engine with any history of the field, and ensemble, the
sweeps of many seeds over every core. Needs the compiled module rfim._engines."""

import concurrent.futures
import os
import sys
import threading
import time
import warnings

from rfim import _engines
from rfim._constants import __version__
from rfim.avalanches import Avalanches

__all__ = ["Simulation", "ensemble", "BRUTE_FORCE_MAX_SITES"]

BRUTE_FORCE_MAX_SITES = _engines.BRUTE_FORCE_MAX_SITES


class Simulation:
    """One run of an avalanche engine, every spin down at the start.

    Simulation(D, L, R, seed=1, engine="auto") builds the lattice of side L in D
    dimensions with Gaussian random fields of width R drawn from seed. engine is
    "sorted" (the sorted list: fast, both directions), "brute" (brute force: a scan of
    the lattice per avalanche, the reference; at most BRUTE_FORCE_MAX_SITES sites),
    "bits" (one bit a spin, no stored fields: the largest lattices, upward sweeps only)
    or "auto": the sorted list while its memory stays below 256 MB, the bits engine
    beyond, as the batch programs choose; engine_reason says why, and a UserWarning
    says so when the choice loses the downward sweep.

    The upward sweep of Simulation(D, L, R, seed) is rfonce's with the same arguments.
    A Simulation pickles (pickle, copy.deepcopy, multiprocessing): the copy is made by
    running the same history again on a new engine, so it continues with exactly the
    avalanches the original would have had, and loading takes about as long as that
    history took to run.
    """

    __slots__ = ("_sim",)

    def __init__(self, D: int, L: int, R: float, seed: int = 1, engine: str = "auto"):
        self._sim = _engines.Simulation(D, L, R, seed, engine)
        if self._sim.automatic and self._sim.engine == "bits":
            warnings.warn(self._sim.reason, UserWarning, stacklevel=2)

    @classmethod
    def _unannounced(cls, D, L, R, seed, engine):
        """The Simulation without the warning of the engine choice."""
        simulation = cls.__new__(cls)
        simulation._sim = _engines.Simulation(D, L, R, seed, engine)
        return simulation

    D = property(lambda self: self._sim.D, doc="Dimension of the lattice (int).")
    L = property(lambda self: self._sim.L, doc="Side of the lattice (int).")
    R = property(lambda self: self._sim.R, doc="Disorder: the width of the random fields (float).")
    seed = property(lambda self: self._sim.seed, doc="Seed of the random fields (int).")
    N = property(lambda self: self._sim.N, doc="Number of spins, L**D (int).")
    engine = property(lambda self: self._sim.engine,
                      doc='The engine running: "sorted", "brute" or "bits".')
    engine_reason = property(lambda self: self._sim.reason,
                             doc="Why this engine runs: asked for, or what engine='auto' weighed.")
    H = property(lambda self: self._sim.H,
                 doc="The field the history has reached (float; -inf before the first "
                     "avalanche of the sorted and brute engines).")
    M = property(lambda self: self._sim.M,
                 doc="The magnetization: the sum of all spins, -N..N (int).")

    def sweep(self, until: "float | None" = None, direction: str = "up", min_size: int = 1,
              profile: bool = False, extent: bool = False,
              progress: "Callable[[int, int], object] | bool | None" = None) -> Avalanches:
        """Runs avalanches in order in the direction "up" or "down" until the next one
        would start beyond until (or until no spin is left to flip), leaves H at until
        (or at the last avalanche's field when until is None), and returns the
        avalanches of at least min_size spins as Avalanches.

        profile=True records the spins flipped in each time step of every avalanche
        (Avalanches.profile, pulses()); extent=True the rows each covers along every
        axis (Avalanches.extent). Neither costs anything when not asked for.
        progress: a callable progress(done, total) called about every 0.1 s and at the
        end with the spins flipped so far and the spins there are to flip, or True for
        a bar on the error stream (tqdm's where python3-tqdm is installed, else a line
        of text), drawn only on a terminal or in a notebook: a log file gets nothing.
        Ctrl-C stops the sweep at an avalanche boundary with
        KeyboardInterrupt; the simulation goes on from there."""
        return self._sweep(until, direction, min_size, profile, extent, 0, progress)[0]

    def sweep_chunks(self, until: "float | None" = None, direction: str = "up",
                     min_size: int = 1, profile: bool = False, extent: bool = False,
                     chunk: int = 1_000_000,
                     progress: "Callable[[int, int], object] | bool | None" = None
                     ) -> "Iterator[Avalanches]":
        """The avalanches of sweep(until, direction, min_size, profile, extent) as an
        iterator of Avalanches of at most chunk avalanches each: a long sweep in bounded
        memory. The sweep advances as the iterator is consumed; H reaches until once it
        is exhausted. rfim.concatenate joins the chunks into the sweep's Avalanches."""
        if isinstance(chunk, bool) or not isinstance(chunk, int):
            raise TypeError(f"chunk must be an integer, not {type(chunk).__name__}")
        if chunk < 1:
            raise ValueError(f"chunk must be at least 1 (got {chunk})")
        return self._chunks(until, direction, min_size, profile, extent, chunk, progress)

    def _chunks(self, until, direction, min_size, profile, extent, chunk, progress):
        while True:
            part, more = self._sweep(until, direction, min_size, profile, extent, chunk, progress)
            if len(part):
                yield part
            if not more:
                return

    def _sweep(self, until, direction, min_size, profile, extent, chunk, progress):
        report = _SweepProgress(self, direction, progress)
        try:
            result = self._sim.sweep(until, direction, min_size, profile, extent, chunk,
                                     report.callback)
            if report.callback is not None:  # the last word: where the sweep ended
                report.callback(abs(result["end_M"] - result["start_M"]) // 2)
        finally:
            report.close()
        info = {name: result.pop(name) for name in
                ("N", "direction", "start_H", "start_M", "end_H", "end_M", "run")}
        more = result.pop("more")
        info.update(D=self.D, L=self.L, R=self.R, seed=self.seed, engine=self.engine,
                    version=__version__,
                    flipped=abs(info["end_M"] - info["start_M"]) // 2)
        profile_array = result.pop("profile", None)
        profile_start = result.pop("profile_start", None)
        return Avalanches(result, info, profile_array, profile_start), more

    def _sweep_bare(self):
        """The sweep to the end in C++ with no recording at all (benchmarks)."""
        self._sim.sweep_bare()

    def spins(self) -> "numpy.ndarray":
        """A copy of the spins (+1 up, -1 down) as int8, shape (L,)*D."""
        return self._sim.spins()

    def fields(self) -> "numpy.ndarray":
        """A copy of the random fields as float64, shape (L,)*D (not for the bits engine,
        which stores none)."""
        return self._sim.fields()

    def __getstate__(self):
        return {"engines": self._sim.state(), "version": __version__}

    def __setstate__(self, state):
        self._sim = _engines.Simulation.restore(state["engines"])

    def __repr__(self):
        return (f"rfim.Simulation(D={self.D}, L={self.L}, R={self.R!r}, seed={self.seed}, "
                f"engine={self.engine!r})  # H={self.H!r}, M={self.M}")


class _SweepProgress:
    """The progress argument of a sweep as the engine's callback (spins flipped so far)."""

    def __init__(self, simulation, direction, progress):
        self.callback, self.bar = None, None
        if progress is None or progress is False:
            return
        # Spins there are to flip in that direction: an upper bound for a sweep to a field.
        total = (simulation.N - simulation.M) // 2 if direction == "up" else (
            (simulation.N + simulation.M) // 2)
        if progress is True:
            self.bar = _bar(total, "spin", f"sweep {direction}")
            if self.bar is None:
                return
            self.done = 0

            def advance(done):
                self.bar.update(done - self.done)
                self.done = done
            self.callback = advance
        elif callable(progress):
            self.callback = lambda done: progress(done, total)
        else:
            raise TypeError("progress must be callable, True, False or None, not "
                            f"{type(progress).__name__}")

    def close(self):
        if self.bar is not None:
            self.bar.close()


def _on_a_terminal():
    """Whether a progress bar has someone to show it to: the error stream is a terminal,
    or this runs in a Jupyter kernel (which shows it under the cell)."""
    stream = sys.stderr
    if stream is None:
        return False
    if type(stream).__module__.startswith("ipykernel"):
        return True
    try:
        return stream.isatty()
    except (AttributeError, ValueError):  # no such method, or closed
        return False


def _bar(total, unit, description):
    """A progress bar of total units on the error stream: tqdm's where python3-tqdm is
    installed, else one line of text rewritten in place; None, and nothing written,
    where the error stream is no terminal (a log file, a pipe, a batch job)."""
    if not _on_a_terminal():
        return None
    try:
        if type(sys.stderr).__module__.startswith("ipykernel"):
            from tqdm.auto import tqdm
        else:
            from tqdm import tqdm
    except ImportError:
        return _TextBar(total, unit, description)
    return tqdm(total=total, unit=unit, unit_scale=total >= 10_000, leave=False,
                desc=description, file=sys.stderr)


class _TextBar:
    """The progress bar without tqdm: "description: done/total unit (p%)" on one line of
    the error stream, rewritten at most ten times a second and cleared at the end."""

    def __init__(self, total, unit, description):
        self.total, self.unit, self.description = total, unit, description
        self.done, self.shown, self.width = 0, 0.0, 0

    def update(self, amount):
        self.done += amount
        now = time.monotonic()
        if now - self.shown >= 0.1 or self.done >= self.total:
            self.shown = now
            share = f" ({100.0 * self.done / self.total:.0f}%)" if self.total else ""
            text = f"{self.description}: {self.done}/{self.total} {self.unit}s{share}"
            sys.stderr.write("\r" + text.ljust(self.width))
            sys.stderr.flush()
            self.width = len(text)

    def close(self):
        if self.width:
            sys.stderr.write("\r" + " " * self.width + "\r")
            sys.stderr.flush()


class _Stopped(Exception):
    """Raised in a worker's sweep once the ensemble stops (an error or Ctrl-C)."""


def _sweep_seed(D, L, R, seed, engine, sweep_args, stop):
    def check(done, total):
        if stop.is_set():
            raise _Stopped

    # The engine choice is said once, by ensemble: warnings' filters are the whole
    # process's, so a thread must not change them.
    simulation = Simulation._unannounced(D, L, R, seed, engine)
    return simulation.sweep(progress=check, **sweep_args)


def ensemble(D: int, L: int, R: float, seeds: "Iterable[int]", workers: "int | None" = None,
             engine: str = "auto",
             progress: "Callable[[int, int], object] | bool | None" = None,
             **sweep_args) -> "list[Avalanches]":
    """The sweeps of Simulation(D, L, R, seed, engine).sweep(**sweep_args) for every seed
    in seeds, run on workers threads at once (the engines release the GIL; by default
    one per core this process may use), as a list of Avalanches in the order of seeds:
    the same, to the bit, whatever the number of workers. Each worker holds one
    lattice at a time. rfim.histogram(result) is rfmean's average over the same seeds
    (seeds = range(seed, seed + runs)).

    progress: a callable progress(done, total) called with the sweeps done so far, or
    True for a bar on the error stream, as for Simulation.sweep (only on a terminal or
    in a notebook). An error in one sweep, or Ctrl-C, stops the
    others within a fraction of a second and is raised."""
    seeds = list(seeds)
    for seed in seeds:
        if isinstance(seed, bool) or not isinstance(seed, int):
            raise TypeError(f"seeds must be integers, not {type(seed).__name__}")
    if "progress" in sweep_args:
        raise TypeError("ensemble's progress counts sweeps; a sweep's own progress is not "
                        "passed on")
    if workers is None:
        workers = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    if isinstance(workers, bool) or not isinstance(workers, int):
        raise TypeError(f"workers must be an integer, not {type(workers).__name__}")
    if workers < 1:
        raise ValueError(f"workers must be at least 1 (got {workers})")
    if engine == "auto":
        chosen, reason = _engines.choose(D, L)
        if chosen == "bits":
            warnings.warn(reason, UserWarning, stacklevel=2)
    report, bar = None, None
    if progress is True:
        bar = _bar(len(seeds), "seed", "ensemble")
        if bar is not None:
            report = lambda done, total: bar.update(1)  # noqa: E731
    elif callable(progress):
        report = progress
    elif progress not in (None, False):
        raise TypeError("progress must be callable, True, False or None, not "
                        f"{type(progress).__name__}")
    results = [None] * len(seeds)
    stop = threading.Event()
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=min(workers, max(len(seeds), 1)))
    try:
        futures = {pool.submit(_sweep_seed, D, L, R, seed, engine, sweep_args, stop): i
                   for i, seed in enumerate(seeds)}
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            results[futures[future]] = future.result()
            if report is not None:
                report(done, len(seeds))
    except BaseException:
        stop.set()
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
        if bar is not None:
            bar.close()
    return results
