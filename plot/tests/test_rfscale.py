"""rfscale: its numerics on arrays made here, and the command as a user runs it, on
data trees written here from a known scaling form, on small trees of rfsweep and
rfmean, on broken input, and installed.

CTest passes the programs through the environment: RFSCALE (the script), RFSWEEP,
RFMEAN (the built batch programs), RFIM_BUILD_DIR and CMAKE_COMMAND (for the
installation test).
"""

import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "python"))
RFSCALE = os.environ.get("RFSCALE", os.path.join(HERE, "..", "rfscale"))

from rfim.scaling import collapse, reading  # noqa: E402
from test_rfplot import ImageChecks, data_lines, files_under, install_plot_commands, write  # noqa: E402

TRUE = {"Rc": 2.2, "1/nu": 0.7, "theta": 0.1}
SIZES = (8, 16, 32, 64)
DISORDERS = numpy.round(numpy.linspace(1.7, 2.7, 101), 6)
NOISE = 0.02


def synthetic(L, rng, theta=TRUE["theta"], shift=0.0):
    """N(R, L) = L^theta exp(-x^2), x = L^(1/nu) (R - Rc) + shift / L, with Gaussian noise
    of width NOISE."""
    x = L ** TRUE["1/nu"] * (DISORDERS - TRUE["Rc"]) + shift / L
    return L ** theta * numpy.exp(-x ** 2) + rng.normal(0.0, NOISE, DISORDERS.size)


def run_rfscale(args, cwd, program=RFSCALE, timeout=600, preexec_fn=None):
    return subprocess.run([program, *args], cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=timeout, env=dict(os.environ, MPLBACKEND="Agg"),
                          preexec_fn=preexec_fn)


def table(stdout):
    """{parameter: {column: number or None}} and (S, points) from rfscale's table, whose
    columns are value, statistical, one per systematic part and total (None where the
    parameter is fixed)."""
    lines = stdout.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("parameter  "))
    head = re.split(r"  +", lines[start])
    rows = {}
    for line in lines[start + 1:]:
        if line.startswith("quality S"):
            break
        cells = re.split(r"  +", line)
        rows[cells[0]] = {name: (None if cell == "fixed" else float(cell)) for name, cell in zip(head[1:], cells[1:])}
    quality = re.search(r"^quality S = (\S+) over (\d+) points", stdout, re.M)
    return rows, (float(quality.group(1)), int(quality.group(2)))


def assert_total(case, row):
    """The total error is the statistical one and every systematic part in quadrature."""
    parts = [v for k, v in row.items() if k not in ("value", "total")]
    case.assertAlmostEqual(row["total"], numpy.sqrt(sum(v * v for v in parts)), delta=2e-4)
    case.assertGreaterEqual(row["total"] + 1e-4, max(parts))


def range_file(top, L, values, sd, runs, D=3, series="Infinite3DMoments", disorders=DISORDERS, moment=0):
    """An RRange file as rfsweep writes it, for runs seeds at every disorder."""
    rows = list(zip(disorders, values, sd))
    name = f"RRange_{series}{moment}_D{D}_L{L}_seed1_seed{runs * len(rows)}"
    return write(top, f"data/{series}/{name}", data_lines(rows, 3))


def average_files(top, L, values, sd, runs, moment=0, series="Infinite3DMoments"):
    """rfmean's averages of a spanning series at every disorder, the given values as
    point k = moment and made-up values at the other k."""
    for i, (R, value, error) in enumerate(zip(DISORDERS, values, sd)):
        rows = [(k, value, error) if k == moment else (k, 0.5 ** k, 0.01) for k in range(5)]
        seed = 1 + i * runs
        name = f"Average_{series}_D3_L{L}_R{R:.3f}_seed{seed}_seed{seed + runs - 1}"
        write(top, f"data/{series}/{name}", data_lines(rows, 3))


# Moment 1 of the spanning avalanches: P(R, L) = L^(-beta/nu) G(L^(1/nu) (R - Rc)), G a
# step from 0.8 below Rc to 0 above it, as the share of the lattice the big avalanches
# flip falls to nothing.
JUMP = {"Rc": 2.2, "1/nu": 0.8, "beta/nu": 0.1}
JUMP_NOISE = 0.01


def jump(L, rng):
    x = L ** JUMP["1/nu"] * (DISORDERS - JUMP["Rc"])
    return L ** -JUMP["beta/nu"] * 0.8 / (1.0 + numpy.exp(2 * x)) + rng.normal(0.0, JUMP_NOISE, x.size)


