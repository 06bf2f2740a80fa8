"""The avalanche dynamics: fits recovering synthetic pulses of known exponents and
shape, the infinite-range model at its critical point, the Python measurements against
rfdynamics' files, and rfscale dynamics as a user runs it.

CTest passes RFSCALE, RFDYNAMICS and RFIM_BUILD_DIR (for the compiled engines)."""

import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("RFIM_BUILD_DIR")
sys.path.insert(0, os.path.join(HERE, "..", "..", "python"))
if BUILD:
    sys.path.insert(0, os.path.join(BUILD, "python"))
RFSCALE = os.environ.get("RFSCALE", os.path.join(HERE, "..", "rfscale"))
RFDYNAMICS = os.environ.get("RFDYNAMICS")

from rfim import meanfield  # noqa: E402
from rfim.scaling import dynamics, reading  # noqa: E402


def within(test, estimate, truth, what, sigmas=2.5, largest_error=None):
    test.assertLess(abs(estimate.value - truth), sigmas * estimate.total,
                    f"{what}: {estimate.value:.4f} ± {estimate.total:.4f}, expected {truth}")
    if largest_error is not None:
        test.assertLess(estimate.total, largest_error, f"{what}: an error too large to say anything")


def skewed(u, skew):
    """A pulse shape of unit area that leans by skew (0: the parabola 6u(1 - u))."""
    return 6 * u * (1 - u) * (1 + skew * (1 - 2 * u))


def shape_cells(skew, cells=dynamics.SHAPE_POINTS):
    """The exact mean of skewed() over each cell of t/T."""
    fine = (numpy.arange(cells * 1000) + 0.5) / (cells * 1000)
    return skewed(fine, skew).reshape(cells, 1000).mean(axis=1)


def synthetic_run(rng, count, x, alpha, skew, amplitude=20.0):
    """Avalanches with D(T) ~ T^-alpha (T from 1 to 3000), pulses V(t) Poisson about
    amplitude T^(x - 1) f((t + 1/2) / T) (so <S>(T) ~ T^x), the first and last steps at
    least 1, as a sweep's arrays."""
    u = rng.uniform(size=count)
    low, high = 1.0, 3001.0
    T = numpy.floor((low ** (1 - alpha) + u * (high ** (1 - alpha) - low ** (1 - alpha))) ** (1 / (1 - alpha)))
    T = T.astype(numpy.int64)
    start = numpy.concatenate(([0], numpy.cumsum(T)))
    owner = numpy.repeat(numpy.arange(count), T)
    t = numpy.arange(start[-1]) - start[owner]
    mean = amplitude * T[owner] ** (x - 1.0) * skewed((t + 0.5) / T[owner], skew)
    profile = rng.poisson(mean)
    ends = numpy.concatenate((start[:-1], start[1:] - 1))
    profile[ends] = numpy.maximum(profile[ends], 1)
    # One-step avalanches of every size up to 64 besides: the conditional means end at
    # their first bin without an avalanche (as rfdynamics writes them), and these fill
    # the sizes below the pulses' smallest; they lie below every window fitted.
    profile = numpy.concatenate((profile, numpy.arange(1, 65)))
    T = numpy.concatenate((T, numpy.ones(64, dtype=numpy.int64)))
    start = numpy.concatenate(([0], numpy.cumsum(T)))
    count = T.size
    sizes = numpy.add.reduceat(profile, start[:-1])
    return dict(shells=T, size=sizes, spanning=numpy.zeros(count, dtype=bool), profile=profile,
                profile_start=start)


