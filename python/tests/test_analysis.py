"""rfim.histogram and rfim.moments are the programs' size distribution and moments:
rfonce's files for one sweep, rfmean's average files for an ensemble, to every printed
digit. Pulses, average
shapes and extents agree with what the spins themselves show."""

import glob
import math
import os
import subprocess

import numpy as np
import pytest

import rfim

BUILD = os.environ.get("RFIM_BUILD_DIR")
needs_programs = pytest.mark.skipif(not BUILD, reason="needs the programs (RFIM_BUILD_DIR)")


def program_files(program, directory, D, L, R, seed, runs=None):
    """Runs rfonce or rfmean in directory and returns a reader of its series by name."""
    arguments = [os.path.join(BUILD, "bin", program), "D", str(D), "L", str(L), "R", repr(R),
                 "seed", str(seed)] + ([] if runs is None else ["runs", str(runs)])
    subprocess.run(arguments, cwd=directory, check=True, capture_output=True)

    def read(name):
        pattern = ("average/" + name + "_*") if runs is None else (name + "/Average_" + name + "_*")
        (path,) = glob.glob(os.path.join(directory, "data", pattern))
        with open(path) as lines:
            return lines.read().splitlines()
    return read


def file_lines(*columns):
    """Rows as the data files write them: 14 significant digits, the first x with 6."""
    rows = zip(*columns)
    return [" ".join(("%.6g" if i == 0 and j == 0 else "%.14g") % value
                     for j, value in enumerate(row)) for i, row in enumerate(rows)]


def series_names(D):
    return [(0, "Aval_histo"), (0, "FiniteSize")] + [(d, "Infinite%dDSize" % d)
                                                     for d in range(1, D + 1)]


@needs_programs
@pytest.mark.parametrize("D, L, R, seed", [(3, 20, 2.16, 1), (2, 40, 0.9, 3), (1, 2000, 1.3, 2)])
def test_the_histogram_of_a_sweep_is_rfonces_files(tmp_path, D, L, R, seed):
    read = program_files("rfonce", tmp_path, D, L, R, seed)
    up = rfim.Simulation(D, L, R, seed=seed).sweep()
    for spanning, name in series_names(D):
        h = rfim.histogram(up, spanning=spanning)
        assert file_lines(h.size, h.density) == read(name), name
    # min_size leaves avalanches out of the arrays, not out of the normalisation.
    large = rfim.Simulation(D, L, R, seed=seed).sweep(min_size=3)
    whole, part = rfim.histogram(up), rfim.histogram(large)
    keep = whole.size[:len(part.size)] >= 3
    assert np.array_equal(part.density[keep], whole.density[:len(part.size)][keep])
    assert not part.density[~keep].any()


@needs_programs
@pytest.mark.parametrize("D, L, R, seed, runs", [(2, 30, 0.9, 3, 4), (3, 12, 2.6, 1, 5),
                                                 (3, 10, 2.2, 7, 1)])
def test_the_histogram_of_an_ensemble_is_rfmeans_average(tmp_path, D, L, R, seed, runs):
    read = program_files("rfmean", tmp_path, D, L, R, seed, runs)
    sweeps = rfim.ensemble(D, L, R, seeds=range(seed, seed + runs), workers=3)
    for spanning, name in series_names(D):
        h = rfim.histogram(sweeps, spanning=spanning)
        assert h.runs == runs
        assert file_lines(h.size, h.density, h.error) == read(name), name


def moment_names(D):
    """(arguments of rfim.moments, the series of the programs it gives)."""
    return ([(dict(), "FiniteMoments"), (dict(mean=True), "Aval_moments"),
             (dict(spanning="all"), "AllSpanningMoments")] +
            [(dict(spanning=d), "Infinite%dDMoments" % d) for d in range(1, D + 1)])


@needs_programs
@pytest.mark.parametrize("D, L, R, seed, runs", [(3, 20, 2.16, 1, None), (2, 40, 0.9, 3, None),
                                                 (1, 2000, 1.3, 2, None), (3, 12, 2.6, 1, 5),
                                                 (2, 30, 0.9, 3, 4), (3, 10, 2.2, 7, 1)])
def test_the_moments_are_rfonces_files_and_rfmeans_averages(tmp_path, D, L, R, seed, runs):
    read = program_files("rfonce" if runs is None else "rfmean", tmp_path, D, L, R, seed, runs)
    if runs is None:
        sweeps = rfim.Simulation(D, L, R, seed=seed).sweep()
    else:
        sweeps = rfim.ensemble(D, L, R, seeds=range(seed, seed + runs), workers=3)
    for arguments, name in moment_names(D):
        m = rfim.moments(sweeps, **arguments)
        if runs is None:
            assert m.error is None and m.runs == 1
            assert file_lines(m.k, m.value) == read(name), name
        else:
            assert m.runs == runs
            assert file_lines(m.k, m.value, m.error) == read(name), name