def limit_file_size():
    """A file size limit of 4 kB in the child, as a full disk would stop its images."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


class QualityTest(unittest.TestCase):
    """The quality measure, the uncertainties it weighs with, and the bins it reads."""

    def test_quality_by_hand(self):
        # The point (0.5, 2) of curve 1 has the neighbours (0, 0) and (1, 2) on curve 0:
        # the line through them gives Y = 1 with dY^2 = Kuu/Delta = 0.5/1, so the term is
        # (2 - 1)^2 / (1 + 0.5).  Curve 0's points have no enclosing pair on curve 1.
        S, compared = collapse.quality(numpy.array([0.0, 1.0, 0.5]), numpy.array([0.0, 2.0, 2.0]),
                                       numpy.ones(3), numpy.array([0, 0, 1]))
        self.assertEqual(compared, 1)
        self.assertAlmostEqual(S, 2.0 / 3.0, places=12)
        # Written with uncertainty 0 after 4 runs, the compared point weighs as 1/4.
        dy = collapse.floor_uncertainties([1.0, 1.0, 0.0], 4)
        S, _ = collapse.quality(numpy.array([0.0, 1.0, 0.5]), numpy.array([0.0, 2.0, 2.0]), dy,
                                numpy.array([0, 0, 1]))
        self.assertAlmostEqual(S, 1.0 / (0.25 ** 2 + 0.5), places=12)

    def test_perfect_collapse_scores_zero_and_a_shift_scores_more(self):
        x = numpy.linspace(-3, 3, 13)
        curve = numpy.repeat([0, 1, 2], x.size)
        xs = numpy.concatenate([x, x + 0.1, x - 0.17])
        S, compared = collapse.quality(xs, 2 * xs + 1, numpy.full(xs.size, 0.1), curve)
        self.assertAlmostEqual(S, 0.0, places=20)
        self.assertGreater(compared, 30)
        self.assertGreater(collapse.quality(xs, 2 * xs + 1 + 0.05 * curve, numpy.full(xs.size, 0.1), curve)[0],
                           0.1)

    def test_zero_uncertainties_get_that_of_one_avalanche_more_in_one_run(self):
        # n runs that all counted c, and the same n runs with one counting c + 1: the
        # standard error of the mean of the second is what the first is given.
        for n in (2, 10, 100):
            counts = numpy.ones(n)
            counts[0] += 1
            one_more = counts.std(ddof=1) / numpy.sqrt(n)
            self.assertAlmostEqual(float(collapse.floor_uncertainties(0.0, n)), one_more, places=14)
        floored = collapse.floor_uncertainties([0.0, 0.3, 0.0, 0.0], [10, 10, 4, 4], [1, 1, 1, 0.5])
        numpy.testing.assert_array_equal(floored, [0.1, 0.3, 0.25, 0.125])
        with self.assertRaises(ValueError):
            collapse.floor_uncertainties([0.0], [0])
        # The measure itself never divides by a zero uncertainty.
        with self.assertRaises(ValueError):
            collapse.quality(numpy.arange(4.0), numpy.zeros(4), numpy.array([1.0, 0.0, 1.0, 1.0]),
                             numpy.array([0, 0, 1, 1]))

    def test_bin_widths_follow_the_programs_bins(self):
        numpy.testing.assert_array_equal(reading.bin_widths([1, 2, 11, 12.5, 16.5, 27, 32.5]),
                                         [1, 1, 1, 2, 2, 3, 4])
        numpy.testing.assert_array_equal(reading.bin_widths([1, 2.5, 5.5], factor=2), [1, 2, 4])
        with self.assertRaisesRegex(ValueError, "12 is the centre of no bin"):
            reading.bin_widths([12])


class FitTest(unittest.TestCase):
    """Fits of data made from a known form, on arrays."""

    def arrays(self, values_of, sd_of=lambda values: numpy.full(values.size, NOISE)):
        columns = [[], [], [], [], []]
        for number, L in enumerate(SIZES):
            values = values_of(L)
            for column, part in zip(columns, (numpy.full(values.size, number), numpy.full(values.size, L),
                                              DISORDERS, values, sd_of(values))):
                column.append(part)
        return [numpy.concatenate(column) for column in columns]

    def assert_recovered(self, fit, names):
        for i, name in enumerate(names):
            with self.subTest(parameter=name):
                self.assertGreater(fit.errors[i], 0)
                self.assertLess(abs(fit.values[i] - TRUE[name]), 2 * fit.errors[i])

    def test_fixed_theta_is_kept_and_the_others_recovered(self):
        rng = numpy.random.default_rng(5)
        fit = collapse.fit_spanning(*self.arrays(lambda L: synthetic(L, rng, theta=0.1)), theta=0.1)
        self.assertEqual((fit.values[2], fit.errors[2]), (0.1, 0.0))
        self.assert_recovered(fit, ["Rc", "1/nu"])

    def test_zero_uncertainty_plateaus_do_not_dominate(self):
        # As in a real sweep of 4 runs: far below Rc every run has exactly one spanning
        # avalanche, far above none, written with an uncertainty of exactly 0.  The
        # plateau of 1 contradicts L^theta; floored to 1/4 it must not pull theta to 0.
        rng = numpy.random.default_rng(11)

        def values(L):
            x = L ** TRUE["1/nu"] * (DISORDERS - TRUE["Rc"])
            noisy = L ** TRUE["theta"] / (1.0 + numpy.exp(2 * x)) + rng.normal(0.0, NOISE, x.size)
            return numpy.where(x < -3, 1.0, numpy.where(x > 3, 0.0, noisy))

        def sd(values):
            return numpy.where((values == 0) | (values == 1), 0.0, NOISE)

        curve, L, R, N, dN = self.arrays(values, sd)
        self.assertGreater((dN == 0).mean(), 0.2)
        fit = collapse.fit_spanning(curve, L, R, N, collapse.floor_uncertainties(dN, 4))
        self.assertTrue(numpy.isfinite(fit.quality))
        self.assert_recovered(fit, ["Rc", "1/nu", "theta"])


class SyntheticTreesTest(unittest.TestCase):
    """rfscale spanning on RRange files written from the known form: four sizes, and the
    same files with one size misnamed."""

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="rfscale-synthetic-")
        rng = numpy.random.default_rng(2004)
        curves = {L: synthetic(L, rng) for L in SIZES}
        for tree, names in (("right", SIZES), ("wrong", (8, 16, 40, 64))):
            for L, name in zip(SIZES, names):
                range_file(os.path.join(cls.top, tree), name, curves[L], numpy.full(DISORDERS.size, NOISE), 10)
        # The form is made with R - Rc: that is the central scaling variable here.
        cls.right = run_rfscale(["spanning", "right", "-q", "--variable", "difference"], cls.top)
        cls.wrong = run_rfscale(["spanning", "wrong", "-q", "--variable", "difference"], cls.top)
        # The same form with a correction to scaling, the curves moved by 2 / L.
        rng = numpy.random.default_rng(2004)
        for L in SIZES:
            range_file(os.path.join(cls.top, "corrected"), L, synthetic(L, rng, shift=2.0),
                       numpy.full(DISORDERS.size, NOISE), 10)
        cls.corrections = {tree: run_rfscale(["spanning", tree, "-q", "--variable", "difference", "--omega", "1"],
                                             cls.top) for tree in ("right", "corrected")}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def test_recovers_every_parameter_within_two_error_bars(self):
        self.assertEqual((self.right.returncode, self.right.stderr), (0, ""))
        rows, (S, compared) = table(self.right.stdout)
        self.assertEqual(set(rows), set(TRUE))
        for name, row in rows.items():
            with self.subTest(parameter=name):
                self.assertEqual(list(row), ["value", "statistical", "smallest L", "window", "variable", "total"])
                self.assertLess(abs(row["value"] - TRUE[name]), 2 * row["statistical"])
                self.assertGreater(row["statistical"], 0)
                self.assertLess(row["statistical"], 0.05 if name == "theta" else 0.1 * TRUE[name])
                # On a form without corrections, a refit on part of the data moves a
                # parameter by no more than its noise allows (the other variable, made
                # for R - Rc, is not that form).
                for part in ("smallest L", "window"):
                    self.assertLess(row[part], 5 * row["statistical"], part)
                assert_total(self, row)
        self.assertLess(abs(S - 1.0), 0.3)
        # The scan over the smallest size: every L but the last three.
        self.assertEqual(re.findall(r"^refit \(smallest L\) (L >= \d+):", self.right.stdout, re.M), ["L >= 16"])
        self.assertEqual(re.findall(r"^refit \(window\) (R [<>]= \S+):", self.right.stdout, re.M),
                         ["R >= 1.95", "R <= 2.45"])
        self.assertIn("refit (variable) (R - Rc) / R: ", self.right.stdout)
        self.assertIn("Infinite3DMoments, moment 0, D = 3: L = 8, 16, 32, 64; R from 1.7 to 2.7 (404 points); "
                      "scaled R - Rc", self.right.stdout)

    def test_a_correction_to_scaling_is_found_where_there_is_one(self):
        for tree, true in (("right", 0.0), ("corrected", 2.0)):
            with self.subTest(tree=tree):
                result = self.corrections[tree]
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                rows, _ = table(result.stdout)
                self.assertEqual(list(rows["Rc"]), ["value", "statistical", "smallest L", "window", "variable",
                                                    "corrections", "total"])
                refit = re.search(r"^refit \(corrections\) x \+ a L\^-1: Rc = (\S+) ± (\S+), .*, a = (\S+) ± (\S+)$",
                                  result.stdout, re.M)
                rc, rc_error, a, a_error = map(float, refit.groups())
                self.assertLess(abs(a - true), 2 * a_error)
                self.assertLess(a_error, 1.0)
                # With the correction fitted, Rc is the one the form was made with.
                self.assertLess(abs(rc - TRUE["Rc"]), 2 * rc_error)
                for row in rows.values():
                    assert_total(self, row)
        # Uncorrected, that form moves Rc by more than its statistical error, and the
        # corrections part covers the move.
        rows, _ = table(self.corrections["corrected"].stdout)
        self.assertGreater(rows["Rc"]["corrections"], rows["Rc"]["statistical"])
        self.assertLess(abs(rows["Rc"]["value"] - TRUE["Rc"]), rows["Rc"]["total"])

    def test_a_size_with_too_few_disorders_is_left_out(self):
        # A larger size of which only two disorders are there yet (still being swept).
        top = tempfile.mkdtemp(dir=self.top)
        shutil.copytree(os.path.join(self.top, "right"), os.path.join(top, "right"))
        two = DISORDERS[:2]
        range_file(os.path.join(top, "right"), 128, numpy.ones(2), numpy.full(2, NOISE), 10, disorders=two)
        result = run_rfscale(["spanning", "right", "-q", "--variable", "difference"], top)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("left out: L = 128: 2 disorders from -inf to inf, fewer than 4", result.stdout)
        self.assertEqual(table(result.stdout)[0], table(self.right.stdout)[0])

    def test_a_wrong_size_fits_worse(self):
        self.assertEqual((self.wrong.returncode, self.wrong.stderr), (0, ""))
        self.assertIn("L = 8, 16, 40, 64", self.wrong.stdout)
        self.assertGreater(table(self.wrong.stdout)[1][0], 1.5 * table(self.right.stdout)[1][0])


class JumpTest(unittest.TestCase):
    """rfscale spanning --moment 1 on RRange files of moment 1 made from the known form,
    with Rc and 1/nu free and fixed; the same data as rfmean's averages."""

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="rfscale-jump-")
        rng = numpy.random.default_rng(2)
        cls.curves = {L: jump(L, rng) for L in SIZES}
        for L in SIZES:
            range_file(os.path.join(cls.top, "ranges"), L, cls.curves[L], numpy.full(DISORDERS.size, JUMP_NOISE),
                       10, moment=1)
            # Moment 0 beside it must not be taken for moment 1.
            range_file(os.path.join(cls.top, "ranges"), L, numpy.ones(DISORDERS.size),
                       numpy.full(DISORDERS.size, 0.1), 10)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def test_recovers_beta_over_nu_free_and_fixed(self):
        for fixed in ([], ["--rc", "2.2"], ["--rc", "2.2", "--nu-inverse", "0.8"]):
            with self.subTest(fixed=fixed):
                result = run_rfscale(["spanning", "ranges", "--moment", "1", "-q", "--variable", "difference",
                                      *fixed], self.top)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertIn("Infinite3DMoments, moment 1, D = 3: L = 8, 16, 32, 64", result.stdout)
                rows, (S, _) = table(result.stdout)
                self.assertEqual(set(rows), set(JUMP))
                row = rows["beta/nu"]
                self.assertGreater(row["statistical"], 0)
                self.assertLess(abs(row["value"] - JUMP["beta/nu"]), 2 * row["statistical"])
                self.assertLess(row["smallest L"], 5 * row["statistical"])
                assert_total(self, row)
                self.assertLess(abs(S - 1.0), 0.3)
                for name, given in (("Rc", "--rc"), ("1/nu", "--nu-inverse")):
                    if given in fixed:
                        row = dict(rows[name])
                        self.assertEqual(row.pop("value"), float(fixed[fixed.index(given) + 1]))
                        self.assertEqual(set(row.values()), {None})
                    else:
                        self.assertGreater(rows[name]["statistical"], 0)

    def test_averages_of_rfmean_are_read_as_the_same_sweep(self):
        top = tempfile.mkdtemp(dir=self.top)
        for L in SIZES:
            average_files(top, L, self.curves[L], numpy.full(DISORDERS.size, JUMP_NOISE), 10, moment=1)
        from_averages = run_rfscale(["spanning", ".", "--moment", "1", "--rc", "2.2", "-o", "out"], top)
        from_ranges = run_rfscale(["spanning", "ranges", "--moment", "1", "--rc", "2.2", "-o", "out"], self.top)
        self.assertEqual((from_averages.returncode, from_averages.stderr), (0, ""))
        self.assertEqual(from_averages.stdout, from_ranges.stdout)
        self.assertEqual(files_under(os.path.join(top, "out"), ".png"),
                         {"sweeps_Infinite3DMoments_moment1_D3.png", "collapse_Infinite3DMoments_moment1_D3.png"})


