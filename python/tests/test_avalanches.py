"""Avalanches behave as a numpy record array: int64 counts, read-only arrays,
indexing, iteration, concatenation, equality, pickling and files."""

import pickle
import subprocess
import sys

import numpy as np
import pytest

import rfim

ARRAYS = ("H", "size", "shells", "spanning", "M", "site", "extent")


@pytest.fixture(scope="module")
def sweep():
    return rfim.Simulation(2, 24, 1.1, seed=5).sweep(profile=True, extent=True)


def test_counts_are_int64_and_do_not_overflow():
    # At D 3 L 64 the squares of int32 sizes wrapped: the mean came out 176,368.
    up = rfim.Simulation(3, 64, 2.3, seed=1).sweep(profile=True)
    for name in ("size", "shells", "M", "site", "profile", "profile_start"):
        assert getattr(up, name).dtype == np.int64, name
    exact = sum(s * s for s in up.size.tolist()) / len(up)
    assert (up.size**2).mean() == pytest.approx(exact, rel=1e-12) and exact > 1e6
    assert (up.M**2).sum() == sum(m * m for m in up.M.tolist()) > 0


def test_arrays_are_read_only_and_copies_are_not(sweep):
    h, m = sweep.curve()
    for name in ARRAYS + ("profile", "profile_start"):
        with pytest.raises(ValueError, match="read-only"):
            getattr(sweep, name)[...] = 0
    copies = sweep.to_dict()
    copies["M"][:] = 0
    assert np.array_equal(sweep.curve()[1], m) and sweep.M.any()
    for derived in (sweep[1:5], sweep[sweep.size > 1], pickle.loads(pickle.dumps(sweep))):
        assert not derived.size.flags.writeable and not derived.profile.flags.writeable


def reference_selection(av, index):
    """The avalanches at the given positions, one by one from the flat profile."""
    pulses = [av.profile[av.profile_start[i]:av.profile_start[i + 1]] for i in index]
    arrays = {name: getattr(av, name)[index] for name in ARRAYS}
    return arrays, pulses


@pytest.mark.parametrize("key", [
    0, -1, 7, slice(3, 40), slice(None, None, 3), slice(50, 10), slice(-5, None),
    "mask", "indices",
])
def test_indexing_gives_avalanches_with_their_pulses(sweep, key):
    n = len(sweep)
    if key == "mask":
        key = sweep.size > 2
    elif key == "indices":
        key = np.array([5, 1, 1, n - 1])
    index = np.atleast_1d(np.arange(n)[key])
    part = sweep[key]
    assert isinstance(part, rfim.Avalanches) and len(part) == len(index)
    arrays, pulses = reference_selection(sweep, index)
    for name in ARRAYS:
        assert np.array_equal(getattr(part, name), arrays[name]), name
    assert len(part.pulses()) == len(pulses)
    assert all(np.array_equal(a, b) for a, b in zip(part.pulses(), pulses))
    assert part.profile_start[0] == 0 and part.profile_start[-1] == len(part.profile)
    assert (part.run, part.flipped, part.N) == (sweep.run, sweep.flipped, sweep.N)


def test_bad_indices_are_refused(sweep):
    for key, error in [(len(sweep), IndexError), (-len(sweep) - 1, IndexError),
                       ("size", TypeError), (np.ones(3, dtype=bool), IndexError),
                       ((1, 2), IndexError)]:
        with pytest.raises(error):
            sweep[key]


def test_records_structured_arrays_and_dicts(sweep):
    records = np.asarray(sweep)
    assert records.dtype.names == ARRAYS and len(records) == len(sweep)
    assert records["spanning"].shape == (len(sweep), 2) and records["size"].dtype == np.int64
    first = next(iter(sweep))
    assert (first.H, first.size, first.site) == (sweep.H[0], sweep.size[0], sweep.site[0])
    assert [r["size"] for r in sweep] == sweep.size.tolist()  # r.size is numpy's own
    d = sweep.to_dict()
    assert d["N"] == 576 and d["direction"] == 1 and np.array_equal(d["profile"], sweep.profile)
    assert rfim.Avalanches(d, d) == sweep
    with pytest.raises(ValueError, match=r"n \+ 1 offsets"):
        rfim.Avalanches(d, d, d["profile"][:-1], d["profile_start"][:-1])
    with pytest.raises(ValueError, match="entries"):
        rfim.Avalanches(dict(d, site=d["site"][1:]), d)