def test_moments_by_hand_and_their_refusals():
    # Two avalanches of sizes 1 and 3 that span nothing, one of 4 spins that spans both
    # directions of a lattice of N = 4 (made up: the sums only need the arrays).
    spans = np.array([[False, False], [False, False], [True, True]])
    av = rfim.Avalanches(dict(H=[0.1, 0.2, 0.3], size=[1, 3, 4], shells=[1, 2, 2],
                              spanning=spans, M=[-2, 4, 12], site=[0, 1, 2]),
                         dict(D=2, L=2, N=4, flipped=8, direction=1))
    m = rfim.moments(av)
    assert m.k.tolist() == [0, 1, 2, 3, 4] and m.k.dtype == np.int64
    assert (m.value * 8).tolist() == [2, 4, 10, 28, 82]
    mean = rfim.moments(av, mean=True)
    assert (mean.k.tolist(), mean.value.tolist()) == ([1, 2, 3, 4], [2, 5, 14, 41])
    # Spanning sums over N**k: 4**k / 4**k.
    assert rfim.moments(av, spanning=2).value.tolist() == [1] * 5
    assert rfim.moments(av, spanning="all").value.tolist() == [1] * 5
    assert rfim.moments(av, spanning=1).value.tolist() == [0] * 5
    assert np.isnan(rfim.moments(av, spanning=1, mean=True).value).all()
    # The programs add the powers in avalanche order: 20000 ones make 20000 exactly, which
    # 1e5**4 = 1e20 rounds to 1e20 + 16384 (the spacing of doubles there), and every
    # later 1 is lost (less than half of it); a sum in pairs would keep more of them.
    n = 40001
    sizes = [1] * 20000 + [10 ** 5] + [1] * 20000
    big = rfim.Avalanches(dict(H=np.arange(n, dtype=float), size=sizes,
                               shells=np.ones(n, dtype=np.int64), spanning=np.zeros((n, 1), bool),
                               M=np.zeros(n, dtype=np.int64), site=np.zeros(n, dtype=np.int64)),
                          dict(D=1, L=140000, N=140000, flipped=140000, direction=1))
    assert rfim.moments(big).value[4] == (1e20 + 16384) / 140000
    # An ensemble of one sweep: rfmean's error column is then the mean itself.
    one = rfim.moments([av])
    assert one.runs == 1 and one.value.tolist() == m.value.tolist() == one.error.tolist()
    other = rfim.Avalanches(dict(av.to_dict(), size=[1, 1, 1]), dict(av.info, N=9))
    for call, error in [(lambda: rfim.moments(av, spanning=3), ValueError),
                        (lambda: rfim.moments(av, spanning=True), TypeError),
                        (lambda: rfim.moments(av, spanning="some"), TypeError),
                        (lambda: rfim.moments(av, spanning="all", mean=True), TypeError),
                        (lambda: rfim.moments(av, mean=1), TypeError),
                        (lambda: rfim.moments([]), ValueError),
                        (lambda: rfim.moments([av, other]), ValueError),
                        (lambda: rfim.moments(rfim.Avalanches(av.to_dict(),
                                                              dict(av.info, flipped=0))),
                         ValueError)]:
        with pytest.raises(error):
            call()


def test_bins_and_their_refusals():
    bins = rfim.size_bins(1000)
    # Factor 1.1: {1}, then {2} in bin 7, {3} in 11, {12, 13} in 26 centred on 12.5.
    assert len(bins.width) == 73 and bins.centre[0] == 1 and bins.width[7] == 1
    assert bins.centre[26] == 12.5 and bins.width[26] == 2
    assert bins.width.sum() == bins.upper[-1] >= 1000
    two = rfim.size_bins(100, factor=2.0)
    assert two.centre[:3].tolist() == [1, 2.5, 5.5]
    up = rfim.Simulation(2, 10, 1e4, seed=1).sweep()
    # Every avalanche a single spin: one point, N / 1 / N.
    assert (up.size == 1).all()
    single = rfim.histogram(up)
    assert (single.size.tolist(), single.density.tolist(), single.error.tolist()) == ([1], [1], [0.1])
    assert rfim.histogram(up, spanning=2).density.tolist() == [0.0]
    for call, error in [(lambda: rfim.histogram(up, spanning=3), ValueError),
                        (lambda: rfim.histogram(up, spanning=True), TypeError),
                        (lambda: rfim.histogram([]), ValueError),
                        (lambda: rfim.histogram([up, "x"]), TypeError),
                        (lambda: rfim.histogram(rfim.Avalanches(up.to_dict(),
                                                                dict(up.info, flipped=0))),
                         ValueError),
                        (lambda: rfim.size_bins(10, factor=1.0), ValueError)]:
        with pytest.raises(error):
            call()