class SizesTest(unittest.TestCase):
    """rfscale sizes on distributions made from D(S, R) = S^-a exp(-S^sigma (R - Rc)),
    binned as the programs bin the sizes, with 3 % noise."""

    def test_recovers_both_exponents(self):
        top = tempfile.mkdtemp(prefix="rfscale-sizes-")
        self.addCleanup(shutil.rmtree, top, True)
        S = size_bins()
        rng = numpy.random.default_rng(7)
        exponent, sigma, rc = 2.0, 0.25, 2.16
        for R in (2.4, 2.6, 2.8, 3.0):
            clean = S ** -exponent * numpy.exp(-S ** sigma * (R - rc))
            noisy = clean * (1 + 0.03 * rng.normal(size=S.size))
            write(top, f"data/FiniteSize/Average_FiniteSize_D3_L64_R{R:.3f}_seed1_seed10",
                  data_lines(list(zip(S, noisy, 0.03 * clean)), 3))
        # Central R - Rc, the variable of the form, and Rc's error carried: every
        # exponent within two statistical errors, its refits from larger avalanches
        # within their noise, and the refits at Rc -+ 0.02 move it.
        result = run_rfscale(["sizes", ".", "--rc", str(rc), "--rc-error", "0.02", "-q", "--variable", "difference"],
                             top)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        rows, _ = table(result.stdout)
        # No spanning moments beside the distributions: every disorder kept, and said.
        self.assertIn("lattice cutoff: not checked at R = 2.4, 2.6, 2.8, 3 (no spanning moments of the same runs "
                      "beside the distributions)", result.stdout)
        self.assertEqual(re.findall(r"^refit \((smallest S|Rc error)\) (\S+ [<>=]+ \S+):", result.stdout, re.M),
                         [("smallest S", "S >= 30"), ("smallest S", "S >= 100"), ("smallest S", "S >= 300"),
                          ("Rc error", "Rc = 2.14"), ("Rc error", "Rc = 2.18")])
        for name, true in (("tau+sigma*beta*delta", exponent), ("sigma", sigma), ("1/sigma", 1 / sigma)):
            with self.subTest(parameter=name):
                row = rows[name]
                self.assertEqual(list(row), ["value", "statistical", "smallest S", "window", "variable", "Rc error",
                                             "total"])
                self.assertGreater(row["statistical"], 0)
                self.assertLess(abs(row["value"] - true), 2 * row["statistical"])
                self.assertLess(row["smallest S"], 5 * row["statistical"])
                self.assertGreater(row["Rc error"], row["statistical"])
                assert_total(self, row)
        self.assertAlmostEqual(rows["1/sigma"]["value"], 1 / rows["sigma"]["value"], delta=1e-3)
        # An Rc error that reaches past the lowest disorder: that refit keeps the
        # distributions above its Rc, which are compared (whether they collapse at an Rc
        # 0.3 off is another matter); with the one below it no start would overlap.
        result = run_rfscale(["sizes", ".", "--rc", str(rc), "--rc-error", "0.3", "-q"], top)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        line = re.search(r"(?m)^refit \(Rc error\) Rc = 2\.46: (.*)$", result.stdout).group(1)
        self.assertRegex(line, r"^(tau\+sigma\*beta\*delta = |failed: quality S = )")