class SyntheticPulsesTest(unittest.TestCase):
    """Pulses of known exponents and shape, with Poisson noise: every fit recovers its
    number within its total error, and the shape checks tell a skewed shape from the
    parabola."""

    N = 10 ** 9

    def fitted(self, x, alpha, skew, seed):
        rng = numpy.random.default_rng(seed)
        averages = dynamics.measure_sweeps([synthetic_run(rng, 20000, x, alpha, skew) for _ in range(8)], self.N)
        return dynamics.fit_dynamics(averages, tmin=16, tmax=1000, shape_tmin=30)

    def test_exponents_shape_and_relation(self):
        for x, alpha, skew, seed in ((1.6, 2.2, 0.4, 1), (2.0, 2.0, 0.0, 2)):
            with self.subTest(x=x, alpha=alpha, skew=skew):
                fit = self.fitted(x, alpha, skew, seed)
                within(self, fit.inverse_sigma_nu_z, x, "<S>(T)", largest_error=0.1)
                within(self, fit.collapse, x, "the collapse", largest_error=0.1)
                within(self, fit.alpha, alpha, "D(T)", largest_error=0.15)
                # S ~ T^x carries D(T) over to D(S) ~ S^-tau, tau - 1 = (alpha - 1) / x.
                within(self, fit.tau, 1 + (alpha - 1) / x, "D(S)", largest_error=0.1)
                self.assertLess(fit.relation.deviations, 2.5)
                truth = shape_cells(skew)
                self.assertTrue(numpy.all(numpy.abs(fit.shape.f - truth) < 3 * fit.shape.band + 0.02),
                                f"{fit.shape.f} against {truth}, band {fit.shape.band}")
                half = truth.size // 2
                asymmetry = (truth[:half].sum() - truth[half:].sum()) / truth.sum()
                within(self, fit.shape.asymmetry, asymmetry, "the asymmetry")
                if skew == 0:
                    self.assertLess(fit.shape.parabola_chi2, 3.0)
                else:
                    self.assertGreater(abs(fit.shape.asymmetry.value), 5 * fit.shape.asymmetry.total)
                    self.assertGreater(fit.shape.parabola_chi2, 10.0)

    def test_fits_that_cannot_be_made_say_why(self):
        rng = numpy.random.default_rng(3)
        averages = dynamics.measure_sweeps([synthetic_run(rng, 3000, 1.6, 2.2, 0.0) for _ in range(4)], self.N)
        for keywords, reason in ((dict(tmin=2000, tmax=3000), r"<S>\(T\)"),
                                 (dict(tmin=16, tmax=40), "two octaves"),
                                 (dict(tmin=16, tmax=1000, shape_tmin=2500), "the shape collapse")):
            with self.subTest(**keywords), self.assertRaisesRegex(ValueError, reason):
                dynamics.fit_dynamics(averages, **keywords)

    def test_a_last_step_without_flips_is_no_part_of_the_duration(self):
        # Pulses [1, 2, 0] and [3]: durations 2 and 1.
        run = dynamics.measure_run([3, 1], [3, 3], [False, False], [1, 2, 0, 3], [0, 3, 4], 100)
        x, y = run["DurationHisto"]
        self.assertEqual(list(x), [1, 2])
        numpy.testing.assert_allclose(y * 100, [1, 1])
        numpy.testing.assert_allclose(run["PulseShapeT2"][1], [1] * 10 + [2] * 10)


class MeanFieldTest(unittest.TestCase):
    """The infinite-range model at its critical point: 1/sigma nu z = 2, alpha = 2,
    tau = 3/2 and the symmetric parabola, each within the fit's total error."""

    def test_exact_exponents_and_shape(self):
        runs = [meanfield.critical_avalanches(100000, seed) for seed in range(1, 11)]
        fit = dynamics.fit_dynamics(dynamics.measure_sweeps(runs, 10 ** 12), tmin=20, tmax=1000, shape_tmin=150)
        within(self, fit.inverse_sigma_nu_z, 2.0, "<S>(T)", sigmas=2, largest_error=0.1)
        within(self, fit.collapse, 2.0, "the collapse", sigmas=2, largest_error=0.1)
        within(self, fit.alpha, 2.0, "D(T)", sigmas=2, largest_error=0.1)
        within(self, fit.tau, 1.5, "D(S)", sigmas=2, largest_error=0.05)
        self.assertLess(fit.relation.deviations, 2)
        within(self, fit.shape.asymmetry, 0.0, "the asymmetry", sigmas=2, largest_error=0.02)
        self.assertLess(fit.shape.parabola_chi2, 3.0)

    def test_whole_sweeps_follow_the_relation_of_the_integrated_exponents(self):
        # Over whole sweeps at Rc (N = 10^6) the distributions have the integrated
        # exponents tau + sigma beta delta = 9/4 and alpha + beta delta / nu z = 7/2,
        # not 3/2 and 2; the relation (a - 1) / (t - 1) = 1/sigma nu z = 2 holds for them.
        N = 10 ** 6
        runs = [meanfield.sweep(N, meanfield.CRITICAL_DISORDER, seed) for seed in range(1, 9)]
        for run in runs:
            self.assertEqual(run["size"].sum(), N)
        fit = dynamics.fit_dynamics(dynamics.measure_sweeps(runs, N), tmin=10, tmax=300)
        within(self, fit.tau, 2.25, "D(S)", largest_error=0.05)
        within(self, fit.alpha, 3.5, "D(T)", largest_error=0.3)
        self.assertGreater(fit.alpha.value - 2.0, 3 * fit.alpha.total)
        within(self, fit.inverse_sigma_nu_z, 2.0, "<S>(T)", largest_error=0.3)
        self.assertLess(fit.relation.deviations, 2)

    def test_a_window_of_the_field_flips_what_mean_field_theory_says(self):
        # Above Rc, m(H) is the one solution of m = erf((H + m) / (R sqrt 2)): the spins
        # flipped from H = -0.1 to 0.1 (drawing only the fields that window reaches) are
        # N (m(0.1) - m(-0.1)) / 2, up to the binomial noise of the fields, about sqrt N.
        from scipy.optimize import brentq
        from scipy.special import erf
        N, R = 10 ** 7, 1.2

        def m(H):
            return brentq(lambda v: v - erf((H + v) / (R * numpy.sqrt(2))), -1, 1)

        expected = N * (m(0.1) - m(-0.1)) / 2
        flipped = [meanfield.sweep(N, R, seed, fields=(-0.1, 0.1))["size"].sum() for seed in (1, 2)]
        for count in flipped:
            self.assertLess(abs(count - expected), 10 * numpy.sqrt(N), f"{count} spins, expected {expected:.0f}")

    def test_the_branching_is_critical(self):
        # A Poisson(1) offspring: P(T > t) ~ 2 / t for the critical Galton-Watson process.
        run = meanfield.critical_avalanches(200000, 5, max_steps=100000)
        T = run["shells"]
        for t in (50, 200):
            self.assertAlmostEqual(numpy.mean(T > t) * t / 2, 1.0, delta=0.15)
        self.assertTrue(numpy.array_equal(numpy.add.reduceat(run["profile"], run["profile_start"][:-1]),
                                          run["size"]))


