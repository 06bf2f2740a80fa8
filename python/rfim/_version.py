"""The package's version: the project's (project() in CMakeLists.txt, version in pyproject.toml)."""

__version__ = "1.0"
