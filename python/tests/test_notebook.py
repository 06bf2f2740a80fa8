"""The example notebook runs headless from a fresh kernel and draws its figures."""

import os
import pathlib
import subprocess
import sys

import pytest

NOTEBOOK = pathlib.Path(__file__).resolve().parents[2] / "examples" / "first_look.ipynb"


def test_the_example_notebook_runs_and_draws(tmp_path):
    pytest.importorskip("nbconvert", reason="needs python3-nbconvert")
    pytest.importorskip("ipykernel", reason="needs python3-ipykernel")
    import nbformat

    executed = tmp_path / "executed.ipynb"
    environment = dict(os.environ)
    environment.pop("MPLBACKEND", None)  # the kernel draws inline
    subprocess.run([sys.executable, "-m", "nbconvert", "--to", "notebook", "--execute",
                    "--ExecutePreprocessor.timeout=600", "--output", str(executed),
                    str(NOTEBOOK)], cwd=tmp_path, env=environment, check=True,
                   capture_output=True)
    notebook = nbformat.read(executed, as_version=4)
    outputs = [o for cell in notebook.cells if cell.cell_type == "code" for o in cell.outputs]
    assert not [o for o in outputs if o.output_type == "error"]
    figures = [o for o in outputs if "image/png" in o.get("data", {})]
    assert len(figures) == 3  # the loops, the size distribution, the pulse
    text = "".join(o.get("text", "") for o in outputs)
    assert "inner loop closes: True" in text and "outer loop closes: True" in text
