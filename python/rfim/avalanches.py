"""The avalanches of a sweep as a record array: Avalanches, Pulses, concatenate and load.

Pure Python over numpy (h5py for HDF5 files): it works without the compiled engines,
so that saved avalanches can be read and analysed anywhere.
"""

import json
import os
import zipfile

import numpy as np

__all__ = ["Avalanches", "Pulses", "concatenate", "load"]

# One entry per avalanche, in this order in to_numpy(); extent only where recorded.
_PER_AVALANCHE = ("H", "size", "shells", "spanning", "M", "site", "extent")
_ALWAYS = _PER_AVALANCHE[:-1]
# What describes the run the avalanches come from, in every saved file.
_INFO = ("D", "L", "N", "R", "seed", "engine", "direction", "start_H", "start_M", "end_H",
         "end_M", "run", "flipped", "version")
_HDF5_SIGNATURE = b"\x89HDF\r\n\x1a\n"


def _frozen(array):
    """array as an ndarray that cannot be written through (a view where it can be)."""
    array = np.asarray(array)
    if array.flags.writeable:
        array = array.view()
        array.flags.writeable = False
    return array


class Avalanches:
    """The avalanches of a sweep, in order, as a record array.

    Arrays with one entry per recorded avalanche (``len()`` is their number), read-only
    (``np.array(av.size)`` or ``av.to_dict()`` give writeable copies):

    ========  =======  ===========================================================
    H         float64  the field at which the avalanche started
    size      int64    spins flipped
    shells    int64    duration in time steps
    spanning  bool     shape (n, D): the avalanche spans the lattice along axis d
    M         int64    magnetization (sum of spins, -N..N) after the avalanche
    site      int64    the site that triggered it (an index into spins().ravel())
    extent    int64    shape (n, D): rows covered along each axis (periodic); only
                       with extent=True, else None
    profile   int64    with profile=True, the spins flipped in each time step of
                       every avalanche, one flat array; else None
    profile_start int64  n + 1 offsets of each avalanche's steps into profile
    ========  =======  ===========================================================

    The run the avalanches come from: ``D L N R seed engine`` and ``direction`` (+1 up,
    -1 down), ``start_H start_M end_H end_M`` (the field and M before and after the
    sweep), ``run`` (avalanches run, recorded or not: see min_size) and ``flipped``
    (spins flipped by the sweep, the programs' normalisation of the size distribution).
    A selection keeps them: they describe the sweep, not the selection.

    Indexing with an integer, a slice, a boolean mask or an array of indices gives
    Avalanches; iteration gives the records of ``to_numpy()``; ``rfim.concatenate``
    joins the avalanches of several sweeps; ``pickle``, ``save`` and ``rfim.load`` keep
    them; ``==`` compares every array and the run.
    """

    __slots__ = ("_arrays", "_profile", "_profile_start", "_info")

    def __init__(self, arrays: "Mapping[str, ArrayLike]", info: "Mapping[str, object]",
                 profile: "ArrayLike | None" = None, profile_start: "ArrayLike | None" = None):
        """Avalanches from their arrays (a mapping with at least H, size, shells,
        spanning, M, site), the run's description info (a mapping of the names in
        Avalanches' docstring) and, for profiles, profile and profile_start (given, or
        in arrays). The package's sweeps build them; this checks that the parts fit
        together. Avalanches(av.to_dict(), av.info) == av."""
        if profile is None and profile_start is None:
            profile, profile_start = arrays.get("profile"), arrays.get("profile_start")
        self._arrays = {}
        for name in _PER_AVALANCHE:
            if name in arrays and arrays[name] is not None:
                self._arrays[name] = _frozen(arrays[name])
        missing = [name for name in _ALWAYS if name not in self._arrays]
        if missing:
            raise ValueError(f"Avalanches need the arrays {', '.join(missing)}")
        self._info = {name: info.get(name) for name in _INFO}
        n = len(self._arrays["H"])
        for name, array in self._arrays.items():
            if len(array) != n:
                raise ValueError(f"{name} has {len(array)} entries for {n} avalanches")
        if (profile is None) != (profile_start is None):
            raise ValueError("profile and profile_start go together")
        self._profile = None if profile is None else _frozen(profile)
        self._profile_start = None if profile_start is None else _frozen(profile_start)
        if profile is not None and (len(self._profile_start) != n + 1 or
                                    self._profile_start[-1] != len(self._profile)):
            raise ValueError("profile_start must hold n + 1 offsets, the last the profile's length")

    # --- the arrays ---
    H = property(lambda self: self._arrays["H"],
                 doc="float64: the field at which each avalanche started.")
    size = property(lambda self: self._arrays["size"], doc="int64: spins flipped by each avalanche.")
    shells = property(lambda self: self._arrays["shells"],
                      doc="int64: each avalanche's duration in time steps (shells).")
    spanning = property(lambda self: self._arrays["spanning"],
                        doc="bool, shape (n, D): the avalanche spans the lattice along axis d.")
    M = property(lambda self: self._arrays["M"],
                 doc="int64: the magnetization (sum of spins) after each avalanche.")
    site = property(lambda self: self._arrays["site"],
                    doc="int64: the site that triggered each avalanche, an index into "
                        "spins().ravel().")
    extent = property(lambda self: self._arrays.get("extent"),
                      doc="int64, shape (n, D): the rows each avalanche covers along each axis "
                          "(L where it spans it), with extent=True; else None.")
    profile = property(lambda self: self._profile,
                       doc="int64: spins flipped in each time step of every avalanche, one flat "
                           "array (profile=True), else None; pulses() splits it.")
    profile_start = property(lambda self: self._profile_start,
                             doc="int64: n + 1 offsets of each avalanche's time steps into "
                                 "profile (profile=True), else None.")

    # --- the run ---
    D = property(lambda self: self._info["D"], doc="Dimension of the lattice.")
    L = property(lambda self: self._info["L"], doc="Side of the lattice.")
    N = property(lambda self: self._info["N"], doc="Number of spins, L**D.")
    R = property(lambda self: self._info["R"], doc="Disorder (None for avalanches of several).")
    seed = property(lambda self: self._info["seed"], doc="Seed (None for avalanches of several).")
    engine = property(lambda self: self._info["engine"], doc="The engine that ran the sweep.")
    direction = property(lambda self: self._info["direction"], doc="+1 for up, -1 for down.")
    start_H = property(lambda self: self._info["start_H"], doc="The field before the sweep.")
    start_M = property(lambda self: self._info["start_M"], doc="M before the sweep.")
    end_H = property(lambda self: self._info["end_H"], doc="The field after the sweep.")
    end_M = property(lambda self: self._info["end_M"], doc="M after the sweep.")
    run = property(lambda self: self._info["run"],
                   doc="Avalanches the sweep ran, recorded or not (min_size).")
    flipped = property(lambda self: self._info["flipped"],
                       doc="Spins the sweep flipped, recorded or not: N for a whole sweep.")
    version = property(lambda self: self._info["version"],
                       doc="The version of the package that ran the sweep.")

    @property
    def info(self) -> dict:
        """The run's description as a dict (a copy)."""
        return dict(self._info)

    # --- a record array ---
    def __len__(self):
        return len(self._arrays["H"])

    def __getitem__(self, key):
        """av[i], av[a:b], av[mask], av[indices]: the chosen avalanches as Avalanches."""
        n = len(self)
        if isinstance(key, (int, np.integer)) and not isinstance(key, (bool, np.bool_)):
            if not -n <= key < n:
                raise IndexError(f"avalanche {key} out of range for {n} avalanches")
            key = slice(int(key) % n, int(key) % n + 1)
        if isinstance(key, slice) and key.step in (None, 1):
            start, stop, _ = key.indices(n)
            stop = max(start, stop)
            arrays = {name: a[start:stop] for name, a in self._arrays.items()}
            if self._profile is None:
                return Avalanches(arrays, self._info)
            starts = self._profile_start[start:stop + 1]
            return Avalanches(arrays, self._info, self._profile[starts[0]:starts[-1]],
                              starts - starts[0])
        if isinstance(key, str):
            raise TypeError(f"Avalanches are indexed by position, not by name: use av.{key}")
        index = np.arange(n)[key]
        if index.ndim != 1:
            raise IndexError("Avalanches take one index: an integer, a slice, a mask or indices")
        arrays = {name: a[index] for name, a in self._arrays.items()}
        if self._profile is None:
            return Avalanches(arrays, self._info)
        first = self._profile_start[index]
        lengths = self._profile_start[index + 1] - first
        starts = np.concatenate(([0], np.cumsum(lengths))).astype(np.int64)
        gather = np.repeat(first - starts[:-1], lengths) + np.arange(starts[-1], dtype=np.int64)
        return Avalanches(arrays, self._info, self._profile[gather], starts)

    def __iter__(self):
        """The avalanches one by one, as records of to_numpy() (a.H, a.size, ...)."""
        return iter(self.to_numpy().view(np.recarray))

    @property
    def dtype(self) -> np.dtype:
        """The structured dtype of to_numpy()."""
        fields = []
        for name, array in self._arrays.items():
            fields.append((name, array.dtype, array.shape[1:]) if array.ndim > 1
                          else (name, array.dtype))
        return np.dtype(fields)

    def to_numpy(self) -> np.ndarray:
        """A structured array (a new, writeable one) with one record per avalanche and
        the fields H, size, shells, spanning (D booleans), M, site (and extent). The
        profiles, of varying length, are not in it: see pulses()."""
        records = np.empty(len(self), dtype=self.dtype)
        for name, array in self._arrays.items():
            records[name] = array
        return records

    def __array__(self, dtype=None, copy=None):
        records = self.to_numpy()
        return records if dtype is None else records.astype(dtype)

    def to_dict(self) -> dict:
        """Writeable copies of every array (profile and profile_start where recorded)
        and the run's description, in one dict."""
        result = {name: np.array(array) for name, array in self._arrays.items()}
        if self._profile is not None:
            result["profile"] = np.array(self._profile)
            result["profile_start"] = np.array(self._profile_start)
        result.update(self._info)
        return result

    def __eq__(self, other):
        if not isinstance(other, Avalanches):
            return NotImplemented
        if self._info != other._info or self._arrays.keys() != other._arrays.keys():
            return False
        if (self._profile is None) != (other._profile is None):
            return False
        pairs = [(a, other._arrays[name]) for name, a in self._arrays.items()]
        if self._profile is not None:
            pairs += [(self._profile, other._profile),
                      (self._profile_start, other._profile_start)]
        return all(a.dtype == b.dtype and np.array_equal(a, b) for a, b in pairs)

    __hash__ = None

    def __repr__(self):
        recorded = ", ".join(name for name in ("profile", "extent")
                             if getattr(self, name) is not None)
        return (f"<rfim.Avalanches: {len(self)} recorded of {self.run} run, "
                f"{'up' if self.direction and self.direction > 0 else 'down'}, "
                f"D={self.D} L={self.L}{', with ' + recorded if recorded else ''}>")

    def __getstate__(self):
        return {"arrays": self._arrays, "info": self._info, "profile": self._profile,
                "profile_start": self._profile_start}

    def __setstate__(self, state):
        self.__init__(state["arrays"], state["info"], state["profile"], state["profile_start"])

    # --- views of the avalanches ---
    def pulses(self) -> "Pulses":
        """The profile of each avalanche (spins flipped per time step) as a list-like
        Pulses: pulses()[i] is avalanche i's, of length shells[i]."""
        if self._profile is None:
            raise ValueError("these avalanches were recorded without their profiles: "
                             "sweep(..., profile=True) records them")
        return Pulses(self._profile, self._profile_start)

    def curve(self, start: "float | None" = None) -> "tuple[np.ndarray, np.ndarray]":
        """The magnetization per spin along the sweep as a staircase to plot: arrays
        (H, m), flat between avalanches and vertical at each of them, from the field the
        sweep started at (or start, for a sweep that started from H = -inf) to the field
        it ended at. Exact only when every avalanche was recorded (min_size=1)."""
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

    # --- files ---
    def save(self, path: "str | os.PathLike", format: "str | None" = None) -> None:
        """Writes the avalanches and their run to path: a numpy .npz file, or an HDF5
        file (.h5, .hdf5; needs h5py) with the arrays as datasets and the run's
        description (D, L, R, seed, engine, direction, version, ...) as attributes of
        the file. format ("npz" or "hdf5") overrides the suffix. rfim.load reads both."""
        kind = _file_format(path, format)
        arrays = dict(self._arrays)
        if self._profile is not None:
            arrays["profile"], arrays["profile_start"] = self._profile, self._profile_start
        info = {name: value for name, value in self._info.items() if value is not None}
        if kind == "npz":
            with open(path, "wb") as out:
                np.savez_compressed(out, info=np.array(json.dumps(info)), **arrays)
            return
        h5py = _h5py()
        with h5py.File(path, "w") as out:
            for name, array in arrays.items():
                out.create_dataset(name, data=array, compression="gzip", shuffle=True)
            out.attrs.update(info)