class LatticeCutoffTest(unittest.TestCase):
    """The size fit leaves out a disorder at which avalanches spanned the lattice: the
    distributions there are made with their tails cut (as a lattice smaller than the
    avalanches cuts them), with AllSpanningMoments beside them that say so while
    Infinite3DMoments (every direction) saw nothing."""

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="rfscale-cutoff-")
        S = size_bins()
        rng = numpy.random.default_rng(3)
        spanning = {2.2: 2.0, 2.25: 0.1}
        for R in (2.2, 2.25, 2.4, 2.6, 2.8, 3.0):
            clean = S ** -2.0 * numpy.exp(-S ** 0.25 * (R - 2.16))
            if R in spanning:
                clean = clean * numpy.exp(-S / 300.0)
            noisy = clean * (1 + 0.03 * rng.normal(size=S.size))
            details = f"D3_L64_R{R:.3f}_seed1_seed10"
            for where in ("all",) + (("two",) if R < 2.8 else ()):
                write(cls.top, f"{where}/data/FiniteSize/Average_FiniteSize_{details}",
                      data_lines(list(zip(S, noisy, 0.03 * clean)), 3))
                # At R = 3 only the avalanches spanning every direction are known.
                for series, count in ((("AllSpanningMoments", spanning.get(R, 0.0)),) * (R != 3.0)
                                      + (("Infinite3DMoments", 0.0),)):
                    rows = [(k, count if k == 0 else 0.0, 0.1 * count) for k in range(5)]
                    write(cls.top, f"{where}/data/{series}/Average_{series}_{details}", data_lines(rows, 3))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def test_the_disorders_the_lattice_cut_are_left_out_and_the_nearest_refitted(self):
        result = run_rfscale(["sizes", "all", "--rc", "2.16", "-q", "--variable", "difference"], self.top)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("FiniteSize, D = 3, L = 64: R = 2.4, 2.6, 2.8, 3;", result.stdout)
        self.assertIn("lattice cutoff: left out R = 2.2 (2 ± 0.2 per run), R = 2.25 (0.1 ± 0.01 per run): "
                      "avalanches spanning any direction of L = 64", result.stdout)
        self.assertIn("lattice cutoff: checked only by the avalanches spanning every direction at R = 3 (no "
                      "AllSpanningMoments beside them)", result.stdout)
        rows, _ = table(result.stdout)
        for name, true in (("tau+sigma*beta*delta", 2.0), ("sigma", 0.25)):
            with self.subTest(parameter=name):
                self.assertLess(abs(rows[name]["value"] - true), 3 * rows[name]["statistical"])
        # The edge one disorder looser: the fewest spanning avalanches back in, its
        # change (or its failure) beside the window's cuts.
        self.assertRegex(result.stdout, r"(?m)^refit \(window\) R = 2\.25 back in \(0\.1 ± 0\.01 spanning per "
                                        r"run\): ")
        # Kept, the cut tails pull the exponents off (or break the collapse).
        kept = run_rfscale(["sizes", "all", "--rc", "2.16", "-q", "--variable", "difference", "--keep-spanning"], self.top)
        if kept.returncode == 0:
            self.assertIn("lattice cutoff: kept (--keep-spanning) though avalanches spanned L = 64", kept.stdout)
            far = table(kept.stdout)[0]["tau+sigma*beta*delta"]
            self.assertGreater(abs(far["value"] - 2.0), 5 * rows["tau+sigma*beta*delta"]["statistical"])
        else:
            self.assertRegex(kept.stderr, r"\Arfscale: cannot collapse the curves: ")

    def test_fewer_than_three_disorders_held_is_a_failed_fit(self):
        where = os.path.join(self.top, "two")
        result = run_rfscale(["sizes", ".", "--rc", "2.16", "-o", "images"], where)
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertEqual(result.stderr, "rfscale: cannot collapse the curves: fewer than three disorders at which "
                                        "the lattice of L = 64 held every avalanche (2): avalanches spanned it at "
                                        "R = 2.2 (2 ± 0.2 per run), R = 2.25 (0.1 ± 0.01 per run); a larger lattice "
                                        "or disorders farther above Rc would settle it\n")
        self.assertFalse(os.path.exists(os.path.join(where, "images")))


