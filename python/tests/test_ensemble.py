"""rfim.ensemble: the sweeps of many seeds on several threads, in seed order, the
same whatever the number of workers."""

import warnings

import pytest

import rfim


def test_the_ensemble_is_the_sweeps_of_its_seeds_on_any_number_of_workers():
    seeds = [5, 1, 3, 2, 8, 13]
    one = rfim.ensemble(2, 24, 1.2, seeds, workers=1, profile=True, min_size=2)
    four = rfim.ensemble(2, 24, 1.2, seeds, workers=4, profile=True, min_size=2)
    assert one == four
    for seed, result in zip(seeds, four):
        alone = rfim.Simulation(2, 24, 1.2, seed=seed).sweep(profile=True, min_size=2)
        assert result == alone and result.seed == seed
    assert rfim.ensemble(2, 24, 1.2, [], workers=2) == []


def test_the_engine_choice_is_said_once_and_the_warning_filters_stay():
    before = list(warnings.filters)
    with pytest.warns(UserWarning, match="sweeps up only") as said:
        runs = rfim.ensemble(3, 262, 2.0, range(1, 9), workers=4, until=-1.0)
    assert len(said) == 1 and [r.engine for r in runs] == ["bits"] * 8
    for _ in range(3):
        rfim.ensemble(2, 20, 1.0, range(1, 17), workers=8)
    assert warnings.filters == before


def test_progress_and_refusals():
    calls = []
    rfim.ensemble(2, 10, 1.0, range(1, 6), workers=2, progress=lambda d, t: calls.append((d, t)))
    assert calls == [(d, 5) for d in range(1, 6)]
    for call, error in [
        (lambda: rfim.ensemble(2, 10, 1.0, [1, 2], workers=0), ValueError),
        (lambda: rfim.ensemble(2, 10, 1.0, [1, 2], workers=2.0), TypeError),
        (lambda: rfim.ensemble(2, 10, 1.0, [1, 2.5]), TypeError),
        (lambda: rfim.ensemble(2, 10, 1.0, [1, 2], progress="yes"), TypeError),
        (lambda: rfim.ensemble(2, 10, 1.0, [1, 2], progress=print, **{"progress": 1}), TypeError),
        # An error in the sweeps is raised, once.
        (lambda: rfim.ensemble(2, 10, 1.0, [1, 2, 3], engine="bits", direction="down"), ValueError),
        (lambda: rfim.ensemble(0, 10, 1.0, [1, 2]), ValueError),
    ]:
        with pytest.raises(error):
            call()


def test_a_bar_with_tqdm():
    pytest.importorskip("tqdm", reason="needs python3-tqdm")
    runs = rfim.ensemble(2, 10, 1.0, [1, 2, 3], workers=2, progress=True)
    assert [r.seed for r in runs] == [1, 2, 3]
