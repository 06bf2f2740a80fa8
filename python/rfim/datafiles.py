"""Finding, reading and grouping the data files that rfonce, rfmean, rfsweep and rfshell write.

Every data file is plain ASCII, one point per line, the numbers separated by single
spaces and written as printf's "%g" writes them (so "inf", "-inf", "nan" and "-nan"
occur).  A file's name says what it holds:

  <Series>_D3_L25_R2.160_seed1                   one run, two columns (x, y)
  Average_<Series>_D3_L25_R2.160_seed1_seed10    seed average, three columns (x, mean, uncertainty)
  RRange_<Series><i>_D3_L5_seed1_seed260         point i of an average against the
                                                 disorder R, three columns (R, mean, uncertainty)

rfonce puts its runs in data/average; rfmean and rfsweep give every series a directory
data/<Series>; the console writes its runs (MofH, Aval_histo, Correl) in data and its
averages in data/average.  Files of one run or average belong together: a group is the
set of files with the same details string (the part after the series name) under the
same root, the root being the file's directory, or its parent when the directory is
named after the series.
"""

import math
import os
import re
import stat
from dataclasses import dataclass, field

from .errors import RfplotError

# Series names the programs write; "MofH" is the console's magnetization loop.
SERIES = (r"(?:MofHReal|MofH|DMdH|M_Lower|M_Upper|Aval_histo|Correl|CorrelMoments"
          r"|FiniteSize|Infinite[0-9]+DSize|Aval_moments|AllSpanningMoments"
          r"|FiniteMoments|Infinite[0-9]+DMoments)")
_DL = r"D(?P<D>[0-9]+)_L(?P<L>[0-9]+)"
_R = r"R(?P<R>-?(?:[0-9]+\.[0-9]{3}|inf|nan))"   # "%.3lf"
_SEED = r"seed(?P<first>-?[0-9]+)"
_LAST = r"seed(?P<last>-?[0-9]+)"

RUN_NAME = re.compile(rf"(?P<series>{SERIES})_(?P<details>{_DL}_{_R}_{_SEED})")
AVERAGE_NAME = re.compile(rf"Average_(?P<series>{SERIES})_(?P<details>{_DL}_{_R}_{_SEED}_{_LAST})")
RANGE_NAME = re.compile(rf"(?P<parameter>[A-Za-z]+)Range_(?P<series>{SERIES})(?P<index>[0-9]+)"
                        rf"_(?P<details>{_DL}_{_SEED}_{_LAST})")

# Bounds on what is read, far above any data file of the programs: the largest is a
# correlation function of 200,001 lines of three numbers, about 14 MB, and no line
# of three numbers as "%.14g" writes them is longer than 65 bytes.  A file or a line
# beyond them is refused before it is read into memory.
MAX_FILE_BYTES = 64 * 1024 * 1024
MAX_LINE_BYTES = 256

# The largest magnitude of a number read: far beyond any the programs write (the
# largest, moments of avalanche sizes on the largest lattices, stay below 1e40), and
# far enough inside the doubles that the limits, margins and ticks of a drawing made
# from such numbers stay finite.
MAX_MAGNITUDE = 1e100

# One number as "%.6g" or "%.14g" writes it.
_NUMBER = r"-?(?:inf|nan|[0-9]+(?:\.[0-9]+)?(?:e[+-][0-9]{2,})?)"
_LINE = {columns: re.compile(_NUMBER + (" " + _NUMBER) * (columns - 1))
         for columns in (2, 3)}


@dataclass(frozen=True)
class Details:
    """The run description read from a file name."""

    kind: str            # "run", "average" or "range"
    text: str            # as in the file name, e.g. "D3_L25_R2.160_seed1_seed10"
    D: int
    L: int
    R: str               # as in the file name ("2.160"); empty for ranges
    first_seed: int
    last_seed: int       # equal to first_seed for a single run

    def title(self):
        """One line for a figure title, e.g. "D = 3, L = 25, R = 2.160, seed 1"."""
        parts = [f"D = {self.D}", f"L = {self.L}"]
        if self.R:
            parts.append(f"R = {self.R}")
        if self.kind == "run":
            parts.append(f"seed {self.first_seed}")
            return ", ".join(parts)
        seeds = self.last_seed - self.first_seed + 1
        span = f"{self.first_seed} to {self.last_seed}"
        if self.kind == "average":
            if seeds <= 0:
                parts.append(f"no runs (seeds {span})")
            else:
                parts.append(f"average over {seeds} seed{'s' if seeds != 1 else ''} ({span})")
        else:
            parts.append(f"seeds {span}")
        return ", ".join(parts)


