"""The Simulation object: arguments and their refusals, state, sweeps in pieces."""

import os
import subprocess
import sys
import tempfile

import numpy as np
import pytest

import rfim

RFONCE = os.environ.get("RFONCE")


def rfonce_refusal(*arguments):
    """The one-line reason rfonce gives for refusing its arguments."""
    with tempfile.TemporaryDirectory() as directory:
        run = subprocess.run([RFONCE, *arguments], cwd=directory, capture_output=True, text=True)
    assert run.returncode != 0
    line = run.stderr.strip()
    assert line.startswith("rfonce: ")
    return line[len("rfonce: "):]


@pytest.mark.skipif(not RFONCE, reason="needs the rfonce program (RFONCE)")
@pytest.mark.parametrize("D, L, R, seed", [
    (0, 10, 1.0, 1), (65, 1, 1.0, 1), (3, 0, 1.0, 1), (3, -4, 1.0, 1),
    (3, 1664511, 2.0, 1), (63, 2, 1.0, 1),
    (3, 10, float("nan"), 1), (3, 10, 2e15, 1), (3, 10, -1e16, 1),
    (3, 10, 1.0, 2**31), (3, 2**40, 1.0, 1), (-2**31 - 1, 10, 1.0, 1),
])
def test_bad_parameters_are_refused_with_the_programs_reasons(D, L, R, seed):
    with pytest.raises(ValueError) as refused:
        rfim.Simulation(D, L, R, seed=seed)
    assert str(refused.value) == rfonce_refusal("D", str(D), "L", str(L), "R", repr(R),
                                                "seed", str(seed))


def test_the_bits_engine_refuses_no_disorder():
    with pytest.raises(ValueError, match="non-zero"):
        rfim.Simulation(2, 10, 0.0, engine="bits")
    assert rfim.Simulation(2, 10, 0.0, engine="sorted").sweep().size.tolist() == [100]


@pytest.mark.parametrize("call", [
    lambda: rfim.Simulation("3", 10, 1.0),
    lambda: rfim.Simulation(3, 10.0, 1.0),
    lambda: rfim.Simulation(3, 10, "2.1"),
    lambda: rfim.Simulation(3, 10, 1.0, seed=1.5),
    lambda: rfim.Simulation(2, True, 2.0),
    lambda: rfim.Simulation(False, 10, 1.0),
    lambda: rfim.Simulation(3, 10, 1.0, seed=True),
    lambda: rfim.Simulation(3, 10, 1.0, engine=1),
    lambda: rfim.Simulation(3, 10, 1.0).sweep(until="1"),
    lambda: rfim.Simulation(3, 10, 1.0).sweep(direction=1),
    lambda: rfim.Simulation(3, 10, 1.0).sweep(min_size=2.0),
    lambda: list(rfim.Simulation(3, 10, 1.0).sweep_chunks(chunk=10.0)),
])
def test_wrong_types_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_bad_choices_are_value_errors():
    sim = rfim.Simulation(2, 8, 1.0)
    for call in (lambda: rfim.Simulation(2, 8, 1.0, engine="fast"),
                 lambda: sim.sweep(direction="sideways"),
                 lambda: sim.sweep(min_size=0),
                 lambda: sim.sweep(until=float("nan")),
                 lambda: list(sim.sweep_chunks(chunk=0))):
        with pytest.raises(ValueError):
            call()
    assert sim.M == -sim.N