class Pulses:
    """The profiles of a set of avalanches, one read-only int64 array each (spins
    flipped per time step), as a sequence: len(), indexing, iteration."""

    __slots__ = ("_profile", "_start")

    def __init__(self, profile: "ArrayLike", profile_start: "ArrayLike"):
        self._profile, self._start = _frozen(profile), _frozen(profile_start)

    def __len__(self):
        return len(self._start) - 1

    def __getitem__(self, i):
        if isinstance(i, slice):
            return [self[k] for k in range(*i.indices(len(self)))]
        n = len(self)
        if not -n <= i < n:
            raise IndexError(f"pulse {i} out of range for {n} avalanches")
        i = int(i) % n
        return self._profile[self._start[i]:self._start[i + 1]]

    def __iter__(self):
        for i in range(len(self)):
            yield self._profile[self._start[i]:self._start[i + 1]]

    @property
    def durations(self) -> np.ndarray:
        """The length of each pulse: the avalanches' shells."""
        return np.diff(self._start)

    def padded(self, length: "int | None" = None) -> np.ndarray:
        """The pulses as one (n, length) int64 array, each padded with zeros after its
        end (length: the longest pulse by default; longer pulses are cut)."""
        durations = self.durations
        if length is None:
            length = int(durations.max(initial=0))
        out = np.zeros((len(self), length), dtype=np.int64)
        keep = np.minimum(durations, length)
        rows = np.repeat(np.arange(len(self)), keep)
        cols = np.arange(keep.sum()) - np.repeat(np.cumsum(keep) - keep, keep)
        out[rows, cols] = self._profile[np.repeat(self._start[:-1], keep) + cols]
        return out

    def __repr__(self):
        return f"<rfim.Pulses: {len(self)} avalanches>"