@dataclass
class DataFile:
    """One data file: where it is, what its name says, and its columns once read."""

    path: str
    series: str
    details: Details
    index: int = 0             # point of the average, for range files
    parameter: str = ""        # the swept parameter, for range files
    x: list = field(default_factory=list)
    y: list = field(default_factory=list)
    sd: list = None            # uncertainties; None for a single run

    @property
    def columns(self):
        return 2 if self.details.kind == "run" else 3

    @property
    def has_uncertainties(self):
        """Whether the third column holds standard errors: in a range, and in an average
        of two runs or more (that of one run repeats the mean there, as the programs
        write it, and says nothing of its uncertainty)."""
        details = self.details
        return details.kind == "range" or (details.kind == "average" and details.last_seed > details.first_seed)


@dataclass
class Group:
    """The files of one run, one average, or one swept parameter, under one root."""

    root: str
    details: Details
    parameter: str = ""
    series: dict = field(default_factory=dict)   # name -> DataFile, or -> [DataFile] for ranges

    def get(self, name):
        return self.series.get(name)


def parse_name(name):
    """What a file name says, or None when the file is not one of the data files."""
    for kind, pattern in (("run", RUN_NAME), ("average", AVERAGE_NAME), ("range", RANGE_NAME)):
        match = pattern.fullmatch(name)
        if match is None:
            continue
        fields = match.groupdict()
        first = int(fields["first"])
        details = Details(kind=kind, text=fields["details"], D=int(fields["D"]), L=int(fields["L"]),
                          R=fields.get("R") or "", first_seed=first,
                          last_seed=int(fields["last"]) if fields.get("last") else first)
        return dict(series=fields["series"], details=details,
                    index=int(fields.get("index") or 0), parameter=fields.get("parameter") or "")
    return None


def _read_regular_file(path):
    """The bytes of a regular file of at most MAX_FILE_BYTES.  Anything else (a FIFO,
    a device, a directory, also through a link) is refused without waiting on it or
    reading it."""
    def refuse(reason):
        return RfplotError(f"{path}: {reason}")

    def too_large():
        return refuse(f"larger than {MAX_FILE_BYTES // (1024 * 1024)} MiB, which no data file reaches")

    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise refuse("not a regular file, so not a data file")
        # Non-blocking, so that a FIFO put there after the check does not stop us.
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_NOCTTY", 0))
        with os.fdopen(descriptor, "rb") as stream:
            status = os.fstat(descriptor)
            if not stat.S_ISREG(status.st_mode):
                raise refuse("not a regular file, so not a data file")
            if status.st_size > MAX_FILE_BYTES:
                raise too_large()
            raw = stream.read(MAX_FILE_BYTES + 1)
    except OSError as error:
        raise RfplotError(f"{path}: cannot read: {error.strerror or error}") from None
    if len(raw) > MAX_FILE_BYTES:
        raise too_large()
    return raw


def read_points(data_file):
    """Reads and checks the file's lines into data_file.x, .y (and .sd)."""
    path = data_file.path
    raw = _read_regular_file(path)
    columns = data_file.columns
    expected = f"{columns} numbers separated by single spaces"

    def not_data(reason):
        return RfplotError(f"{path}: not in the data format: {reason}")

    try:
        text = raw.decode("ascii")
    except UnicodeDecodeError:
        raise not_data("not plain ASCII text") from None
    if text and not text.endswith("\n"):
        raise not_data("the last line has no line end")
    rows = [[], [], []]
    for number, line in enumerate(text.split("\n")[:-1], start=1):
        if not line:
            raise not_data(f"line {number} is empty, expected {expected}")
        if len(line) > MAX_LINE_BYTES:
            raise not_data(f"line {number} is longer than {MAX_LINE_BYTES} characters, expected {expected}")
        if not _LINE[columns].fullmatch(line):
            shown = line if len(line) <= 40 else line[:40] + "..."
            raise not_data(f"line {number} holds {shown!r}, expected {expected}")
        values = [float(value) for value in line.split(" ")]
        for column, value in enumerate(values):
            if math.isfinite(value) and abs(value) > MAX_MAGNITUDE:
                raise not_data(f"line {number} holds {value:g}, beyond the magnitude of {MAX_MAGNITUDE:g} "
                               "that no data file reaches")
            rows[column].append(value)
        if data_file.has_uncertainties:
            _check_uncertainty(values[1], values[2], lambda reason: not_data(f"line {number}: {reason}"))
    data_file.x, data_file.y = rows[0], rows[1]
    data_file.sd = rows[2] if columns == 3 else None