def test_a_lattice_beyond_the_memory_is_a_memory_error():
    # In a process limited to 4 GB of address space, so that the memory this
    # machine has free does not matter: the largest sorted-list lattice
    # (1290^3 sites, 14 bytes each) does not fit, and nothing is allocated.
    script = ("import resource, rfim\n"
              "resource.setrlimit(resource.RLIMIT_AS, (4 << 30, resource.RLIM_INFINITY))\n"
              "try:\n"
              "    rfim.Simulation(3, 1290, 2.0, engine='sorted')\n"
              "except MemoryError as error:\n"
              "    print('MemoryError:', error)\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("MemoryError: the sorted list engine needs about "), result.stdout


def test_the_memory_decides_the_lattices_of_the_bits_engine():
    # Past 2^31 sites only the bits engine holds a lattice; it is refused for
    # its memory, not for its number of sites.
    with pytest.raises(MemoryError, match="^the bits engine needs about "):
        rfim.Simulation(3, 1000000, 2.0)
    with pytest.raises(ValueError, match="2147483647 the sorted list and brute force"):
        rfim.Simulation(2, 46341, 1.0, engine="sorted")
    sim = rfim.Simulation(2, 46341, 0.9)
    assert (sim.engine, sim.N, sim.M) == ("bits", 46341**2, -46341**2)
    first = next(iter(sim.sweep_chunks(chunk=3)))
    assert len(first) == 3 and int(first.size.sum()) == (sim.M + sim.N) // 2


def test_engine_choice_and_properties():
    sim = rfim.Simulation(3, 12, 2.16, seed=5)
    assert (sim.D, sim.L, sim.N, sim.R, sim.seed, sim.engine) == (3, 12, 1728, 2.16, 5, "sorted")
    assert sim.M == -1728 and sim.H == -np.inf
    assert rfim.Simulation(3, 261, 2.0, engine="auto").engine == "sorted"
    with pytest.warns(UserWarning, match="sweeps up only"):
        assert rfim.Simulation(3, 262, 2.0, engine="auto").engine == "bits"
    assert rfim.Simulation(2, 5, 1.0, engine="brute").engine == "brute"
    assert rfim.Simulation(2, 5, 1.0, engine="bits").H <= -3


@pytest.mark.parametrize("engine", ["sorted", "brute", "bits"])
def test_state_arrays(engine):
    sim = rfim.Simulation(3, 6, 2.0, seed=3, engine=engine)
    up = sim.sweep(until=1.0)
    spins = sim.spins()
    assert spins.shape == (6, 6, 6) and spins.dtype == np.int8
    assert set(np.unique(spins)) <= {-1, 1} and spins.sum() == sim.M
    flat = spins.ravel()
    assert (flat[up.site] == 1).all()  # a trigger of an upward sweep is up after it
    spins[...] = 1
    assert sim.spins().sum() == sim.M  # a copy
    if engine == "bits":
        with pytest.raises(ValueError, match="no random fields"):
            sim.fields()
    else:
        fields = sim.fields()
        assert fields.shape == (6, 6, 6) and fields.dtype == np.float64
        assert 1.5 < fields.std() < 2.5
        # The trigger of each avalanche flips at its threshold Z - 2k - field.
        k = (6 - up.H - fields.ravel()[up.site]) / 2
        assert np.all(np.abs(k - np.round(k)) < 1e-9) and np.all((k > -0.5) & (k < 6.5))


@pytest.mark.parametrize("engine", ["sorted", "brute", "bits"])
def test_a_sweep_in_pieces_is_the_sweep_in_one(engine):
    whole = rfim.Simulation(2, 16, 1.0, seed=7, engine=engine).sweep(profile=True)
    sim = rfim.Simulation(2, 16, 1.0, seed=7, engine=engine)
    pieces = []
    for until in np.linspace(whole.H[0] - 0.5, whole.H[-1] + 0.5, 37):
        pieces.append(sim.sweep(until=until, profile=True))
        assert sim.H == until
    pieces.append(sim.sweep(profile=True))
    assert sum(map(len, pieces)) == len(whole)
    for name in ("H", "size", "shells", "spanning", "M", "site"):
        joined = np.concatenate([getattr(p, name) for p in pieces])
        assert np.array_equal(joined, getattr(whole, name)), name
    assert np.array_equal(np.concatenate([p.profile for p in pieces]), whole.profile)
    assert sim.M == sim.N and sim.sweep().run == 0


@pytest.mark.parametrize("engine", ["sorted", "bits"])
def test_chunks_are_the_sweep(engine):
    whole = rfim.Simulation(2, 20, 0.9, seed=2, engine=engine).sweep(min_size=2)
    sim = rfim.Simulation(2, 20, 0.9, seed=2, engine=engine)
    chunks = list(sim.sweep_chunks(min_size=2, chunk=7))
    assert [len(c) for c in chunks[:-1]] == [7] * (len(chunks) - 1) and 0 < len(chunks[-1]) <= 7
    assert np.array_equal(np.concatenate([c.H for c in chunks]), whole.H)
    assert np.array_equal(np.concatenate([c.M for c in chunks]), whole.M)
    assert sim.M == sim.N


def test_recorded_quantities():
    sim = rfim.Simulation(2, 24, 0.8, seed=11)
    everything = sim.sweep(profile=True)
    n = len(everything)
    assert everything.run == n and n > 1
    assert np.all(np.diff(everything.H) >= 0)
    assert np.array_equal(np.diff(everything.M, prepend=-sim.N), 2 * everything.size)
    assert everything.M[-1] == sim.N and sim.H == everything.H[-1]
    assert everything.spanning.shape == (n, 2) and everything.spanning.dtype == bool
    assert everything.spanning.any()  # at R = 0.8 the big jump spans
    start = everything.profile_start
    assert start[0] == 0 and start[-1] == len(everything.profile)
    assert np.array_equal(np.diff(start), everything.shells)
    assert np.array_equal(np.add.reduceat(everything.profile, start[:-1]), everything.size)
    assert np.all(everything.profile[start[:-1]] == 1)  # the trigger alone in step 1
    # min_size keeps exactly the larger avalanches and counts the others.
    big = rfim.Simulation(2, 24, 0.8, seed=11).sweep(min_size=3, profile=True)
    keep = everything.size >= 3
    assert big.run == n and len(big) == keep.sum()
    for name in ("H", "size", "shells", "M", "site"):
        assert np.array_equal(getattr(big, name), getattr(everything, name)[keep])
    assert np.array_equal(np.diff(big.profile_start), big.shells)
    assert np.array_equal(np.add.reduceat(big.profile, big.profile_start[:-1]), big.size)


def test_the_bits_engine_sweeps_up_only():
    sim = rfim.Simulation(2, 12, 1.0, seed=4, engine="bits")
    sim.sweep(until=0.8)
    before = (sim.H, sim.M, sim.spins())
    with pytest.raises(ValueError, match="up only"):
        sim.sweep(direction="down")
    with pytest.raises(ValueError, match="up only"):
        sim.sweep(until=0.0, direction="down")
    assert (sim.H, sim.M) == before[:2] and np.array_equal(sim.spins(), before[2])
    # The field it had drawn is still the next one.
    rest = sim.sweep()
    whole = rfim.Simulation(2, 12, 1.0, seed=4, engine="bits").sweep()
    assert np.array_equal(rest.H, whole.H[-len(rest):])


def test_until_on_the_wrong_side_is_refused():
    sim = rfim.Simulation(2, 10, 1.0)
    sim.sweep(until=1.2)
    with pytest.raises(ValueError, match="below the field"):
        sim.sweep(until=1.0)
    sim.sweep(until=0.5, direction="down")
    with pytest.raises(ValueError, match="above the field"):
        sim.sweep(until=0.7, direction="down")
    assert sim.H == 0.5


def test_curve_is_the_staircase_of_a_sweep():
    sim = rfim.Simulation(2, 24, 0.8, seed=11)
    up = sim.sweep(until=2.0)
    h, m = up.curve(start=-1.0)
    assert len(h) == 2 * len(up) + 2 and (h[0], h[-1]) == (-1.0, 2.0)
    assert np.all(np.diff(h) >= 0) and m[0] == -1.0 and m[-1] == sim.M / sim.N
    assert np.array_equal(h[1:-1:2], up.H) and np.array_equal(m[2:-1:2], up.M / sim.N)
    down = sim.sweep(until=0.5, direction="down")
    h, m = down.curve()
    assert (h[0], h[-1], m[0]) == (2.0, 0.5, up.M[-1] / sim.N) and np.all(np.diff(h) <= 0)


def avalanches_by_hand(fields, direction, spins):
    """The avalanches of a sweep of the lattice with these fields (shape (L,)*D)
    from these spins, in the given direction, by the definition: the spin that the
    smallest change of H makes unstable starts each avalanche, which runs time step
    by time step at constant H. Every array of a recorded sweep, the spanning
    directions and the rows covered from the coordinates of the flips."""
    shape, D = fields.shape, fields.ndim
    L, Z, f, s = shape[0], 2 * D, fields.ravel(), spins.ravel().copy()
    def neighbours(site):
        c = list(np.unravel_index(site, shape))
        for i in range(D):
            for step in (1, -1):
                n = list(c)
                n[i] = (n[i] + step) % L
                yield int(np.ravel_multi_index(n, shape))
    up = np.array([sum(s[n] == 1 for n in neighbours(i)) for i in range(len(f))])
    rows = {name: [] for name in ("H", "size", "shells", "spanning", "extent", "M", "site")}
    profile, M = [], int(s.sum())
    while (s != direction).any():
        local = 2 * up - Z + f
        candidates = np.flatnonzero(s != direction)
        trigger = int(candidates[np.argmax(local[candidates] * direction)])
        H = -local[trigger]
        queue, shells, flipped = [trigger, -1], 0, []
        while queue:
            e = queue.pop(0)
            if e == -1:
                shells += 1
                if queue:
                    queue.append(-1)
                continue
            if s[e] == direction:
                continue
            s[e] = direction
            M += 2 * direction
            flipped.append((e, shells))
            for n in neighbours(e):
                up[n] += direction
                if s[n] != direction and direction * (2 * up[n] - Z + f[n] + H) > 0:
                    queue.append(n)
        coords = np.array(np.unravel_index([e for e, _ in flipped], shape)).reshape(D, -1)
        extent = [len(set(coords[i])) for i in range(D)]
        for name, value in (("H", H), ("size", len(flipped)), ("shells", shells),
                            ("spanning", [L > 1 and x == L for x in extent]),
                            ("extent", extent), ("M", M), ("site", trigger)):
            rows[name].append(value)
        profile += np.bincount([t for _, t in flipped], minlength=shells).tolist()
    return rows, profile


@pytest.mark.parametrize("engine", ["sorted", "brute"])
@pytest.mark.parametrize("D, L, R, seed", [(1, 30, 0.8, 2), (2, 7, 1.0, 5), (2, 2, 1.0, 3),
                                           (3, 4, 1.5, 1)])
def test_every_recorded_array_is_the_avalanches_by_hand(engine, D, L, R, seed):
    sim = rfim.Simulation(D, L, R, seed=seed, engine=engine)
    fields = sim.fields()
    for direction in (1, -1):
        spins = sim.spins()
        recorded = sim.sweep(direction="up" if direction > 0 else "down", profile=True,
                             extent=True)
        rows, profile = avalanches_by_hand(fields, direction, spins)
        for name, values in rows.items():
            assert np.array_equal(getattr(recorded, name), np.array(values)), (direction, name)
        assert recorded.profile.tolist() == profile
        assert np.array_equal(np.diff(recorded.profile_start), recorded.shells)
