"""The numbers the package shares with the simulation programs: its version (the
project's) and the programs' measurement settings it needs (HysteresisFiles/
Measurements.h): SIZE_BIN_FACTOR, the factor between the edges of the size bins, and
HIGHEST_MOMENT, the highest power of the size whose moments the programs keep.

The build writes them into the package when it is configured (_configured.py), and an
installation and pip install carry that file; only the package run unbuilt from its
source tree (as plot/rfplot and plot/rfscale run it there) reads them from where they
are defined."""

import os
import re

__all__ = ["__version__", "SIZE_BIN_FACTOR", "HIGHEST_MOMENT"]


def _from_sources():
    """{name: value} read from the source tree the package stands in, in the form the
    build reads them: project(rfim VERSION ...) in CMakeLists.txt and the lines
    "constexpr double NAME = value;" (or int) of Measurements.h."""
    root = os.path.join(os.path.dirname(os.path.realpath(__file__)), os.pardir, os.pardir)
    texts = {}
    for name in ("CMakeLists.txt", os.path.join("HysteresisFiles", "Measurements.h")):
        path = os.path.normpath(os.path.join(root, name))
        try:
            with open(path, encoding="utf-8") as source:
                texts[name] = (path, source.read())
        except OSError as error:
            raise ImportError(f"rfim is neither built (no _configured.py beside it) nor in its "
                              f"source tree ({error.strerror or error}: {path})") from None
    values = {}
    path, text = texts["CMakeLists.txt"]
    found = re.search(r"^project\(rfim VERSION ([0-9.]+)", text, re.M)
    if found is None:
        raise ImportError(f"rfim: {path} names no version of the project")
    values["__version__"] = found.group(1)
    path, text = texts[os.path.join("HysteresisFiles", "Measurements.h")]
    for name in __all__[1:]:
        found = re.search(rf"^constexpr (double|int) {name} = ([0-9.eE+-]+);$", text, re.M)
        if found is None:
            raise ImportError(f"rfim: {path} has no line \"constexpr double {name} = <number>;\"")
        values[name] = (float if found.group(1) == "double" else int)(found.group(2))
    return values


try:
    from rfim._configured import HIGHEST_MOMENT, SIZE_BIN_FACTOR, __version__
except ModuleNotFoundError:
    _found = _from_sources()
    __version__, SIZE_BIN_FACTOR, HIGHEST_MOMENT = (_found[name] for name in __all__)