def _check_uncertainty(mean, uncertainty, refuse):
    """An uncertainty is a standard error: never negative, and finite where its mean is."""
    if uncertainty < 0:
        raise refuse(f"the uncertainty {uncertainty:g} is negative")
    if math.isfinite(mean) and not math.isfinite(uncertainty):
        raise refuse(f"the uncertainty {uncertainty:g} of the finite mean {mean:g} is no number")


def _root(directory, series, top):
    """The directory a file's images go to: its own, or the parent of a series directory."""
    if os.path.basename(directory) == series and os.path.normpath(directory) != os.path.normpath(top):
        return os.path.dirname(directory)
    return directory


def walk(top, onerror):
    """Every directory under top (top first, then each subdirectory's tree in the order
    of the names) with the sorted names of what is not a directory in it, as os.walk
    gives them; links to directories are listed with the directories and not followed.
    Iterative, so that a tree of any depth is walked."""
    pending = [top]
    while pending:
        directory = pending.pop()
        try:
            with os.scandir(directory) as entries:
                entries = list(entries)
        except OSError as error:
            onerror(error)
            continue
        directories, names = [], []
        for entry in entries:
            try:
                is_directory = entry.is_dir()
            except OSError:
                is_directory = False
            if not is_directory:
                names.append(entry.name)
            elif not entry.is_symlink():
                directories.append(entry.name)
        yield directory, sorted(names)
        pending.extend(os.path.join(directory, name) for name in sorted(directories, reverse=True))


def walk_tree(top):
    """walk(top) of a directory the user named: an RfplotError when top is missing or
    not a directory, or when a directory under it cannot be read."""
    if not os.path.exists(top):
        raise RfplotError(f"{top}: no such directory")
    if not os.path.isdir(top):
        raise RfplotError(f"{top}: not a directory")

    def walk_error(error):
        raise RfplotError(f"{error.filename}: cannot read directory: {error.strerror or error}")

    return walk(top, walk_error)


def find_data_files(top, wanted=None, none_wanted=None):
    """Every data file under top, in a fixed order, not yet read.

    With a predicate `wanted`, only the files it accepts; when there is none, the error
    says "<top>: " followed by `none_wanted`.
    """
    found = []
    for directory, names in walk_tree(top):
        for name in names:
            parsed = parse_name(name)
            if parsed is not None:
                data_file = DataFile(path=os.path.join(directory, name), **parsed)
                if wanted is None or wanted(data_file):
                    found.append(data_file)
    if not found:
        if wanted is not None:
            raise RfplotError(f"{top}: {none_wanted}")
        raise RfplotError(f"{top}: no data files (none named as rfonce, rfmean, rfsweep or rfshell name theirs)")
    return found


def load_groups(top):
    """Finds, reads and checks every data file under top and groups them.

    Every file is read before anything is drawn, so a bad file stops the command
    before it writes any image.
    """
    groups = {}
    for data_file in find_data_files(top):
        read_points(data_file)
        root = _root(os.path.dirname(data_file.path), data_file.series, top)
        key = (root, data_file.details.kind, data_file.parameter, data_file.details.text)
        group = groups.setdefault(key, Group(root=root, details=data_file.details,
                                             parameter=data_file.parameter))
        if data_file.details.kind == "range":
            group.series.setdefault(data_file.series, []).append(data_file)
        else:
            # A flat file and one in a series directory can share a root; the first found is kept.
            group.series.setdefault(data_file.series, data_file)
    for group in groups.values():
        if group.details.kind == "range":
            for files in group.series.values():
                files.sort(key=lambda f: f.index)
    return [groups[key] for key in sorted(groups)]