class RealTreesTest(unittest.TestCase, ImageChecks):
    """rfscale on what rfsweep and rfmean write: spanning on three small sizes (two in one
    tree, one in another), sizes on one L at three disorders."""

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="rfscale-real-")
        for tree, L in (("a", 4), ("a", 6), ("b", 8)):
            os.makedirs(os.path.join(cls.top, tree), exist_ok=True)
            subprocess.run([os.environ["RFSWEEP"], "L", str(L), "runs", "5", "rMin", "1.9", "rMax", "3.5"],
                           cwd=os.path.join(cls.top, tree), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, check=True, timeout=300)
        os.makedirs(os.path.join(cls.top, "m"))
        for R in ("2.6", "3.0", "3.5"):
            subprocess.run([os.environ["RFMEAN"], "L", "10", "R", R, "runs", "3"], cwd=os.path.join(cls.top, "m"),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True, timeout=300)
        cls.spanning = run_rfscale(["spanning", "a", "b", "--series", "AllSpanningMoments"], cls.top)
        cls.jump = run_rfscale(["spanning", "a", "b", "--series", "AllSpanningMoments", "--moment", "1",
                                "-o", "jump"], cls.top)
        # Avalanches span a lattice of L = 10 at every one of these disorders: the fit
        # keeps them only when told to.
        cls.sizes = run_rfscale(["sizes", "m/data", "--rc", "2.16", "--smin", "2", "--keep-spanning"], cls.top)
        cls.sizes_cut = run_rfscale(["sizes", "m/data", "--rc", "2.16", "--smin", "2", "-o", "cut"], cls.top)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def test_spanning_prints_the_table_and_writes_both_images(self):
        result = self.spanning
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        rows, (S, compared) = table(result.stdout)
        self.assertEqual(set(rows), set(TRUE))
        for row in rows.values():
            self.assertTrue(numpy.isfinite(row["value"]))
            assert_total(self, row)
        self.assertGreater(compared, 0)
        self.assertIn("AllSpanningMoments, moment 0, D = 3: L = 4, 6, 8", result.stdout)
        images = ["sweeps_AllSpanningMoments_D3.png", "collapse_AllSpanningMoments_D3.png"]
        self.assertEqual(re.findall(r"^Writing image (\S+)$", result.stdout, re.M), images)
        self.assertEqual({p for p in files_under(self.top, ".png") if not p.startswith(("m/", "jump/"))},
                         set(images))
        for image in images:
            self.assert_image(os.path.join(self.top, image), (800, 600))

    def test_moment_one_prints_beta_over_nu_and_writes_its_images(self):
        result = self.jump
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("AllSpanningMoments, moment 1, D = 3: L = 4, 6, 8", result.stdout)
        rows, _ = table(result.stdout)
        self.assertEqual(set(rows), {"Rc", "1/nu", "beta/nu"})
        self.assertTrue(all(numpy.isfinite(row["total"]) for row in rows.values()))
        for image in ("sweeps_AllSpanningMoments_moment1_D3.png", "collapse_AllSpanningMoments_moment1_D3.png"):
            self.assert_image(os.path.join(self.top, "jump", image), (800, 600))

    def test_sizes_prints_the_table_and_writes_the_collapse(self):
        result = self.sizes
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("FiniteSize, D = 3, L = 10: R = 2.6, 3, 3.5", result.stdout)
        self.assertRegex(result.stdout, r"(?m)^lattice cutoff: kept \(--keep-spanning\) though avalanches spanned "
                                        r"L = 10: R = 2\.6 \(\S+ ± \S+ per run\), R = 3 .*\(spanning any direction\)$")
        cut = self.sizes_cut
        self.assertEqual((cut.returncode, cut.stdout), (1, ""))
        self.assertRegex(cut.stderr, r"\Arfscale: cannot collapse the curves: fewer than three disorders at which "
                                     r"the lattice of L = 10 held every avalanche \(\d\): avalanches spanned it at "
                                     r"R = 2\.6 ")
        self.assertFalse(os.path.exists(os.path.join(self.top, "cut")))
        rows, _ = table(result.stdout)
        self.assertEqual(set(rows), {"Rc", "tau+sigma*beta*delta", "sigma", "1/sigma"})
        self.assertGreater(rows["sigma"]["value"], 0)
        self.assert_image(os.path.join(self.top, "m", "data", "collapse_FiniteSize_D3_L10.png"), (800, 600))


