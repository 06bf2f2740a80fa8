"""What the model must show along any field history: return-point memory, the
same avalanches from the sorted list and brute force in both directions, the
descending branch as the mirror of the ascending one, and the exact loop of the
chain."""

import math

import numpy as np
import pytest

import rfim
from conftest import magnetization_at

# Lattices small enough for brute force, near the disorder of the big jumps.
LATTICES = [(1, 400, 1.0), (2, 24, 1.4), (3, 8, 2.3)]
HISTORIES = 50  # random field histories per engine and lattice


def advance(sim, until, direction, avalanches):
    """Runs at most the given number of avalanches towards until and stops at
    the field of the last one (at until if there are fewer)."""
    next(sim.sweep_chunks(until=until, direction=direction, chunk=avalanches), None)


def return_points(sim, top, bottom, direction, depth, rng, counted):
    """At field top, reached moving in direction, turn back towards bottom for a
    random number of avalanches, run nested loops inside (depth levels, one or
    two at each level), come back to top: the spins must be those of the first
    arrival."""
    spins, M = sim.spins(), sim.M
    advance(sim, bottom, "down" if direction > 0 else "up", int(rng.integers(1, 40)))
    turn, moved = sim.H, sim.M != M
    if depth > 0:
        for _ in range(rng.integers(1, 3)):
            return_points(sim, turn, top, -direction, depth - 1, rng, counted)
    sim.sweep(until=top, direction="up" if direction > 0 else "down")
    assert sim.M == M and np.array_equal(sim.spins(), spins), "return point at %r" % top
    counted.append(moved)


@pytest.mark.parametrize("engine", ["sorted", "brute"])
@pytest.mark.parametrize("D, L, R", LATTICES)
def test_return_point_memory(engine, D, L, R):
    rng = np.random.default_rng(1000 * D + len(engine))
    width = 2 * D + 6 * R  # beyond the whole loop on both sides
    counted = []
    for history in range(HISTORIES):
        sim = rfim.Simulation(D, L, R, seed=history + 1, engine=engine)
        avalanches = len(rfim.Simulation(D, L, R, seed=history + 1).sweep())
        # The first turning point anywhere on the ascending branch, or, after
        # saturation, on the descending one.
        if history % 2 == 0:
            advance(sim, width, "up", int(rng.integers(1, avalanches + 1)))
            return_points(sim, sim.H, -width, +1, 3, rng, counted)
        else:
            sim.sweep()
            advance(sim, -width, "down", int(rng.integers(1, avalanches + 1)))
            return_points(sim, sim.H, width, -1, 3, rng, counted)
    print(f"{engine} D={D}: {len(counted)} return points in {HISTORIES} histories, "
          f"{sum(counted)} after excursions that flipped spins")
    assert len(counted) >= HISTORIES * 4 and sum(counted) > 0.9 * len(counted)


def random_history(rng, steps, low, high):
    """(until, direction) pairs of alternating sweeps between low and high."""
    history, direction, h = [], +1, low
    for _ in range(steps):
        target = rng.uniform(h, high) if direction > 0 else rng.uniform(low, h)
        history.append((target, "up" if direction > 0 else "down"))
        h, direction = target, -direction
    return history


@pytest.mark.parametrize("D, L, R", LATTICES + [(2, 16, 0.6), (3, 6, 1.5)])
def test_sorted_list_and_brute_force_agree_avalanche_by_avalanche(D, L, R):
    rng = np.random.default_rng(D * 100 + L)
    width = 2 * D + 3 * R
    for seed in (1, 2, 3):
        sorted_list = rfim.Simulation(D, L, R, seed=seed, engine="sorted")
        brute = rfim.Simulation(D, L, R, seed=seed, engine="brute")
        history = random_history(rng, 12, -width, width) + [(None, "down"), (None, "up")]
        moved = 0
        for until, direction in history:
            a = sorted_list.sweep(until=until, direction=direction)
            b = brute.sweep(until=until, direction=direction)
            for name in ("H", "size", "shells", "spanning", "M", "site"):
                assert np.array_equal(getattr(a, name), getattr(b, name)), (name, until, direction)
            assert sorted_list.H == brute.H
            assert np.array_equal(sorted_list.spins(), brute.spins())
            moved += len(a)
        assert moved > 0 and sorted_list.M == sorted_list.N


def branch(D, L, R, seed, direction, fields):
    """m(h) on the ascending branch from all down, or on the descending one
    from all up."""
    sim = rfim.Simulation(D, L, R, seed=seed)
    if direction < 0:
        sim.sweep()
        return magnetization_at(sim.sweep(direction="down"), sim.N, fields, sim.N)
    return magnetization_at(sim.sweep(), -sim.N, fields, sim.N)


@pytest.mark.parametrize("D, L, R, fields", [
    (2, 32, 1.2, [0.5, 1.0, 1.2, 1.4, 2.0]),
    (3, 10, 2.5, [0.0, 1.0, 1.3, 1.6, 2.0]),
])
def test_the_descending_branch_mirrors_the_ascending_one(D, L, R, fields):
    fields = np.array(fields)
    seeds = 300
    up = np.array([branch(D, L, R, seed, +1, fields) for seed in range(1, seeds + 1)])
    down = np.array([-branch(D, L, R, seed, -1, -fields)
                     for seed in range(seeds + 1, 2 * seeds + 1)])
    se = np.sqrt(up.var(axis=0, ddof=1) / seeds + down.var(axis=0, ddof=1) / seeds)
    z = (up.mean(axis=0) - down.mean(axis=0)) / se
    print("z:", np.round(z, 2))
    assert np.all(np.abs(z) < 4.5)
    assert np.sum(z**2) < 20.5  # chi-square of 5 fields, tail about 1e-3


def chain_magnetization(h, R):
    """The exact ascending branch of the chain (two neighbours, coupling 1) in
    the limit of a long chain, from every spin down: with p_k the probability
    that a spin with k up neighbours is unstable at h, a neighbour flips before
    the spin itself with probability P = p_0 / (1 - p_1 + p_0), and a spin is up
    with probability (1-P)^2 p_0 + 2P(1-P) p_1 + P^2 p_2 (J. Phys. A 30, 5259
    (1997))."""
    p = [0.5 * math.erfc((2 - 2 * k - h) / (math.sqrt(2) * R)) for k in range(3)]
    P = p[0] / (1 - p[1] + p[0])
    up = (1 - P)**2 * p[0] + 2 * P * (1 - P) * p[1] + P**2 * p[2]
    return 2 * up - 1


@pytest.mark.parametrize("R", [0.7, 1.5])
def test_the_chain_follows_its_exact_loop_on_both_branches(R):
    L, seeds = 100000, 20
    fields = np.linspace(-2.5 - R, 2.5 + R, 13)
    exact = np.array([chain_magnetization(h, R) for h in fields])
    for direction in (+1, -1):
        m = np.array([branch(1, L, R, seed, direction, fields) for seed in range(1, seeds + 1)])
        # The descending branch is the ascending one reflected through the origin.
        expected = exact if direction > 0 else -exact[::-1]
        se = np.maximum(m.std(axis=0, ddof=1) / math.sqrt(seeds), 0.5 / (seeds * L))
        z = (m.mean(axis=0) - expected) / se
        print(direction, np.round(z, 2))
        assert np.all(np.abs(z) < 5.5), (direction, m.mean(axis=0), expected)
        assert np.abs(m.mean(axis=0) - expected).max() < 1e-2