@unittest.skipUnless(RFDYNAMICS and BUILD, "needs RFDYNAMICS and RFIM_BUILD_DIR (CTest passes them)")
class MeasurementTest(unittest.TestCase):
    """rfim's sweeps measured in Python give rfdynamics' files."""

    def test_python_measurements_equal_the_files(self):
        try:
            import rfim
            rfim.Simulation
        except ImportError as error:
            self.skipTest(f"no compiled engines: {error}")
        with tempfile.TemporaryDirectory() as top:
            done = subprocess.run([RFDYNAMICS, "D", "3", "L", "20", "R", "2.3", "seed", "3", "runs", "3"], cwd=top,
                                  capture_output=True, text=True, env=dict(os.environ, OMP_NUM_THREADS="2"))
            self.assertEqual(done.returncode, 0, done.stderr)
            (run,) = reading.dynamics_averages([top])
            files = run.averages
        python = dynamics.measure(3, 20, 2.3, [3, 4, 5])
        compared = set()
        for name, (x, mean, sd, _) in python.items():
            if name not in files:
                self.assertEqual(x.size, 0, name)
                continue
            fx, fmean, fsd, runs = files[name]
            self.assertEqual(runs, 3)
            self.assertEqual(fx.size, x.size, name)
            if x.size:
                numpy.testing.assert_allclose(fx, x, rtol=1e-6, err_msg=name)  # the first x has 6 digits
                numpy.testing.assert_allclose(fmean, mean, rtol=1e-9, atol=1e-300, err_msg=name)
                numpy.testing.assert_allclose(fsd, sd, rtol=1e-6, atol=1e-12 * numpy.abs(mean).max(), err_msg=name)
                compared.add(name)
        self.assertTrue({"DurationHisto", "SizeHisto", "SizeGivenDuration", "DurationGivenSize", "ShapeDurations",
                         "PulseShapeT8", "PulseShapeS16", "PowerSpectrum"} <= compared, compared)


def run_rfscale(args, cwd):
    return subprocess.run([RFSCALE, *args], cwd=cwd, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          env=dict(os.environ, MPLBACKEND="Agg"), timeout=600)