class ErrorsTest(unittest.TestCase):
    """Every failure is one line on the error stream, a non-zero status, and no image."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="rfscale-errors-")
        self.addCleanup(shutil.rmtree, self.top, True)

    def sweeps(self, top, sizes, D=3):
        series = f"Infinite{D}DMoments"
        for L in sizes:
            range_file(top, L, numpy.exp(-DISORDERS), numpy.full(DISORDERS.size, 0.01), 4, D=D, series=series)

    def test_error_cases(self):
        bad = "data/Infinite3DMoments/RRange_Infinite3DMoments0_D3_L16_seed1_seed404"
        one_run = "data/Infinite3DMoments/RRange_Infinite3DMoments0_D3_L16_seed1_seed2"
        cases = [
            # name, tree maker, arguments, status, message part
            ("one size only", lambda t: self.sweeps(t, [8]), ["spanning", "."], 1,
             "Infinite3DMoments: sweeps of 1 size (L = 8) for D = 3; at least three are needed"),
            ("mixed dimensions", lambda t: (self.sweeps(t, [8, 16]), self.sweeps(t, [32], D=2)),
             ["spanning", "."], 1, "lattices of different dimensions: D = 2 in"),
            ("not in the data format", lambda t: (self.sweeps(t, [8, 32]), write(t, bad, b"2.0 1 0.1\nspanning\n")),
             ["spanning", "."], 1, f"{bad}: not in the data format: line 2 holds 'spanning'"),
            ("no RRange files", lambda t: write(t, "data/notes", b"1 2\n"), ["spanning", "."], 1,
             ".: no RRange_Infinite<D>DMoments0 files (rfsweep writes them)"),
            ("no such directory", lambda t: None, ["spanning", "nowhere"], 1, "nowhere: no such directory"),
            ("two sweeps of one size", lambda t: (self.sweeps(os.path.join(t, "a"), [8, 16]),
                                                  self.sweeps(os.path.join(t, "b"), [16, 32])),
             ["spanning", "a", "b"], 1, "two sweeps of L = 16: a/data/"),
            ("unwritable output directory", lambda t: (self.sweeps(t, [8, 16, 32]), write(t, "out", b"")),
             ["spanning", ".", "-o", "out"], 1, "rfscale: out: cannot write: File exists"),
            ("runs not whole", lambda t: (self.sweeps(t, [8, 16]),
                                          write(t, "data/Infinite3DMoments/RRange_Infinite3DMoments0_D3_L32_seed1_seed3",
                                                b"2 1 0.1\n2.1 1 0.1\n")),
             ["spanning", "."], 1, "3 seeds for 2 disorders is no whole number of runs per disorder"),
            ("no distributions above Rc", lambda t: write(
                t, "data/FiniteSize/Average_FiniteSize_D3_L8_R2.000_seed1_seed3", b"1 0.5 0.1\n"),
             ["sizes", ".", "--rc", "2.16"], 1, "size distributions at 0 disorders above Rc = 2.16 for L = 8"),
            ("a series that does not span", lambda t: self.sweeps(t, [8, 16, 32]),
             ["spanning", ".", "--series", "FiniteMoments"], 2,
             "--series takes AllSpanningMoments or Infinite<d>DMoments, not 'FiniteMoments'"),
            ("moment 1 without its files", lambda t: self.sweeps(t, [8, 16, 32]), ["spanning", ".", "--moment", "1"],
             1, ".: no RRange_Infinite<D>DMoments1 files (rfsweep writes them)"),
            ("moment 2", lambda t: self.sweeps(t, [8, 16, 32]), ["spanning", ".", "--moment", "2"], 2,
             "--moment: takes 0 (spanning avalanches per run) or 1"),
            ("Rc outside the disorders", lambda t: self.sweeps(t, [8, 16, 32]), ["spanning", ".", "--rc", "9"], 2,
             "--rc 9 lies outside the disorders measured, 1.7 to 2.7"),
            ("1/nu not positive", lambda t: self.sweeps(t, [8, 16, 32]), ["spanning", ".", "--nu-inverse", "0"], 2,
             "--nu-inverse: expected a positive number, not '0'"),
            ("1/nu not a number", lambda t: None, ["spanning", ".", "--nu-inverse", "inf"], 2,
             "--nu-inverse: expected a number, not 'inf'"),
            ("theta for moment 1", lambda t: self.sweeps(t, [8, 16, 32]),
             ["spanning", ".", "--moment", "1", "--theta", "0"], 2, "--theta fixes the exponent of moment 0"),
            ("nothing left to fit", lambda t: self.sweeps(t, [8, 16, 32]),
             ["spanning", ".", "--theta", "0", "--rc", "2.2", "--nu-inverse", "1"], 2, "leave nothing to fit"),
            ("a pipe for a range file", lambda t: (self.sweeps(t, [8, 32, 64]), os.mkfifo(os.path.join(t, bad))),
             ["spanning", "."], 1, f"{bad}: not a regular file"),
            ("negative uncertainty", lambda t: (self.sweeps(t, [8, 32]), write(t, bad, b"2 1 0.1\n2.1 1 -0.1\n")),
             ["spanning", "."], 1, f"{bad}: not in the data format: line 2: the uncertainty -0.1 is negative"),
            ("a mean beyond any data", lambda t: (self.sweeps(t, [8, 32]), write(t, bad, b"2 -1e+308 0.1\n")),
             ["spanning", "."], 1, f"{bad}: not in the data format: line 1 holds -1e+308, beyond the magnitude"),
            ("one run per disorder", lambda t: (self.sweeps(t, [8, 32]), write(t, one_run, b"2 1 1\n2.1 0 0\n")),
             ["spanning", "."], 1,
             f"{one_run}: one run per mean, which gives no uncertainty; the fit needs at least two"),
            ("distributions of one run", lambda t: [write(
                t, f"data/FiniteSize/Average_FiniteSize_D3_L8_R{R}_seed1_seed1", b"1 0.5 0.5\n")
                for R in ("2.500", "3.000", "3.500")],
             ["sizes", ".", "--rc", "2.16"], 1, "one run per mean, which gives no uncertainty"),
            ("no subcommand", lambda t: None, [], 2, "(see rfscale --help)"),
            ("sizes without Rc", lambda t: None, ["sizes", "."], 2, "the following arguments are required: --rc"),
        ]
        for name, make, args, status, message in cases:
            with self.subTest(case=name):
                top = tempfile.mkdtemp(dir=self.top)
                make(top)
                try:
                    result = run_rfscale(args, top, timeout=120)
                except subprocess.TimeoutExpired:
                    self.fail("rfscale still running after 120 s")
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertRegex(result.stderr, r"\Arfscale: [^\n]+\n\Z")
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(files_under(top, ".png"), set())


    def test_failed_standard_output_costs_no_image(self):
        # The table cannot be printed: both images are written all the same, then
        # the failure is told in one line, status 1; a reader that has gone ends
        # the command by the broken-pipe signal, with nothing said.
        self.collapsible(self.top, [8, 16, 32])
        images = {"sweeps_Infinite3DMoments_D3.png", "collapse_Infinite3DMoments_D3.png"}
        for case, shell, status, message in (
                ("full", ">/dev/full", 1, "rfscale: error writing standard output: No space left on device\n"),
                ("closed", ">&-", 1, "rfscale: error writing standard output: Bad file descriptor\n"),
                ("reader gone", "| head -c 1 >/dev/null; exit ${PIPESTATUS[0]}", 128 + signal.SIGPIPE, "")):
            with self.subTest(case=case):
                for image in images & set(os.listdir(self.top)):
                    os.remove(os.path.join(self.top, image))
                result = subprocess.run(["bash", "-c", f"'{RFSCALE}' spanning . {shell}"], cwd=self.top,
                                        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600,
                                        env=dict(os.environ, MPLBACKEND="Agg"))
                self.assertEqual((result.returncode, result.stderr), (status, message))
                self.assertEqual({n for n in os.listdir(self.top) if n.endswith((".png", ".part"))}, images)

    def collapsible(self, top, sizes):
        """Sweeps of the form the fit recovers, so that the command gets to its output."""
        rng = numpy.random.default_rng(3)
        for L in sizes:
            range_file(top, L, synthetic(L, rng), numpy.full(DISORDERS.size, NOISE), 10)

    def test_trees_of_any_depth(self):
        # Deeper than Python's recursion limit: walked to the sweeps at its bottom.
        deep = os.path.join(self.top, "data")
        for _ in range(1001):  # os.makedirs recurses
            os.mkdir(deep)
            deep = os.path.join(deep, "d")
        self.addCleanup(subprocess.run, ["rm", "-rf", os.path.join(self.top, "data")], check=True)
        self.collapsible(os.path.dirname(deep), [8, 16, 32])
        result = run_rfscale(["spanning", "data", "-q"], self.top)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("Infinite3DMoments, moment 0, D = 3: L = 8, 16, 32", result.stdout)

    def test_a_failed_write_leaves_the_older_images_whole(self):
        rng = numpy.random.default_rng(3)
        for L in SIZES:
            range_file(self.top, L, synthetic(L, rng), numpy.full(DISORDERS.size, NOISE), 10)
        images = {name: os.path.join(self.top, name)
                  for name in ("sweeps_Infinite3DMoments_D3.png", "collapse_Infinite3DMoments_D3.png")}
        self.assertEqual(run_rfscale(["spanning", ".", "-q"], self.top).returncode, 0)
        older = {}
        for name, path in images.items():
            with open(path, "rb") as stream:
                older[name] = stream.read()
        result = run_rfscale(["spanning", ".", "--dpi", "120"], self.top, preexec_fn=limit_file_size)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"\Arfscale: \S+\.png: cannot write: File too large; "
                                        r"the image there before is left as it was\n\Z")
        self.assertNotIn("Writing image", result.stdout)
        self.assertEqual({name for name in os.listdir(self.top) if name.endswith((".png", ".part"))}, set(images))
        for name, path in images.items():
            with open(path, "rb") as stream:
                self.assertEqual(stream.read(), older[name], name)

    def test_missing_scipy(self):
        self.sweeps(self.top, [8, 16, 32])
        fake = write(self.top, "fake/scipy/__init__.py", b"raise ImportError(\"No module named 'scipy'\")\n")
        result = subprocess.run([RFSCALE, "spanning", "."], cwd=self.top, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=300,
                                env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(fake))))
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"\Arfscale: needs scipy for python3 \(Debian package python3-scipy\)[^\n]*\n\Z")
        self.assertEqual(files_under(self.top, ".png"), set())


def size_bins():
    """The centres of the programs' size bins up to 10^5."""
    centres, previous, k = [], 0, 0
    while previous < 100000:
        upper = int(numpy.exp(numpy.log(1.1) * (k + 1)) - 1e-10)
        if upper > previous:
            centres.append((previous + upper + 1) * 0.5)
        previous, k = max(previous, upper), k + 1
    return numpy.array(centres)