def concatenate(parts: "Iterable[Avalanches]") -> Avalanches:
    """The avalanches of several sweeps of one lattice and direction, in order, as one
    Avalanches: consecutive pieces of one history (sweep_chunks, sweeps to several
    fields) or the sweeps of an ensemble. The profile offsets are rebased; run and
    flipped add up; start_H and start_M are the first part's, end_H and end_M the last
    part's; R, seed and engine are kept where every part has the same, else None."""
    parts = list(parts)
    if not parts:
        raise ValueError("concatenate needs at least one Avalanches")
    for part in parts:
        if not isinstance(part, Avalanches):
            raise TypeError(f"concatenate joins Avalanches, not {type(part).__name__}")
    first, last = parts[0], parts[-1]
    for name in ("D", "L", "N", "direction"):
        values = {part._info[name] for part in parts}
        if len(values) > 1:
            raise ValueError(f"concatenate joins avalanches of one {name}, not of "
                             f"{sorted(values, key=str)}")
    for name in ("extent", "profile"):
        has = {getattr(part, name) is not None for part in parts}
        if len(has) > 1:
            raise ValueError(f"concatenate joins avalanches recorded alike: some have {name}, "
                             "some not")
    arrays = {name: np.concatenate([part._arrays[name] for part in parts])
              for name in first._arrays}
    info = dict(first._info)
    for name in ("R", "seed", "engine", "version"):
        if len({part._info[name] for part in parts}) > 1:
            info[name] = None
    info["end_H"], info["end_M"] = last._info["end_H"], last._info["end_M"]
    for name in ("run", "flipped"):
        info[name] = sum(part._info[name] for part in parts)
    if first._profile is None:
        return Avalanches(arrays, info)
    offsets = np.cumsum([0] + [len(part._profile) for part in parts])
    starts = np.concatenate([[0]] + [part._profile_start[1:] + offset
                                     for part, offset in zip(parts, offsets)])
    return Avalanches(arrays, info, np.concatenate([part._profile for part in parts]),
                      starts.astype(np.int64))


