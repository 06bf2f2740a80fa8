#!/usr/bin/python3
"""What recording every avalanche in the Python package costs.

    /usr/bin/python3 bench/python_recording.py [build-dir] [L]

Simulation(3, L, 2.16, engine="sorted").sweep() (L = 200 by default), which
records every avalanche into numpy arrays, against the same engine's sweep in
C++ with no action: in the same module (_sweep_bare) and in the programs'
library (bare_sweep). Times are CPU seconds of the sweep alone (the engine's
construction excluded), the best of REPEAT runs (default 3), interleaved.
Targets: recording / bare <= 1.15; the arrays 40 + D bytes per recorded avalanche
(int64 counts, D booleans of spanning), and the growth of the peak resident memory
during the sweep over a sweep without recording (separate processes) at most twice
that, the arrays growing by doubling while they record.
"""

import os
import pathlib
import subprocess
import sys
import time

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/release").resolve()
L = int(sys.argv[2]) if len(sys.argv) > 2 else 200
repeat = int(os.environ.get("REPEAT", "3"))
sys.path.insert(0, str(build / "python"))
import rfim  # noqa: E402

ARRAYS = ("H", "size", "shells", "spanning", "M", "site")


def timed(record):
    sim = rfim.Simulation(3, L, 2.16, seed=1, engine="sorted")
    start = time.process_time()
    result = sim.sweep() if record else sim._sweep_bare()
    return time.process_time() - start, result


def peak_memory(record):
    """Peak resident kilobytes of a process during a sweep (the peak of the
    construction, which sorts, is cleared first), and the number of
    avalanches recorded."""
    code = f"""
import sys
sys.path.insert(0, {str(build / "python")!r})
import rfim
sim = rfim.Simulation(3, {L}, 2.16, seed=1, engine="sorted")
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")
n = len(sim.sweep()) if {record} else sim._sweep_bare()
with open("/proc/self/status") as status:
    peak = next(line.split()[1] for line in status if line.startswith("VmHWM:"))
print(peak, n)
"""
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True,
                         text=True).stdout.split()
    return int(out[0]), (int(out[1]) if record else 0)


best = {"record": None, "module": None, "library": None}
for _ in range(repeat):
    seconds, avalanches = timed(True)
    best["record"] = min(best["record"] or seconds, seconds)
    seconds, _ = timed(False)
    best["module"] = min(best["module"] or seconds, seconds)
    out = subprocess.run([str(build / "bench" / "bare_sweep"), str(L), "1"], check=True,
                         capture_output=True, text=True).stdout.split()
    best["library"] = min(best["library"] or float(out[0]), float(out[0]))
    assert int(out[1]) == len(avalanches)

n = len(avalanches)
array_bytes = sum(getattr(avalanches, name).nbytes for name in ARRAYS)
bare_kb, _ = peak_memory(False)
record_kb, recorded = peak_memory(True)
print(f"D=3 L={L} R=2.16 sorted list: {n} avalanches, best of {repeat}")
print(f"  sweep recording every avalanche  {best['record']:.3f} s")
print(f"  bare sweep, same module          {best['module']:.3f} s   "
      f"ratio {best['record'] / best['module']:.3f} (target <= 1.15)")
print(f"  bare sweep, programs' library    {best['library']:.3f} s   "
      f"ratio {best['record'] / best['library']:.3f} (target <= 1.15)")
BYTES = 40 + 3  # per avalanche: H, size, shells, M, site 8 bytes each, D = 3 of spanning
print(f"  arrays: {array_bytes / n:.1f} bytes per avalanche (target {BYTES})")
print(f"  peak memory: {bare_kb / 1024:.1f} MB bare, {record_kb / 1024:.1f} MB recording: "
      f"{(record_kb - bare_kb) * 1024 / recorded:.1f} bytes per avalanche "
      f"(target <= {2 * BYTES}, ratio {(record_kb - bare_kb) * 1024 / recorded / (2 * BYTES):.2f})")