def size_files(top, disorders, exponent=2.0, sigma=0.25, rc=2.16, seed=7):
    """rfmean's averages of D(S, R) = S^-exponent exp(-S^sigma (R - Rc)) for L = 64,
    with 3 % noise."""
    S = size_bins()
    rng = numpy.random.default_rng(seed)
    for R in disorders:
        clean = S ** -exponent * numpy.exp(-S ** sigma * (R - rc))
        noisy = clean * (1 + 0.03 * rng.normal(size=S.size))
        write(top, f"data/FiniteSize/Average_FiniteSize_D3_L64_R{R:.3f}_seed1_seed10",
              data_lines(list(zip(S, noisy, 0.03 * clean)), 3))


def spanning_files(top, sizes=SIZES, disorders=DISORDERS, rc=2.2, inv_nu=0.7, exponent=0.1, moment=0,
                   noise=NOISE, amplitude=None, seed=1):
    """RRange files of the form of moment 0 (L^theta exp(-x^2)) or of moment 1
    (L^(-beta/nu) 0.8 / (1 + e^(2x))), x = L^(1/nu) (R - Rc), with Gaussian noise;
    amplitude (L -> factor) multiplies some sizes by a factor no power of L gives."""
    rng = numpy.random.default_rng(seed)
    for L in sizes:
        x = L ** inv_nu * (disorders - rc)
        clean = L ** exponent * numpy.exp(-x ** 2) if moment == 0 else L ** -exponent * 0.8 / (1 + numpy.exp(2 * x))
        values = clean * (amplitude or {}).get(L, 1.0) + rng.normal(0.0, noise, x.size)
        range_file(top, L, values, numpy.full(x.size, noise), 10, moment=moment, disorders=disorders)


def range_files_of_zeros(top):
    """Sweeps that never span: with Rc and 1/nu fixed, theta scales nothing."""
    for L in SIZES:
        range_file(top, L, numpy.zeros(DISORDERS.size), numpy.full(DISORDERS.size, NOISE), 10)