@pytest.fixture(scope="module")
def profiled():
    return rfim.Simulation(3, 32, 2.4, seed=4).sweep(profile=True)


def test_pulses_split_the_profile(profiled):
    pulses = profiled.pulses()
    assert len(pulses) == len(profiled)
    assert np.array_equal(pulses.durations, profiled.shells)
    assert [p.sum() for p in pulses] == profiled.size.tolist()
    i = int(np.argmax(profiled.size))
    start, end = profiled.profile_start[i], profiled.profile_start[i + 1]
    assert np.array_equal(pulses[i], profiled.profile[start:end]) and pulses[-1].size
    padded = pulses.padded()
    assert padded.shape == (len(profiled), profiled.shells.max())
    assert np.array_equal(padded.sum(axis=1), profiled.size)
    with pytest.raises(ValueError, match="profile=True"):
        rfim.Simulation(2, 8, 1.0).sweep().pulses()


def reference_shape(pulses, length):
    """The mean and standard error of the pulses, each padded with zeros to length."""
    rows = [list(p) + [0] * (length - len(p)) for p in pulses]
    n = len(rows)
    mean = [sum(r[t] for r in rows) / n for t in range(length)]
    sd = [math.sqrt(sum((r[t] - mean[t]) ** 2 for r in rows) / (n - 1)) for t in range(length)]
    return mean, [s / math.sqrt(n) for s in sd]


def test_average_shapes_at_a_duration_and_a_size(profiled):
    pulses = list(profiled.pulses())
    T = 8
    shape = rfim.average_shape(profiled, duration=T)
    chosen = [p for p in pulses if len(p) == T]
    mean, error = reference_shape(chosen, T)
    assert shape.count == len(chosen) > 5 and shape.time.tolist() == list(range(1, T + 1))
    assert np.allclose(shape.mean, mean, rtol=1e-12) and np.allclose(shape.error, error)
    S, width = 40, 0.1
    shape = rfim.average_shape(profiled, size=S, width=width)
    chosen = [p for p, s in zip(pulses, profiled.size) if 36 <= s <= 44]
    longest = max(map(len, chosen))
    mean, error = reference_shape(chosen, longest)
    assert shape.count == len(chosen) > 5 and len(shape.time) == longest
    assert np.allclose(shape.mean, mean, rtol=1e-12) and np.allclose(shape.error, error)
    # An ensemble averages over all its avalanches.
    both = rfim.average_shape([profiled, profiled], duration=T)
    assert both.count == 2 * rfim.average_shape(profiled, duration=T).count
    assert np.allclose(both.mean, rfim.average_shape(profiled, duration=T).mean)
    for call, error in [(lambda: rfim.average_shape(profiled), TypeError),
                        (lambda: rfim.average_shape(profiled, duration=T, size=3), TypeError),
                        (lambda: rfim.average_shape(profiled, duration=10**6), ValueError)]:
        with pytest.raises(error):
            call()


def covered_rows(sites, L, D):
    """Per axis, how many of the L rows the sites' coordinates take."""
    coords = np.array(np.unravel_index(sites, (L,) * D))
    return [len(np.unique(coords[d])) for d in range(D)]


@pytest.mark.parametrize("engine", ["sorted", "bits"])
def test_the_extent_is_the_rows_an_avalanche_covers(engine):
    # One avalanche at a time, its sites read off the spins that changed.
    D, L = 2, 16
    sim = rfim.Simulation(D, L, 1.4, seed=6, engine=engine)
    spins = sim.spins().ravel()
    checked = 0
    for one in sim.sweep_chunks(chunk=1, extent=True):
        now = sim.spins().ravel()
        flipped = np.flatnonzero(now != spins)
        spins = now
        assert len(flipped) == one.size[0]
        assert one.extent[0].tolist() == covered_rows(flipped, L, D)
        assert np.array_equal(one.spanning[0], one.extent[0] == L)
        checked += one.size[0] > 1
    assert checked > 10 and sim.M == sim.N
    assert rfim.Simulation(D, L, 1.4, seed=6).sweep().extent is None
