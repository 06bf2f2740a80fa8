"""The numbers the package shares with the simulation programs: its version (the
project's) and the size bins' factor (SIZE_BIN_FACTOR of HysteresisFiles/Measurements.h).

The build writes them into the package when it is configured (_configured.py), and an
installation and pip install carry that file; only the package run unbuilt from its
source tree (as plot/rfplot and plot/rfscale run it there) reads them from where they
are defined."""

import os
import re

__all__ = ["__version__", "SIZE_BIN_FACTOR"]


def _from_sources():
    """(version, SIZE_BIN_FACTOR) read from the source tree the package stands in, in
    the form the build reads them: project(rfim VERSION ...) in CMakeLists.txt and the
    line "constexpr double SIZE_BIN_FACTOR = value;" of Measurements.h."""
    root = os.path.join(os.path.dirname(os.path.realpath(__file__)), os.pardir, os.pardir)
    sources = {"CMakeLists.txt": r"^project\(rfim VERSION ([0-9.]+)",
               os.path.join("HysteresisFiles", "Measurements.h"):
                   r"^constexpr double SIZE_BIN_FACTOR = ([0-9.eE+-]+);$"}
    found = []
    for name, pattern in sources.items():
        path = os.path.normpath(os.path.join(root, name))
        try:
            with open(path, encoding="utf-8") as source:
                match = re.search(pattern, source.read(), re.M)
        except OSError as error:
            raise ImportError(f"rfim is neither built (no _configured.py beside it) nor in its "
                              f"source tree ({error.strerror or error}: {path})") from None
        if match is None:
            raise ImportError(f"rfim: {path} does not say what the package needs of it")
        found.append(match.group(1))
    return found[0], float(found[1])


try:
    from rfim._configured import SIZE_BIN_FACTOR, __version__
except ModuleNotFoundError:
    __version__, SIZE_BIN_FACTOR = _from_sources()
