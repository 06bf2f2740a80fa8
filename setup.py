"""The build behind pip install . (pyproject.toml): the package's Python from python/rfim
and its compiled module rfim._engines, built by the project's CMake build (the target
_engines alone) for the interpreter that runs this, with the programs' shared
measurement settings (Measurements.h) beside the package."""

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


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DRFIM_BUILD_TESTS=OFF", "-DRFIM_BUILD_BENCH=OFF", "-DRFIM_BUILD_PYTHON=ON",
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        try:  # pybind11 from the package index (build isolation); else the system's
            import pybind11
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 8))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", ext.target, "-j", jobs],
                       check=True)
        built = sorted((build / "python" / "rfim").glob(ext.target + ".*so"))
        if not built:
            sys.exit(f"the CMake build made no {ext.target} module in {build / 'python' / 'rfim'}")
        destination = pathlib.Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], destination)


class BuildPy(build_py):
    """The package's Python, with the header rfim.scaling and rfim.analysis read."""

    def run(self):
        super().run()
        shutil.copyfile(ROOT / "HysteresisFiles" / "Measurements.h",
                        pathlib.Path(self.build_lib) / "rfim" / "Measurements.h")


(ROOT / "build" / "pip").mkdir(parents=True, exist_ok=True)
setup(
    package_dir={"": "python"},
    packages=["rfim", "rfim.plotting", "rfim.scaling"],
    ext_modules=[CMakeExtension("rfim._engines", "_engines")],
    cmdclass={"build_ext": CMakeBuild, "build_py": BuildPy},
    # setuptools' own build tree, apart from the CMake builds in build/.
    options={"build": {"build_base": "build/pip"}, "egg_info": {"egg_base": "build/pip"}},
)