class FailureRulesTest(unittest.TestCase):
    """A collapse that fails is never printed as a result: each rule on data made to
    break it ends the command with the reason on the error stream, status 1, nothing on
    the standard output and no image."""

    def test_each_rule_on_data_that_breaks_it(self):
        top = tempfile.mkdtemp(prefix="rfscale-rules-")
        self.addCleanup(shutil.rmtree, top, True)
        # The size distributions of a small real lattice, fitted only from S = 3000 on,
        # where a few bins of each curve are left: the minimiser pulls the curves apart
        # until only their ends touch.  (Avalanches span L = 64 at R = 2.45: kept here,
        # where the overlap is the point.)
        for R in ("2.45", "2.6", "2.8"):
            os.makedirs(os.path.join(top, "real", R))
            subprocess.run([os.environ["RFMEAN"], "L", "64", "R", R, "runs", "20"],
                           cwd=os.path.join(top, "real", R), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           check=True, timeout=300)
        near = numpy.round(numpy.linspace(2.19, 2.21, 101), 6)
        cases = [
            # name, files, arguments, pattern of the message
            ("overlap", None, ["sizes", "real", "--rc", "2.178", "--smin", "3000", "--keep-spanning"],
             r"the minimum lies within one error bar of the least overlap \(every curve with 25% of its points "
             r"compared\): the curves were pulled apart"),
            ("quality", lambda d: spanning_files(d, amplitude={16: 1.5, 32: 0.7}),
             ["spanning", ".", "--rc", "2.2", "--nu-inverse", "0.7"],
             r"quality S = [1-9]\d+(\.\d*)? is above 10: the curves do not fall on one curve"),
            ("bound of the search", lambda d: spanning_files(d, rc=1.55), ["spanning", "."],
             r"Rc = 1\.7\d* lies within one error bar \(\S+\) of the bound 1\.7 of the search"),
            ("no error bar", lambda d: range_files_of_zeros(d), ["spanning", ".", "--rc", "2.2", "--nu-inverse", "0.7"],
             r"S is not curved upwards at its minimum, so it sets no error bar"),
            ("theta < 0", lambda d: spanning_files(d, exponent=-0.3), ["spanning", "."],
             r"theta = -0\.[23]\d* ± \S+ lies below 0 \(the spanning avalanches cannot thin out as the lattice "
             r"grows\) by more than its error, which no exponent does in D = 3 < 6"),
            ("1/nu > 2", lambda d: spanning_files(d, sizes=(4, 6, 8, 12), disorders=near, inv_nu=2.4),
             ["spanning", "."], r"1/nu = 2\.[34]\d* ± \S+ lies above its mean-field value 2 by more than its error"),
            ("beta/nu > 1", lambda d: spanning_files(d, exponent=1.4, moment=1, noise=0.001),
             ["spanning", ".", "--moment", "1"], r"beta/nu = 1\.\d+ ± \S+ lies above its mean-field value 1 "),
            ("sigma > 1/2", lambda d: size_files(d, (2.17, 2.18, 2.19, 2.2), sigma=0.7),
             ["sizes", ".", "--rc", "2.16", "--smax", "3000"],
             r"sigma = 0\.[67]\d* ± \S+ lies above its mean-field value 1/2 "),
            ("tau + sigma beta delta > 9/4", lambda d: size_files(d, (2.4, 2.6, 2.8, 3.0), exponent=2.6),
             ["sizes", ".", "--rc", "2.16"], r"tau\+sigma\*beta\*delta = 2\.[56]\d* ± \S+ lies above its mean-field "
                                             r"value 9/4 "),
        ]
        for name, make, args, message in cases:
            with self.subTest(rule=name):
                where = top if make is None else tempfile.mkdtemp(dir=top)
                if make is not None:
                    make(where)
                result = run_rfscale([*args, "-o", "images"], where)
                self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
                self.assertRegex(result.stderr, r"\Arfscale: [^\n]+\n\Z")
                self.assertRegex(result.stderr, message)
                self.assertFalse(os.path.exists(os.path.join(where, "images")) and
                                 files_under(os.path.join(where, "images"), ".png"))
        # From S = 100 on the same curves overlap enough: the fit compares a quarter of
        # every curve or more instead of the few points where their ends touch.
        result = run_rfscale(["sizes", "real", "--rc", "2.178", "--smin", "100", "--keep-spanning", "-o", "images"],
                             top)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        share = re.search(r"^quality S = \S+ over (\d+) points; every curve has (\d+)% or more of its points compared$",
                          result.stdout, re.M)
        self.assertGreaterEqual(int(share.group(2)), 25)
        self.assertGreater(int(share.group(1)), 30)

    def test_six_dimensions_and_more_know_no_bound(self):
        from rfim.scaling import systematics
        values, errors = {"1/nu": 2.5, "sigma": 0.7, "theta": -0.2}, {"1/nu": 0.1, "sigma": 0.05, "theta": 0.1}
        self.assertEqual(len(systematics.forbidden(values, errors, 5)), 3)
        self.assertEqual(systematics.forbidden(values, errors, 6), [])
        # Within its error a value is not beyond the bound.
        self.assertEqual(systematics.forbidden({"1/nu": 2.05}, {"1/nu": 0.1}, 3), [])


class TotalErrorTest(unittest.TestCase):
    """The parts of the total error from refits, on fits made here."""

    def test_parts_are_the_largest_change_and_add_in_quadrature(self):
        from rfim.scaling import systematics

        def result(*values, problems=()):
            return collapse.Fit(numpy.array(values), numpy.array([0.3, 0.4]), 1.0, 10, 1.0, problems)

        central = result(1.0, 2.0)
        variants = [("smallest L", "L >= 16", lambda: result(1.1, 1.9)),
                    ("smallest L", "L >= 24", lambda: result(0.7, 2.05)),
                    ("smallest L", "L >= 32", lambda: result(9.0, 9.0, problems=("pulled apart",))),
                    ("window", "R >= 2", lambda: result(1.0, 2.0)),
                    ("variable", "R - Rc", lambda: (_ for _ in ()).throw(ValueError("no overlap")))]
        with self.assertRaisesRegex(ValueError, "no refit over the variable collapses, so its systematic error "
                                                "is unknown \\(R - Rc: no overlap\\)"):
            systematics.analyse(central, variants)
        analysis = systematics.analyse(central, variants[:4])
        numpy.testing.assert_allclose(analysis.parts["smallest L"], [0.3, 0.1])
        numpy.testing.assert_allclose(analysis.parts["window"], [0.0, 0.0])
        numpy.testing.assert_allclose(analysis.total, [numpy.hypot(0.3, 0.3), numpy.hypot(0.4, 0.1)])
        self.assertEqual([v.failure for v in analysis.variants], ["", "", "pulled apart", ""])
        value, statistical, parts, total = systematics.derived(analysis, lambda v: 1 / v[1], 0.1)
        self.assertAlmostEqual(parts["smallest L"], 1 / 1.9 - 0.5)
        self.assertAlmostEqual(total, numpy.hypot(0.1, 1 / 1.9 - 0.5))


class InstallTest(unittest.TestCase):
    """The installed command finds the package rfim away from the source tree."""

    def test_installed_command_fits(self):
        top, _, installed = install_plot_commands(self, "rfscale")
        rng = numpy.random.default_rng(1)
        for L in SIZES[:3]:
            range_file(top, L, synthetic(L, rng), numpy.full(DISORDERS.size, NOISE), 10)
        result = run_rfscale(["spanning", "data", "-q", "--theta", "0.1"], top, program=installed)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        rows, _ = table(result.stdout)
        self.assertEqual(rows["theta"]["value"], 0.1)
        self.assertIsNone(rows["theta"]["total"])
        self.assertTrue(os.path.isfile(os.path.join(top, "data", "collapse_Infinite3DMoments_D3.png")))


if __name__ == "__main__":
    unittest.main()
