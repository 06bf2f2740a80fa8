"""The package installs where Debian's python3 finds it, pip installs it into the
interpreter that runs pip, and the simulation programs never load Python."""

import os
import pathlib
import re
import shutil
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


SOURCE = pathlib.Path(__file__).resolve().parents[2]


def test_pip_installs_into_a_fresh_virtual_environment_offline(tmp_path):
    pytest.importorskip("ensurepip", reason="a virtual environment needs python3-venv")
    pytest.importorskip("setuptools", reason="pip's offline build needs python3-setuptools")
    # A copy of the source tree, so that pip's build stays out of this one.
    source = tmp_path / "source"
    shutil.copytree(SOURCE, source, symlinks=True,
                    ignore=shutil.ignore_patterns(".git", "build", "build-*", "data",
                                                  "__pycache__", "*.egg-info"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, capture_output=True)
    python = venv / "bin" / "python"
    environment = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="2", PIP_NO_INPUT="1")
    environment.pop("PYTHONPATH", None)  # the build's package stays out of sight
    install = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation",
                              "--no-deps", "--no-index", "--no-cache-dir", str(source)],
                             env=environment, capture_output=True, text=True, timeout=800)
    assert install.returncode == 0, install.stdout[-3000:] + install.stderr[-3000:]
    script = ("import rfim, rfim._engines, sys\n"
              "up = rfim.Simulation(3, 12, 2.2, seed=4).sweep(profile=True)\n"
              "print(rfim.__file__, rfim.__version__, rfim._engines.BUILT_FOR.split()[0])\n"
              "print(len(up), up.size.max(), up.M[-1], up.size.dtype)\n")
    run = subprocess.run([str(python), "-c", script], cwd=tmp_path, env=environment,
                         check=True, capture_output=True, text=True)
    where, version, built_for, *sweep = run.stdout.split()
    assert where.startswith(str(venv / "lib")) and "site-packages" in where
    assert version == rfim_version() and built_for == str(python)
    # The same avalanches as the package of the build.
    import rfim
    up = rfim.Simulation(3, 12, 2.2, seed=4).sweep(profile=True)
    assert sweep == [str(len(up)), str(up.size.max()), str(up.M[-1]), "int64"]


def rfim_version():
    """The project's version, from the top CMakeLists.txt."""
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(rfim VERSION ([0-9.]+)", text).group(1)