@unittest.skipUnless(RFDYNAMICS, "needs RFDYNAMICS (CTest passes it)")
class CommandTest(unittest.TestCase):
    """rfscale dynamics on a tree of rfdynamics: the table, the images, the failures."""

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp()
        for L, seed in ((24, 1), (40, 1), (24, 5)):
            where = os.path.join(cls.top, f"L{L}_seed{seed}")
            os.mkdir(where)
            done = subprocess.run([RFDYNAMICS, "D", "3", "L", str(L), "R", "2.25", "runs", "12", "seed", str(seed)],
                                  cwd=where, capture_output=True, text=True,
                                  env=dict(os.environ, OMP_NUM_THREADS="2"))
            assert done.returncode == 0, done.stderr

    @classmethod
    def tearDownClass(cls):
        import shutil
        shutil.rmtree(cls.top)

    def table(self, args, shift):
        """{exponent and source: [value, statistical, systematic, (shift,) total]}."""
        with tempfile.TemporaryDirectory() as images:
            done = run_rfscale(["dynamics", *args, "--tmin", "8", "--tmax", "200", "-o", images], self.top)
            self.assertEqual(done.returncode, 0, done.stderr)
            written = sorted(os.path.basename(p) for p in glob.glob(os.path.join(images, "*.png")))
            self.assertEqual(written, ["dynamics_D3_L40_R2.250.png", "shapes_D3_L40_R2.250.png"])
            for path in glob.glob(os.path.join(images, "*.png")):
                with open(path, "rb") as image:
                    self.assertEqual(image.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertIn("D = 3, L = 40, R = 2.250: 12 runs", done.stdout)
        self.assertRegex(done.stdout, r"scaling relation .* standard errors\)")
        self.assertRegex(done.stdout, r"asymmetry [-+]\d\.\d+ ± \d\.\d+")
        numbers = r" +(\S+)" * (5 if shift else 4)
        rows = {f"{name} {source}": [float(v) for v in values] for name, source, *values in re.findall(
            r"^(1/sigma nu z|sigma nu z|alpha\+beta delta/nu z|tau\+sigma beta delta) +(\S+(?: V\(t\|T\))?)"
            + numbers + r" +\S+ +\S+$", done.stdout, re.M)}
        self.assertEqual(len(rows), 5, done.stdout)
        return rows, done.stdout

    def test_table_and_images(self):
        one, stdout = self.table(["L40_seed1"], shift=False)
        self.assertIn("one lattice size: the totals have no finite-size error", stdout)
        for name, (value, statistical, systematic, total) in one.items():
            self.assertAlmostEqual(total, numpy.hypot(statistical, systematic), delta=2e-4, msg=name)
        # The model's 3D value is about 1.75; a small lattice is not far from it.
        self.assertLess(abs(one["1/sigma nu z <S>(T)"][0] - 1.75), 0.2)
        # With L = 24 beside it, the change from L = 24 is one more part of the total.
        two, stdout = self.table(["L40_seed1", "L24_seed1"], shift=True)
        self.assertIn("shift from L = 24", stdout)
        for name, (value, statistical, systematic, shift, total) in two.items():
            self.assertEqual(value, one[name][0], name)
            self.assertAlmostEqual(total, numpy.sqrt(statistical ** 2 + systematic ** 2 + shift ** 2), delta=2e-4,
                                   msg=name)
        self.assertTrue(any(abs(row[3]) > 1e-3 for row in two.values()))

    def test_failures(self):
        with tempfile.TemporaryDirectory() as empty:
            for args, status, message in (
                    (["dynamics", "L40_seed1", "--tmin", "5000"], 1, "cannot fit the dynamics of L = 40: <S>(T)"),
                    (["dynamics", "L40_seed1", "--tmin", "50", "--tmax", "20"], 2, "is not below"),
                    (["dynamics", empty], 1, "rfdynamics writes them"),
                    (["dynamics", "L24_seed1", "L24_seed5"], 1, "two rfdynamics runs of L = 24"),
                    (["dynamics", "L40_seed1", "--tmin", "-3"], 2, "positive")):
                with self.subTest(args=args):
                    done = run_rfscale([*args, "-o", empty], self.top)
                    self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                    self.assertIn(message, done.stderr)
                    self.assertEqual(glob.glob(os.path.join(empty, "*.png")), [])


if __name__ == "__main__":
    unittest.main()


class StudyTest(unittest.TestCase):
    """examples/dynamics.sh on the averages kept in examples/dynamics: it runs no
    simulation again (they are all there) and its fits give the table kept beside them."""

    def test_the_kept_averages_give_the_kept_table(self):
        kept = os.path.join(HERE, "..", "..", "examples", "dynamics", "D3")
        with tempfile.TemporaryDirectory() as work:
            import shutil
            for size in ("L128", "L256"):
                shutil.copytree(os.path.join(kept, size, "data"), os.path.join(work, size, "data"))
            done = subprocess.run(["sh", os.path.join(HERE, "..", "..", "examples", "dynamics.sh"), "3", work],
                                  capture_output=True, text=True, timeout=600,
                                  env=dict(os.environ, RFDYNAMICS="false", RFSCALE=RFSCALE, MPLBACKEND="Agg"))
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(os.path.join(kept, "table.txt"), encoding="utf-8") as table:
                self.assertEqual(done.stdout, table.read())
            self.assertFalse(os.path.exists(os.path.join(work, "timings.txt")))
            self.assertTrue(os.path.isfile(os.path.join(work, "shapes_D3_L256_R2.250.png")))
