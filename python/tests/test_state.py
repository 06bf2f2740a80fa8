"""A Simulation pickles with its whole state: restored, it continues with exactly
the avalanches the original has, whatever history it had, on every engine."""

import copy
import pickle

import numpy as np
import pytest

import rfim

# Histories as (until, direction, chunk) calls: a sweep to a field (which looks one
# avalanche ahead), the first chunk of a sweep (which stops at the chunk limit).
HISTORIES = {
    "sorted": [(0.8, "up", None), (0.2, "down", None), (None, "up", 5), (1.1, "up", None),
               (-0.5, "down", 3)],
    "brute": [(0.9, "up", None), (None, "up", 4), (0.1, "down", None), (0.6, "up", None)],
    "bits": [(0.5, "up", None), (None, "up", 6), (1.15, "up", None), (None, "up", 2)],
}


def run(sim, history):
    for until, direction, chunk in history:
        if chunk is None:
            sim.sweep(until=until, direction=direction)
        else:
            next(sim.sweep_chunks(until=until, direction=direction, chunk=chunk))


@pytest.mark.parametrize("engine", ["sorted", "brute", "bits"])
def test_a_restored_simulation_continues_as_the_original(engine):
    D, L, R = 2, 20, 1.3
    original = rfim.Simulation(D, L, R, seed=9, engine=engine)
    run(original, HISTORIES[engine])
    restored = pickle.loads(pickle.dumps(original))
    twin = copy.deepcopy(original)
    for copied in (restored, twin):
        assert (copied.H, copied.M, copied.engine, copied.seed) == \
            (original.H, original.M, original.engine, original.seed)
        assert np.array_equal(copied.spins(), original.spins())
    # A copy of a copy is as good, and each goes its own way.
    again = pickle.loads(pickle.dumps(restored))
    rest = original.sweep(profile=True)
    assert len(rest) > 5
    assert restored.sweep(profile=True) == rest and twin.sweep(profile=True) == rest
    assert again.sweep(profile=True) == rest
    if engine != "bits":
        back = original.sweep(until=0.3, direction="down")
        assert restored.sweep(until=0.3, direction="down") == back


def test_an_interrupted_sweep_is_restored_where_it_stopped():
    # A progress report that raises stops the sweep at an avalanche boundary.
    def stop(done, total):
        raise KeyboardInterrupt

    original = rfim.Simulation(2, 150, 3.0, seed=2, engine="brute")
    with pytest.raises(KeyboardInterrupt):
        original.sweep(progress=stop)
    assert -original.N < original.M < original.N
    restored = pickle.loads(pickle.dumps(original))
    assert restored.M == original.M and restored.H == original.H
    assert restored.sweep() == original.sweep()


def test_a_state_that_does_not_come_back_is_refused():
    sim = rfim.Simulation(2, 10, 1.0, seed=1)
    sim.sweep(until=1.0)
    state = sim.__getstate__()
    engines = list(state["engines"])
    engines[8] += 2  # M
    with pytest.raises(ValueError, match="does not come back"):
        rfim.Simulation.__new__(rfim.Simulation).__setstate__(dict(state, engines=tuple(engines)))
    with pytest.raises(ValueError, match="not a saved"):
        rfim.Simulation.__new__(rfim.Simulation).__setstate__({"engines": (99,)})


@pytest.mark.parametrize("engine", ["sorted", "bits"])
def test_a_sweep_in_many_chunks_is_saved_as_one_step(engine):
    original = rfim.Simulation(2, 30, 2.0, seed=3, engine=engine)
    bounded = sum(1 for _ in original.sweep_chunks(until=0.6, chunk=1))
    unbounded = original.sweep_chunks(chunk=1)
    for _ in range(40):
        next(unbounded)
    assert bounded > 30
    steps = original.__getstate__()["engines"][7]
    assert [(s[1], s[3]) for s in steps] == [(True, bounded), (False, 40)]
    restored = pickle.loads(pickle.dumps(original))
    assert restored.sweep(profile=True) == original.sweep(profile=True)
