"""The package installs where Debian's python3 finds it, and the simulation
programs never load Python."""

import os
import pathlib
import subprocess
import sys

import pytest

BUILD = os.environ.get("RFIM_BUILD_DIR")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")


@pytest.mark.skipif(not BUILD, reason="needs the build directory (RFIM_BUILD_DIR)")
def test_installed_package_imports_from_the_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([CMAKE, "--install", BUILD, "--prefix", str(prefix), "--component", "python"],
                   check=True, capture_output=True)
    (package,) = prefix.glob("lib/python3*/dist-packages/rfim")
    relative = package.parent.relative_to(prefix)
    # Under /usr/local and /usr that is a directory of Debian's search path.
    search = subprocess.run([sys.executable, "-c", "import sys; print('\\n'.join(sys.path))"],
                            check=True, capture_output=True, text=True).stdout.split()
    assert str(pathlib.Path("/usr/local") / relative) in search
    assert str(pathlib.Path("/usr") / relative) in search
    environment = dict(os.environ, PYTHONPATH=str(package.parent))
    run = subprocess.run([sys.executable, "-c",
                          "import rfim; s = rfim.Simulation(2, 8, 1.0); s.sweep();"
                          "print(rfim.__file__, s.M)"],
                         cwd=tmp_path, env=environment, check=True, capture_output=True, text=True)
    where, M = run.stdout.split()
    assert where.startswith(str(package)) and M == "64"


@pytest.mark.skipif(not BUILD, reason="needs the build directory (RFIM_BUILD_DIR)")
@pytest.mark.parametrize("program", ["rfonce", "rfmean", "rfsweep", "rfshell"])
def test_programs_do_not_load_python(program):
    path = pathlib.Path(BUILD) / "bin" / program
    if not path.exists():
        pytest.skip(f"{program} is not built")
    libraries = subprocess.run(["ldd", str(path)], check=True, capture_output=True,
                               text=True).stdout
    assert "libpython" not in libraries and "libc.so" in libraries
