"""The package's interface: signatures and docstrings that help() shows, one-line
errors for wrong arguments, the engine choice said aloud, the version, and progress
that is drawn only where someone sees it."""

import inspect
import os
import pathlib
import re
import subprocess
import sys
import warnings

import pytest

import rfim

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def public(cls):
    return [(name, member) for name, member in vars(cls).items() if not name.startswith("_")]


def test_every_public_name_has_a_signature_and_a_docstring():
    for cls in (rfim.Simulation, rfim.Avalanches, rfim.Pulses):
        assert cls.__doc__ and inspect.signature(cls)
        for name, member in public(cls):
            assert (member.__doc__ or "").strip(), f"{cls.__name__}.{name}"
            if callable(member):
                inspect.signature(member)
    for name in rfim.__all__:
        member = getattr(rfim, name)
        if callable(member):
            assert (member.__doc__ or "").strip() and inspect.signature(member), name
    # The entry points show the type of every argument and its default.
    for function in (rfim.Simulation, rfim.Simulation.sweep, rfim.Simulation.sweep_chunks,
                     rfim.ensemble, rfim.histogram, rfim.average_shape):
        parameters = [p for p in inspect.signature(function).parameters.values()
                      if p.name != "self" and p.kind is not p.VAR_KEYWORD]
        assert all(p.annotation is not p.empty for p in parameters), function.__qualname__
    sweep = inspect.signature(rfim.Simulation.sweep).parameters
    assert (sweep["direction"].default, sweep["min_size"].default) == ("up", 1)
    assert inspect.signature(rfim.Simulation).parameters["engine"].default == "auto"


SIM = rfim.Simulation(2, 10, 1.0)
AV = SIM.sweep(profile=True)


@pytest.mark.parametrize("call, error, words", [
    (lambda: SIM.sweep(direction=1), TypeError, "direction must be 'up' or 'down', not int"),
    (lambda: SIM.sweep(min_size=2.5), TypeError, "min_size must be an integer, not float"),
    (lambda: SIM.sweep(profile="yes"), TypeError, "profile must be True or False, not str"),
    (lambda: SIM.sweep(extent=1), TypeError, "extent must be True or False"),
    (lambda: SIM.sweep(until="1"), TypeError, "until must be a real number"),
    (lambda: SIM.sweep(progress=3), TypeError, "progress must be callable"),
    (lambda: SIM.sweep(direction="left"), ValueError, "direction must be 'up' or 'down'"),
    (lambda: rfim.Simulation(3, 10, 1.0, seed="1"), TypeError, "seed must be an integer"),
    (lambda: rfim.Simulation(3, 10, 1.0, engine=None), TypeError, "engine must be a string"),
    (lambda: rfim.Simulation(3, 10, 1.0, engine="fast"), ValueError,
     "engine must be one of 'auto', 'sorted', 'brute', 'bits' (got 'fast')"),
    (lambda: rfim.ensemble(2, 10, 1.0, [1], workers="4"), TypeError, "workers must be"),
    (lambda: rfim.histogram(AV, spanning=1.0), TypeError, "spanning must be an integer"),
    (lambda: rfim.average_shape(AV, duration=2.0), TypeError, "duration must be an integer"),
    (lambda: AV.save("x.csv"), ValueError, "cannot tell the format"),
])
def test_wrong_arguments_are_one_line_errors(call, error, words):
    with pytest.raises(error) as raised:
        call()
    message = str(raised.value)
    assert words in message and "\n" not in message
    assert "incompatible function arguments" not in message


def test_the_automatic_choice_says_what_it_chose_and_what_it_loses():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        small = rfim.Simulation(3, 261, 2.0)  # no warning: it keeps both directions
    assert small.engine == "sorted" and "within its limit of 256 MB" in small.engine_reason
    with pytest.warns(UserWarning, match="beyond its limit of 256 MB.*sweeps up only") as said:
        large = rfim.Simulation(3, 262, 2.0)
    assert large.engine == "bits" and str(said[0].message) == large.engine_reason
    assert said[0].filename == __file__  # the warning points at the user's line
    assert rfim.Simulation(3, 262, 2.0, engine="bits").engine_reason == "engine='bits' was asked for"


