"""Long sweeps let other Python threads run, and Ctrl-C stops them at an
avalanche boundary with the simulation still usable."""

import os
import signal
import threading
import time

import numpy as np
import pytest

import rfim

# Brute force scans the whole lattice before each of its thousands of
# avalanches: a sweep of this lattice takes a second or more (1.3 s on a quick
# day of the 2-core test machine; 180 on a side took 0.29 s, less than the
# 0.3 s the Ctrl-C test waits).
SLOW = (2, 260, 3.0)


def test_a_sweep_lets_other_threads_run():
    sims = [rfim.Simulation(*SLOW, seed=seed, engine="brute") for seed in (1, 2)]
    results = [None, None]
    started = threading.Event()

    def sweep(i):
        started.set()
        results[i] = sims[i].sweep()

    workers = [threading.Thread(target=sweep, args=(i,)) for i in (0, 1)]
    for w in workers:
        w.start()
    started.wait()
    # While the sweeps run, this thread keeps running Python; a sweep that held
    # the GIL would stop it until the sweep ends.
    ticks = 0
    while all(w.is_alive() for w in workers) and ticks < 100:
        time.sleep(0.001)
        ticks += 1
    assert ticks == 100 and all(w.is_alive() for w in workers)
    # One call at a time on one simulation: a second one is refused meanwhile.
    for call in (sims[0].sweep, sims[0].spins, sims[1].fields):
        with pytest.raises(RuntimeError, match="busy"):
            call()
    for w in workers:
        w.join()
    alone = rfim.Simulation(*SLOW, seed=1, engine="brute").sweep()
    assert np.array_equal(results[0].H, alone.H) and np.array_equal(results[0].M, alone.M)
    assert not np.array_equal(results[1].H, alone.H) and results[1].M[-1] == sims[1].N


def test_ctrl_c_stops_a_sweep_at_an_avalanche_boundary():
    sim = rfim.Simulation(*SLOW, seed=3, engine="brute")
    first = sim.sweep(until=0.0)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    begun = time.monotonic()
    try:
        sim.sweep()
    except KeyboardInterrupt:
        waited = time.monotonic() - begun - 0.3
    else:
        raise AssertionError("the sweep ended before Ctrl-C")
    finally:
        timer.cancel()
    print(f"KeyboardInterrupt {waited * 1000:.0f} ms after Ctrl-C")
    # A fraction of a second, generous for a loaded machine.
    assert waited < 0.5
    stopped = sim.M
    assert -sim.N < stopped < sim.N and sim.spins().sum() == stopped
    # The rest of the sweep continues exactly where the interrupted one stopped.
    rest = sim.sweep()
    whole = rfim.Simulation(*SLOW, seed=3, engine="brute").sweep()
    assert np.array_equal(first.H, whole.H[:len(first)])
    assert np.array_equal(rest.H, whole.H[len(whole) - len(rest):])
    assert np.array_equal(rest.M, whole.M[len(whole) - len(rest):])
    assert rest.M[0] - 2 * rest.size[0] == stopped and sim.M == sim.N