def test_concatenate_rebases_the_profile_offsets():
    whole = rfim.Simulation(2, 20, 1.6, seed=2).sweep(profile=True)
    sim = rfim.Simulation(2, 20, 1.6, seed=2)
    pieces = [sim.sweep(until=h, profile=True) for h in (0.5, 1.0, 1.2)]
    pieces += list(sim.sweep_chunks(profile=True, chunk=9))
    joined = rfim.concatenate(pieces)
    # The whole sweep but for where it started from and ended: the same avalanches.
    assert joined == whole
    assert rfim.concatenate([whole]) == whole


def test_concatenate_refuses_what_does_not_fit():
    a = rfim.Simulation(2, 8, 1.0).sweep()
    for parts, error in [([], ValueError), ([a, rfim.Simulation(2, 9, 1.0).sweep()], ValueError),
                         ([a, rfim.Simulation(2, 8, 1.0).sweep(profile=True)], ValueError),
                         ([a, a.H], TypeError)]:
        with pytest.raises(error):
            rfim.concatenate(parts)
    seeds = rfim.concatenate([a, rfim.Simulation(2, 8, 1.0, seed=2).sweep()])
    assert seeds.seed is None and seeds.R == 1.0 and seeds.flipped == 2 * a.flipped


def test_equality_sees_every_difference(sweep):
    again = rfim.Simulation(2, 24, 1.1, seed=5).sweep(profile=True, extent=True)
    assert again == sweep and not (again != sweep)
    assert rfim.Simulation(2, 24, 1.1, seed=6).sweep(profile=True, extent=True) != sweep
    assert rfim.Simulation(2, 24, 1.1, seed=5).sweep(profile=True) != sweep  # no extent
    assert sweep[:-1] != sweep and not sweep == sweep.to_dict()
    with pytest.raises(TypeError):
        hash(sweep)


def test_a_pool_returns_avalanches(tmp_path):
    script = tmp_path / "pool.py"
    script.write_text("import multiprocessing, rfim\n"
              "def run(seed):\n"
              "    return rfim.Simulation(2, 16, 1.2, seed=seed).sweep(profile=True)\n"
              "if __name__ == '__main__':\n"
              "    with multiprocessing.get_context('spawn').Pool(2) as pool:\n"
              "        runs = pool.map(run, [1, 2, 3])\n"
              "    print(all(r == run(s) for r, s in zip(runs, [1, 2, 3])), runs[2].seed)\n")
    out = subprocess.run([sys.executable, str(script)], check=True, capture_output=True,
                         text=True, timeout=120).stdout.split()
    assert out == ["True", "3"]


@pytest.mark.parametrize("suffix", [".npz", ".h5"])
def test_save_and_load(tmp_path, sweep, suffix):
    if suffix == ".h5":
        h5py = pytest.importorskip("h5py", reason="needs python3-h5py")
    path = tmp_path / ("avalanches" + suffix)
    sweep.save(path)
    back = rfim.load(path)
    assert back == sweep and not back.size.flags.writeable
    assert back.start_H == -np.inf and back.version == rfim.__version__
    plain = rfim.Simulation(2, 8, 1.0).sweep()
    plain.save(path)
    assert rfim.load(path) == plain and rfim.load(path).profile is None
    if suffix == ".h5":
        with h5py.File(path) as f:
            assert {k: f.attrs[k] for k in ("D", "L", "R", "seed", "engine", "direction")} == \
                {"D": 2, "L": 8, "R": 1.0, "seed": 1, "engine": "sorted", "direction": 1}
            assert f["size"].dtype == np.int64


def test_file_errors(tmp_path, sweep):
    with pytest.raises(ValueError, match="suffix"):
        sweep.save(tmp_path / "avalanches.txt")
    (tmp_path / "junk.npz").write_text("not numpy")
    with pytest.raises(ValueError, match="not a file of saved avalanches"):
        rfim.load(tmp_path / "junk.npz")
    # Without h5py, HDF5 is one ImportError that names the package.
    script = ("import sys; sys.modules['h5py'] = None\n"
              "import rfim\n"
              "try:\n"
              f"    rfim.Simulation(2, 8, 1.0).sweep().save({str(tmp_path / 'a.h5')!r})\n"
              "except ImportError as error:\n"
              "    print(error)\n")
    out = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True,
                         text=True).stdout
    assert "python3-h5py" in out and len(out.splitlines()) == 1