def load(path: "str | os.PathLike") -> Avalanches:
    """The Avalanches saved by Avalanches.save, from a .npz or an HDF5 file."""
    with open(path, "rb") as f:
        signature = f.read(len(_HDF5_SIGNATURE))
    if signature == _HDF5_SIGNATURE:
        h5py = _h5py()
        with h5py.File(path, "r") as f:
            arrays = {name: f[name][()] for name in f.keys()}
            info = {name: _plain(value) for name, value in f.attrs.items()}
    else:
        try:
            with np.load(path, allow_pickle=False) as f:
                arrays = {name: f[name] for name in f.files}
        except (zipfile.BadZipFile, ValueError, OSError) as error:
            raise ValueError(f"{path}: not a file of saved avalanches ({error})") from None
        if "info" not in arrays:
            raise ValueError(f"{path}: not a file of saved avalanches (no run description)")
        info = json.loads(str(arrays.pop("info")))
    profile, start = arrays.pop("profile", None), arrays.pop("profile_start", None)
    return Avalanches(arrays, info, profile, start)


def _plain(value):
    """An HDF5 attribute as the Python value it was saved from."""
    if isinstance(value, bytes):
        return value.decode()
    if isinstance(value, np.generic):
        return value.item()
    return value


def _file_format(path, format):
    if format is None:
        suffix = os.path.splitext(os.fspath(path))[1].lower()
        format = {".npz": "npz", ".h5": "hdf5", ".hdf5": "hdf5", ".hdf": "hdf5"}.get(suffix)
        if format is None:
            raise ValueError(f"cannot tell the format of {path!r} from its suffix: "
                             "use .npz, .h5 or .hdf5, or format='npz' or 'hdf5'")
    if format not in ("npz", "hdf5"):
        raise ValueError(f"format must be 'npz' or 'hdf5' (got {format!r})")
    return format


def _h5py():
    try:
        import h5py
    except ImportError:
        raise ImportError("HDF5 files need the package h5py (Debian: python3-h5py); "
                          "save to a .npz file without it") from None
    return h5py
