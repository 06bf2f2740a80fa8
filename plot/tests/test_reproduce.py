"""examples/reproduce.sh's bookkeeping on a tiny four-dimensional run: the sizes and
disorders it sweeps, the seeds of each average, resuming without running again, and
a fit that fails being reported in one line while the others go on.

CTest passes the programs through the environment: RFSCALE (the script), RFMEAN,
RFSWEEP (the built batch programs).
"""

import math
import os
import re
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "examples", "reproduce.sh")
RFSCALE = os.environ.get("RFSCALE", os.path.join(HERE, "..", "rfscale"))

DISORDERS_4D = ["3.600", "3.700", "3.800", "3.900", "3.950", "4.000", "4.050", "4.100", "4.150", "4.200",
                "4.300", "4.400", "4.600"]
SIZES_4D = ["4.350", "4.450", "4.600", "4.800", "5.000"]


def tree(top):
    """Every file under top with its modification time."""
    found = {}
    for directory, _, names in os.walk(top):
        for name in names:
            path = os.path.join(directory, name)
            found[os.path.relpath(path, top)] = os.stat(path).st_mtime_ns
    return found


class ReproduceTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="reproduce-")
        # rfscale as it is, except that the fit of moment 1 is made to fail, and that
        # the size fit keeps the disorders at which avalanches span the tiny lattice
        # (at every one of them: the script's bookkeeping is tested here, not the
        # lattice cutoff).
        cls.wrapper = os.path.join(cls.top, "rfscale")
        with open(cls.wrapper, "w") as stream:
            stream.write("#!/bin/sh\n"
                         "case \" $* \" in *\" --moment 1 \"*) echo 'rfscale: made to fail' >&2; exit 1 ;; esac\n"
                         "case $1 in sizes) set -- \"$@\" --keep-spanning ;; esac\n"
                         f"exec '{RFSCALE}' \"$@\"\n")
        os.chmod(cls.wrapper, 0o755)
        cls.env = dict(os.environ, RUNS_PERCENT="1", LARGEST_L="16", RFSCALE=cls.wrapper, MPLBACKEND="Agg")
        cls.first = cls.run_script("4", "work")
        cls.after_first = tree(os.path.join(cls.top, "work"))
        cls.second = cls.run_script("4", "work")

    @classmethod
    def run_script(cls, *args):
        return subprocess.run(["sh", SCRIPT, *args], cwd=cls.top, env=cls.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=600)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def test_sweeps_the_four_dimensional_sizes_and_disorders_with_fresh_seeds(self):
        out = self.first.stdout
        for L, runs in ((8, 30), (12, 15), (16, 7)):
            self.assertIn(f"L = {L}: {runs} runs at each of 13 disorders in", out)
            for i, R in enumerate(DISORDERS_4D):
                first = 1 + i * runs
                name = f"Average_Infinite4DMoments_D4_L{L}_R{R}_seed{first}_seed{first + runs - 1}"
                self.assertIn(f"L{L:03d}/R{R}/data/Infinite4DMoments/{name}", self.after_first)
        self.assertNotIn("L = 24", out)
        self.assertIn("size distributions of L = 16: 2 runs at each of 5 disorders in", out)
        for i, R in enumerate(SIZES_4D):
            self.assertIn(f"sizes_L016/R{R}/data/FiniteSize/Average_FiniteSize_D4_L16_R{R}_seed{1 + 2 * i}"
                          f"_seed{2 + 2 * i}", self.after_first)

    def test_a_failed_fit_is_one_line_and_the_others_go_on(self):
        out = self.first.stdout
        self.assertEqual(self.first.returncode, 1, self.first.stderr)
        self.assertEqual(re.findall(r"^reproduce\.sh: .*$", out, re.M),
                         ["reproduce.sh: the jump fit failed: rfscale: made to fail (within 8, 6 and 4 %)"])
        self.assertIn("Infinite4DMoments, moment 0, D = 4: L = 8, 12, 16", out)
        self.assertIn("FiniteSize, D = 4, L = 16: R = ", out)
        rows = dict(re.findall(r"^(Rc|1/nu|theta|beta/nu|tau\+sigma\*beta\*delta|1/sigma) +(.*)$", out, re.M))
        self.assertEqual(rows["beta/nu"].split(), ["failed"])
        for name in ("Rc", "1/nu", "theta", "tau+sigma*beta*delta", "1/sigma"):
            with self.subTest(quantity=name):
                # value, statistical, smallest, window, variable, corrections, Rc error,
                # lattice, total
                cells = rows[name].split()
                self.assertEqual(len(cells), 9)
                value, statistical, *parts, total = [math.nan if c == "-" else float(c) for c in cells]
                sizes = name in ("tau+sigma*beta*delta", "1/sigma")
                self.assertEqual((math.isnan(parts[3]), math.isnan(parts[4])), (sizes, not sizes))
                self.assertTrue(math.isnan(parts[5]))   # no larger lattice in the quick profile
                measured = [statistical] + [p for p in parts if not math.isnan(p)]
                self.assertAlmostEqual(total, math.sqrt(sum(p * p for p in measured)), delta=2e-4)
        # The size fit is made at the Rc that the spanning fit found (moment 1 failed),
        # with its total error carried.
        with open(os.path.join(self.top, "work", "fit_sizes.txt")) as stream:
            sizes = stream.read()
        fixed = re.search(r"^Rc +(\S+) +fixed( +fixed)+$", sizes, re.M).group(1)
        rc, *_, rc_total = rows["Rc"].split()
        self.assertEqual(float(fixed), float(rc))
        self.assertIn(f"refit (Rc error) Rc = {float(rc) - float(rc_total):g}: ", sizes)
        self.assertIn(f"the sizes at Rc = {rc} ± {rc_total} from moment 0 (the fit of moment 1 failed)", out)
        for image in ("collapse_Infinite4DMoments_D4.png", "collapse_FiniteSize_D4_L16.png"):
            self.assertTrue(os.path.isfile(os.path.join(self.top, "work", image)), image)

    def test_a_second_call_resumes_without_running_again(self):
        out = self.second.stdout
        for L in (8, 12, 16):
            self.assertIn(f"L = {L}: already swept in work/L{L:03d}", out)
        self.assertIn("size distributions of L = 16: already there in work/sizes_L016", out)
        # Only the fits' own files are written again.
        after = tree(os.path.join(self.top, "work"))
        self.assertEqual(set(after), set(self.after_first))
        self.assertEqual({p for p in after if after[p] != self.after_first[p] and not p.startswith(("fit_", "collapse",
                                                                                                    "sweeps"))},
                         set())
        table = out[out.index("D = 4: L = 8, 12, 16"):out.index("total:")]
        self.assertEqual(table, self.first.stdout[self.first.stdout.index("D = 4: L = 8, 12, 16"):
                                                  self.first.stdout.index("total:")])

    def test_fit_only_runs_nothing_and_fits_what_is_there(self):
        copy = os.path.join(self.top, "copy")
        shutil.copytree(os.path.join(self.top, "work"), copy)
        shutil.rmtree(os.path.join(copy, "L012", "R4.100"))
        shutil.rmtree(os.path.join(copy, "sizes_L016", "R5.000"))
        before = tree(copy)
        env = dict(self.env, FIT_ONLY="1", RFMEAN="/nonexistent/rfmean")
        result = subprocess.run(["sh", SCRIPT, "4", "copy"], cwd=self.top, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=600)
        self.assertIn("L = 12: 12 of 13 disorders there, the others not run (FIT_ONLY=1)", result.stdout)
        self.assertIn("L = 8: already swept in copy/L008", result.stdout)
        self.assertIn("size distributions of L = 16: 4 of 5 disorders there, the others not run (FIT_ONLY=1)",
                      result.stdout)
        self.assertIn("FiniteSize, D = 4, L = 16: R = 4.35, 4.45, 4.6, 4.8;", result.stdout)
        after = tree(copy)
        self.assertEqual({p for p in after if p not in before or after[p] != before[p]
                          if not p.startswith(("fit_", "collapse", "sweeps"))}, set())
        for value in ("2", "yes"):
            bad = subprocess.run(["sh", SCRIPT, "4", "copy"], cwd=self.top, env=dict(env, FIT_ONLY=value),
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
            self.assertEqual((bad.returncode, bad.stdout, bad.stderr),
                             (2, "", f"reproduce.sh: FIT_ONLY is 0 or 1, not '{value}'\n"))

    def test_a_dimension_it_does_not_know(self):
        for args in (["6"], []):
            with self.subTest(args=args):
                result = self.run_script(*args)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertEqual(result.stderr, "usage: reproduce.sh D [WORKDIR]   (D = 3, 4 or 5)\n")


if __name__ == "__main__":
    unittest.main()
