"""The build behind pip install . (pyproject.toml): the package's Python from python/rfim
and its compiled module rfim._engines, built by the project's CMake build (the target
_engines alone) for the interpreter that runs this, with the numbers the package
shares with the programs as that build wrote them (rfim/_configured.py)."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeExtension(Extension):
    """A module that CMake builds: no sources of setuptools' own."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


def configure(command):
    """The project's CMake build for the interpreter that runs this, configured (its
    directory under the build's temporary tree): what builds the module and writes
    the numbers the package shares with the programs (rfim/_configured.py)."""
    build = pathlib.Path(command.get_finalized_command("build_ext").build_temp).resolve() / "cmake"
    arguments = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                 "-DRFIM_BUILD_TESTS=OFF", "-DRFIM_BUILD_BENCH=OFF", "-DRFIM_BUILD_PYTHON=ON",
                 f"-DPython3_EXECUTABLE={sys.executable}"]
    try:  # pybind11 from the package index (build isolation); else the system's
        import pybind11
        arguments.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
    except ImportError:
        pass
    subprocess.run(arguments, check=True)
    return build


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = configure(self)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 8))
        subprocess.run(["cmake", "--build", str(build), "--target", ext.target, "-j", jobs],
                       check=True)
        built = sorted((build / "python" / "rfim").glob(ext.target + ".*so"))
        if not built:
            sys.exit(f"the CMake build made no {ext.target} module in {build / 'python' / 'rfim'}")
        destination = pathlib.Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], destination)


class BuildPy(build_py):
    """The package's Python, with the numbers the CMake build wrote into it."""

    def run(self):
        super().run()
        shutil.copyfile(configure(self) / "python" / "rfim" / "_configured.py",
                        pathlib.Path(self.build_lib) / "rfim" / "_configured.py")


(ROOT / "build" / "pip").mkdir(parents=True, exist_ok=True)
setup(
    package_dir={"": "python"},
    packages=["rfim", "rfim.plotting", "rfim.scaling"],
    ext_modules=[CMakeExtension("rfim._engines", "_engines")],
    cmdclass={"build_ext": CMakeBuild, "build_py": BuildPy},
    # setuptools' own build tree, apart from the CMake builds in build/.
    options={"build": {"build_base": "build/pip"}, "egg_info": {"egg_base": "build/pip"}},
)