def test_brute_force_refuses_a_sweep_that_would_not_end():
    assert rfim.BRUTE_FORCE_MAX_SITES == 1 << 20
    assert rfim.Simulation(2, 1024, 1.0, engine="brute").N == rfim.BRUTE_FORCE_MAX_SITES
    with pytest.raises(ValueError) as refused:
        rfim.Simulation(3, 1250, 2.0, engine="brute")
    message = str(refused.value)
    assert "at most 1048576 sites" in message and "engine='sorted'" in message
    assert "\n" not in message


def test_the_version_is_the_projects():
    cmake = re.search(r"project\(rfim VERSION ([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text())
    pyproject = re.search(r'^version = "([^"]+)"', (SOURCE / "pyproject.toml").read_text(), re.M)
    assert rfim.__version__ == cmake.group(1) == pyproject.group(1)
    assert AV.version == rfim.__version__


def test_the_programs_numbers_are_written_into_the_build_and_read_alike_from_the_sources():
    from rfim import _configured, _constants
    from rfim.scaling import reading
    assert pathlib.Path(_configured.__file__).parent == pathlib.Path(rfim.__file__).parent
    assert {name: getattr(_constants, name) for name in _constants.__all__} == \
        {name: getattr(_configured, name) for name in _constants.__all__} == \
        _constants._from_sources()
    assert type(_configured.HIGHEST_MOMENT) is int and type(_configured.SIZE_BIN_FACTOR) is float
    assert rfim.analysis.program_constant("SIZE_BIN_FACTOR") == _configured.SIZE_BIN_FACTOR
    # rfscale's bins and the package's are the programs'.
    assert reading.bin_widths([1.0, 2.0, 3.0, 12.5]).tolist() == [1, 1, 1, 2]
    with pytest.raises(LookupError):
        rfim.analysis.program_constant("LOOP_FIELD_INTERVALS")


def test_a_progress_callable_follows_the_sweep():
    calls = []
    sim = rfim.Simulation(3, 40, 2.2, seed=3)
    sim.sweep(until=0.0, progress=lambda done, total: calls.append((done, total)))
    flipped = (sim.M + sim.N) // 2
    assert calls and {total for _, total in calls} == {sim.N}
    done = [d for d, _ in calls]
    assert done == sorted(done) and done[-1] == flipped
    calls.clear()
    sim.sweep(direction="down", progress=lambda done, total: calls.append((done, total)))
    assert calls[-1] == (flipped, flipped)


BAR = ("import sys\n"
       "if sys.argv[1] == 'no tqdm':\n"
       "    sys.modules['tqdm'] = None\n"
       "import rfim\n"
       "rfim.Simulation(2, 60, 1.0).sweep(progress=True)\n"
       "rfim.ensemble(2, 20, 1.0, [1, 2], progress=True)\n"
       "print('done')\n")


def run_bar(tqdm, terminal):
    """The error stream of a script that draws progress bars, on a terminal or a pipe."""
    command = [sys.executable, "-c", BAR, tqdm]
    if not terminal:
        run = subprocess.run(command, capture_output=True, text=True, timeout=120, check=True)
        return run.stdout, run.stderr
    controller, terminal_end = os.openpty()
    try:
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=terminal_end, text=True,
                             timeout=120, check=True)
        os.close(terminal_end)
        terminal_end = None
        written = b""
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # the terminal's other end is closed: all is read
                break
            if not chunk:
                break
            written += chunk
    finally:
        if terminal_end is not None:
            os.close(terminal_end)
        os.close(controller)
    return run.stdout, written.decode(errors="replace")


@pytest.mark.parametrize("tqdm", ["tqdm", "no tqdm"])
def test_progress_bars_go_to_a_terminal_only(tqdm):
    if tqdm == "tqdm":
        pytest.importorskip("tqdm", reason="needs python3-tqdm")
    out, err = run_bar(tqdm, terminal=False)
    assert out == "done\n" and err == ""  # a log file gets nothing
    out, err = run_bar(tqdm, terminal=True)
    assert out == "done\n"
    assert "sweep up" in err and "ensemble" in err
    if tqdm == "no tqdm":
        assert "3600/3600 spins (100%)" in err and "2/2 seeds" in err
