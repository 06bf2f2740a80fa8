#!/usr/bin/python3
"""same_python_arrays.py BEFORE_BUILD AFTER_BUILD: the Python package of two builds
on the same sweeps, compared array by array: every array a sweep returns (H, size,
shells, spanning, M, site, extent, profile, profile_start), the field and the
magnetization after each call, the saved state and the sweep of a restored copy,
over the three engines at D = 1 to 4 (and L = 2), sweeps whole, in pieces up to a
field, in chunks, down, with min_size, and two bits lattices numbered by blocks. A
change meant to keep the package's behaviour passes when no line differs. Prints the
lines that differ; the status is their number (at most 100)."""

import hashlib
import pickle
import subprocess
import sys

ARRAYS = ("H", "size", "shells", "spanning", "M", "site", "extent", "profile", "profile_start")


def compare(before, after):
    runs = [subprocess.run([sys.executable, __file__, "--digests", build], check=True,
                           capture_output=True, text=True).stdout.splitlines()
            for build in (before, after)]
    differ = [(a, b) for a, b in zip(*runs) if a != b]
    differ += [("", "")] * abs(len(runs[0]) - len(runs[1]))
    for a, b in differ:
        print("DIFFER  " + a + "\n        " + b)
    print(f"{len(runs[0])} lines, {len(differ)} differ")
    return min(len(differ), 100)


def digests(build):
    sys.path.insert(0, build + "/python")
    import numpy as np
    import rfim

    def digest(avalanches):
        if avalanches is None:
            return "-"
        h = hashlib.sha256()
        for name in ARRAYS:
            array = getattr(avalanches, name, None)
            if array is not None:
                h.update(name.encode())
                h.update(np.ascontiguousarray(array).tobytes())
        h.update(repr((len(avalanches), avalanches.run)).encode())
        return h.hexdigest()[:16]

    def case(name, sim, calls):
        for i, call in enumerate(calls):
            result = call(sim)
            if isinstance(result, list):
                result = rfim.concatenate(result) if result else None
            print(f"{name} {i} {digest(result)} H={sim.H!r} M={sim.M}")
        state = sim.__getstate__()["engines"]
        print(f"{name} state {hashlib.sha256(repr(state).encode()).hexdigest()[:16]}")
        back = pickle.loads(pickle.dumps(sim))
        rest = back.sweep(profile=True, extent=True)
        print(f"{name} restored H={back.H!r} M={back.M} next={digest(rest)}")

    both_ways = [lambda s: s.sweep(until=-0.5, direction="down", profile=True, extent=True),
                 lambda s: s.sweep(until=0.7, min_size=3),
                 lambda s: s.sweep(direction="down", min_size=2, profile=True)]
    for engine in ("sorted", "brute", "bits"):
        for D, L, R, seed in ((1, 300, 1.1, 2), (2, 30, 0.9, 3), (2, 20, 1.6, 8),
                              (3, 12, 2.16, 1), (4, 5, 4.1, 11), (3, 2, 1.0, 4)):
            if engine == "bits" and L < 3:
                continue
            name = f"{engine} D{D} L{L} R{R} s{seed}"
            case(name + " whole", rfim.Simulation(D, L, R, seed=seed, engine=engine),
                 [lambda s: s.sweep(profile=True, extent=True)])
            calls = [lambda s: s.sweep(until=0.3, profile=True),
                     lambda s: list(s.sweep_chunks(until=1.1, min_size=2, chunk=5, extent=True)),
                     lambda s: list(s.sweep_chunks(min_size=1, chunk=7, profile=True))]
            if engine != "bits":
                calls += both_ways
            case(name + " pieces", rfim.Simulation(D, L, R, seed=seed, engine=engine), calls)
    # Bits lattices numbered by blocks (past 4 MiB of bits).
    sim = rfim.Simulation(2, 5800, 0.9, seed=5, engine="bits")
    up = sim.sweep(min_size=50, extent=True)
    print(f"bits blocked 2D {digest(up)} H={sim.H!r} M={sim.M} n={len(up)} run={up.run}")
    sim = rfim.Simulation(3, 330, 2.3, seed=2, engine="bits")
    up = sim.sweep(until=1.2, min_size=20)
    print(f"bits blocked 3D {digest(up)} H={sim.H!r} M={sim.M} n={len(up)} run={up.run}")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--digests":
        digests(sys.argv[2])
    elif len(sys.argv) == 3:
        sys.exit(compare(sys.argv[1], sys.argv[2]))
    else:
        sys.exit(__doc__.splitlines()[0])
