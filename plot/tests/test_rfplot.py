"""rfplot as a user runs it: on the output trees of small runs of rfonce, rfmean and
rfsweep, on console files written here, on broken input, and installed.

CTest passes the programs through the environment: RFPLOT (the script), RFONCE,
RFMEAN, RFSWEEP (the built batch programs), RFIM_BUILD_DIR and CMAKE_COMMAND (for the
installation test).
"""

import errno
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

import numpy
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
RFPLOT = os.environ.get("RFPLOT", os.path.join(HERE, "..", "rfplot"))

# Pixel sizes at the default resolution, as the README documents them.
SIZES = {
    "loop": (800, 800),
    "avalanches": (800, 600),
    "correlation": (800, 600),
    "moments": (1200, 450),
    "range": (1200, 800),
}

RANGE_SERIES = ["AllSpanningMoments", "Aval_moments", "CorrelMoments", "FiniteMoments",
                "Infinite1DMoments", "Infinite2DMoments", "Infinite3DMoments"]


def run_rfplot(args, cwd, program=RFPLOT, env=None):
    return subprocess.run([program, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=300,
                          env=dict(os.environ, **(env or {})))


def files_under(top, suffix):
    found = set()
    for directory, _, names in os.walk(top):
        found.update(os.path.relpath(os.path.join(directory, name), top)
                     for name in names if name.endswith(suffix))
    return found


def kind_of(image):
    name = os.path.basename(image)
    return "range" if "_vs_R_" in name else name.split("_")[0]


def data_lines(rows, columns):
    """Lines as the programs write them: "%.6g" for the first x, "%.14g" for the rest."""
    lines = []
    for number, row in enumerate(rows):
        assert len(row) == columns
        cells = [value if isinstance(value, str) else
                 ("%.6g" if number == 0 and column == 0 else "%.14g") % value
                 for column, value in enumerate(row)]
        lines.append(" ".join(cells) + "\n")
    return "".join(lines).encode("ascii")


def write(top, relative, content):
    path = os.path.join(top, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(content)
    return path


class ImageChecks:
    def assert_image(self, path, size, data_drawn=True):
        """A PNG of the given size with something on it; with data_drawn, coloured
        marks too (the axes and text are black and grey, every data series has a colour)."""
        self.assertTrue(os.path.isfile(path), path)
        with open(path, "rb") as stream:
            head = stream.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n", path)
        self.assertEqual(struct.unpack(">II", head[16:24]), size, path)
        pixels = numpy.asarray(Image.open(path).convert("RGB"), dtype=float)
        grey = pixels.mean(axis=2)
        inked = (grey < 200).mean()
        self.assertGreater(grey.std(), 8.0, f"{path} looks blank")
        self.assertGreater(inked, 0.01, f"{path} has almost nothing drawn")
        self.assertLess(inked, 0.5, f"{path} is mostly dark")
        if data_drawn:
            coloured = (pixels.max(axis=2) - pixels.min(axis=2) > 80).mean()
            self.assertGreater(coloured, 0.001, f"{path} shows no data")

    def svg_text(self, path):
        with open(path, encoding="utf-8") as stream:
            return stream.read()


class BatchTreesTest(unittest.TestCase, ImageChecks):
    """One data tree holding the output of all three batch programs, plotted once."""

    RFONCE = "D2_L64_R1.000_seed1"
    RFMEAN = "D3_L16_R2.160_seed1_seed5"
    RFSWEEP = "D3_L4_seed1_seed57"     # 19 disorders from 2.0 to 3.0, three runs each

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="rfplot-batch-")
        for program, args in ((os.environ["RFONCE"], ["D", "2", "L", "64", "R", "1.0"]),
                              (os.environ["RFMEAN"], ["D", "3", "L", "16", "runs", "5"]),
                              (os.environ["RFSWEEP"], ["L", "4", "runs", "3", "rMin", "2.0", "rMax", "3.0"])):
            subprocess.run([program, *args], cwd=cls.top, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, check=True, timeout=300)
        cls.result = run_rfplot(["--svg"], cwd=cls.top)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def expected_images(self):
        kinds = ["loop", "avalanches", "correlation", "moments"]
        return ({f"data/average/{kind}_{self.RFONCE}.png" for kind in kinds}
                | {f"data/{kind}_{self.RFMEAN}.png" for kind in kinds}
                | {f"data/{series}_vs_R_{self.RFSWEEP}.png" for series in RANGE_SERIES})

    def test_every_image_exists_with_its_size_and_is_not_blank(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertEqual(self.result.stderr, "")
        expected = self.expected_images()
        self.assertEqual(files_under(self.top, ".png"), expected)
        self.assertEqual(files_under(self.top, ".svg"), {p[:-4] + ".svg" for p in expected})
        for image in sorted(expected):
            with self.subTest(image=image):
                self.assert_image(os.path.join(self.top, image), SIZES[kind_of(image)])
        listed = set(re.findall(r"^Writing \w+ image (\S+)$", self.result.stdout, re.M))
        self.assertEqual(listed, expected | {p[:-4] + ".svg" for p in expected})

    def test_titles_and_labels_carry_the_run_details(self):
        cases = [
            (f"data/average/loop_{self.RFONCE}.svg",
             ["Magnetization loop M(H)", "D = 2, L = 64, R = 1.000, seed 1", "external field H", "dM/dH",
              "below the first spanning avalanche", "above the last spanning avalanche"]),
            (f"data/avalanches_{self.RFMEAN}.svg",
             ["Avalanche size distribution", "D = 3, L = 16, R = 2.160, average over 5 seeds (1 to 5)",
              "avalanche size s", "non-spanning", "spanning 3 directions"]),
            (f"data/correlation_{self.RFMEAN}.svg", ["Avalanche correlation function", "distance r"]),
            (f"data/moments_{self.RFMEAN}.svg", ["Moments of the avalanche sizes", "order n", "power k"]),
            (f"data/Infinite2DMoments_vs_R_{self.RFSWEEP}.svg",
             ["avalanches spanning 2 directions against R", "D = 3, L = 4, seeds 1 to 57", "disorder R"]),
        ]
        for image, texts in cases:
            svg = self.svg_text(os.path.join(self.top, image))
            for text in texts:
                with self.subTest(image=image, text=text):
                    self.assertIn(text, svg)

    def test_averages_have_error_bars_and_single_runs_none(self):
        def error_bars(image):
            return self.svg_text(os.path.join(self.top, image)).count('id="LineCollection_')

        self.assertEqual(error_bars(f"data/average/avalanches_{self.RFONCE}.svg"), 0)
        self.assertEqual(error_bars(f"data/average/moments_{self.RFONCE}.svg"), 0)
        self.assertGreater(error_bars(f"data/avalanches_{self.RFMEAN}.svg"), 0)
        self.assertGreater(error_bars(f"data/moments_{self.RFMEAN}.svg"), 0)
        self.assertGreater(error_bars(f"data/Aval_moments_vs_R_{self.RFSWEEP}.svg"), 0)


def console_tree(top):
    """The files of two console run commands: three sweeps from seed 3 with every
    output on, then a run of 0 sweeps (empty averages); and a note that is no data."""
    levels = numpy.linspace(-1.0, 1.0, 101)
    loop = [(1.4 + 0.25 * numpy.arctanh(0.98 * m), m) for m in levels]
    sizes = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12.5, 14.5, 17]
    histogram = [(s, 0.0 if s in (9, 14.5) else 0.4 * s ** -1.5) for s in sizes]
    correlation = [(r, 0.003 * r ** -1.2) for r in range(1, 9)]
    details = "D2_L8_R1.500"
    write(top, f"data/MofH_{details}_seed3", data_lines(loop, 2))
    write(top, f"data/Aval_histo_{details}_seed3", data_lines(histogram, 2))
    write(top, f"data/Correl_{details}_seed3", data_lines(correlation, 2))
    write(top, f"data/average/Average_Aval_histo_{details}_seed3_seed5",
          data_lines([(s, y, 0.3 * y) for s, y in histogram[:-1]] + [(17, "inf", "nan")], 3))
    write(top, f"data/average/Average_Correl_{details}_seed3_seed5",
          data_lines([(r, y, 0.2 * y) for r, y in correlation] + [(9, "-nan", "-nan")], 3))
    write(top, f"data/average/Average_Aval_histo_{details}_seed6_seed5", b"")
    write(top, f"data/average/Average_Correl_{details}_seed6_seed5", b"")
    write(top, "data/notes.txt", b"console session of Tuesday\n")


class ConsoleFilesTest(unittest.TestCase, ImageChecks):
    """The console's per-run and averaged files, in a directory given on the command line."""

    IMAGES = {  # image: data drawn, texts in its title and legend
        "loop_D2_L8_R1.500_seed3.png": (True, ["D = 2, L = 8, R = 1.500, seed 3", "M(H)"]),
        "avalanches_D2_L8_R1.500_seed3.png": (True, ["non-spanning"]),
        "correlation_D2_L8_R1.500_seed3.png": (True, ["Avalanche correlation function"]),
        "average/avalanches_D2_L8_R1.500_seed3_seed5.png":
            (True, ["D = 2, L = 8, R = 1.500, average over 3 seeds (3 to 5)"]),
        "average/correlation_D2_L8_R1.500_seed3_seed5.png": (True, ["average over 3 seeds"]),
        "average/avalanches_D2_L8_R1.500_seed6_seed5.png":
            (False, ["no runs (seeds 6 to 5)", "nothing to plot"]),
        "average/correlation_D2_L8_R1.500_seed6_seed5.png": (False, ["nothing to plot"]),
    }

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="rfplot-console-")
        console_tree(os.path.join(cls.top, "session"))
        cls.data = os.path.join(cls.top, "session", "data")
        cls.result = run_rfplot(["session/data", "--svg"], cwd=cls.top)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def test_per_run_and_average_files(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertEqual(self.result.stderr, "")
        self.assertEqual(files_under(self.data, ".png"), set(self.IMAGES))
        for image, (data_drawn, texts) in sorted(self.IMAGES.items()):
            with self.subTest(image=image):
                self.assert_image(os.path.join(self.data, image), SIZES[kind_of(image)], data_drawn)
                svg = self.svg_text(os.path.join(self.data, image[:-4] + ".svg"))
                for text in texts:
                    self.assertIn(text, svg)
        # The single runs have no uncertainties; the averages have error bars.
        self.assertNotIn('id="LineCollection_',
                         self.svg_text(os.path.join(self.data, "avalanches_D2_L8_R1.500_seed3.svg")))
        self.assertIn('id="LineCollection_',
                      self.svg_text(os.path.join(self.data, "average/correlation_D2_L8_R1.500_seed3_seed5.svg")))

    def test_output_directory_mirrors_the_tree_and_dpi_scales_the_images(self):
        # The tree also holds the images of the first run: they are not data.
        before = files_under(self.data, "")
        result = run_rfplot(["session/data", "-o", "figures", "--dpi", "50", "-q"], cwd=self.top)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((result.stdout, result.stderr), ("", ""))
        self.assertEqual(files_under(self.data, ""), before)
        self.assertEqual(files_under(os.path.join(self.top, "figures"), ""), set(self.IMAGES))
        for image, (data_drawn, _) in sorted(self.IMAGES.items()):
            with self.subTest(image=image):
                width, height = SIZES[kind_of(image)]
                self.assert_image(os.path.join(self.top, "figures", image), (width // 2, height // 2),
                                  data_drawn)


VALID = {"data/average/Aval_histo_D2_L8_R1.500_seed1": b"1 0.5\n2 0.25\n"}
# Four images: the loop, avalanches, correlation and moments of one run.
FOUR_IMAGES = {**{f"data/average/{series}_D2_L8_R1.500_seed1": b"1 0.5\n2 0.25\n"
                 for series in ("MofHReal", "Aval_histo", "Correl", "Aval_moments")}}
BAD_RUN = "data/average/Correl_D2_L8_R1.500_seed1"
BAD_AVERAGE = "data/Aval_histo/Average_Aval_histo_D3_L16_R2.160_seed1_seed5"
BAD_RANGE = "data/Aval_moments/RRange_Aval_moments0_D3_L4_seed1_seed9"


class ErrorsTest(unittest.TestCase):
    """Every failure is one line on the error stream, a non-zero status, and no image."""

    CASES = [
        # name, files (a None content makes a dangling link), arguments, status, message part
        ("missing directory", {}, ["nowhere"], 1, "rfplot: nowhere: no such directory"),
        ("a file for the directory", {"data": b"1 2\n"}, [], 1, "rfplot: data: not a directory"),
        ("no data files", {"data/notes.txt": b"1 2\n", "data/average/loop_D2_L8_R1.500_seed1.png": b""},
         [], 1, "rfplot: data: no data files"),
        ("unreadable file", {**VALID, BAD_RUN: None}, [], 1,
         f"rfplot: {BAD_RUN}: cannot read: No such file or directory"),
        ("words", {**VALID, BAD_RUN: b"1 0.5\ndistance frequency\n"}, [], 1,
         f"{BAD_RUN}: not in the data format: line 2 holds 'distance frequency', "
         "expected 2 numbers separated by single spaces"),
        ("three columns in a run", {**VALID, BAD_RUN: b"1 0.5 0.1\n"}, [], 1,
         "line 1 holds '1 0.5 0.1', expected 2 numbers"),
        ("two columns in an average", {**VALID, BAD_AVERAGE: b"1 0.02 0.001\n2 0.005\n"}, [], 1,
         f"{BAD_AVERAGE}: not in the data format: line 2 holds '2 0.005', expected 3 numbers"),
        ("decimal comma in a range", {**VALID, BAD_RANGE: b"2 2,5 1\n"}, [], 1,
         f"{BAD_RANGE}: not in the data format: line 1 holds '2 2,5 1'"),
        ("tab between the numbers", {**VALID, BAD_RUN: b"1\t0.5\n"}, [], 1, r"line 1 holds '1\t0.5'"),
        ("blank line", {**VALID, BAD_RUN: b"1 0.5\n\n2 0.25\n"}, [], 1, "line 2 is empty"),
        ("no line end at the end", {**VALID, BAD_RUN: b"1 0.5\n2 0.25"}, [], 1,
         "not in the data format: the last line has no line end"),
        ("binary file", {**VALID, BAD_RUN: bytes(range(256))}, [], 1,
         "not in the data format: not plain ASCII text"),
        ("a line longer than any data line", {**VALID, BAD_RUN: b"1 0.5\n" + b"2" * 300 + b" 0.25\n"}, [], 1,
         f"{BAD_RUN}: not in the data format: line 2 is longer than 256 characters"),
        # What the drawing needs: standard errors that are no negative number and
        # finite where the mean is, numbers within the range an image can show.
        ("negative uncertainty", {**VALID, BAD_AVERAGE: b"1 0.02 0.001\n2 0.005 -0.002\n"}, [], 1,
         f"{BAD_AVERAGE}: not in the data format: line 2: the uncertainty -0.002 is negative"),
        ("negative uncertainty in a range", {**VALID, BAD_RANGE: b"2 12 -1\n"}, [], 1,
         f"{BAD_RANGE}: not in the data format: line 1: the uncertainty -1 is negative"),
        ("infinite uncertainty of a finite mean", {**VALID, BAD_AVERAGE: b"1 0.02 inf\n"}, [], 1,
         "line 1: the uncertainty inf of the finite mean 0.02 is no number"),
        ("mean beyond any data", {**VALID, BAD_RANGE: b"2 -1e+308 1\n2.1 -1e+308 1\n"}, [], 1,
         f"{BAD_RANGE}: not in the data format: line 1 holds -1e+308, beyond the magnitude of 1e+100"),
        ("abscissa beyond any data", {**VALID, BAD_RUN: b"1e+101 0.5\n"}, [], 1,
         "line 1 holds 1e+101, beyond the magnitude of 1e+100"),
        ("output directory taken by a file", {**VALID, "out": b""}, ["-o", "out"], 1,
         "rfplot: out/average: cannot create directory: Not a directory"),
        ("image name taken by a directory", {**VALID, "data/average/avalanches_D2_L8_R1.500_seed1.png/x": b""},
         [], 1, "rfplot: data/average/avalanches_D2_L8_R1.500_seed1.png: cannot write: Is a directory"),
        ("resolution out of range", VALID, ["--dpi", "0"], 2,
         "rfplot: argument --dpi: --dpi takes a whole number from 10 to 1000, not '0' (see rfplot --help)"),
        ("unknown option", VALID, ["--colour"], 2, "rfplot: unrecognized arguments: --colour"),
    ]

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="rfplot-errors-")
        self.addCleanup(shutil.rmtree, self.top, True)

    def make(self, files):
        top = tempfile.mkdtemp(dir=self.top)
        for relative, content in files.items():
            if content is None:
                os.makedirs(os.path.dirname(os.path.join(top, relative)), exist_ok=True)
                os.symlink("gone", os.path.join(top, relative))
            else:
                write(top, relative, content)
        return top

    def assert_one_line_error(self, result, status, message):
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        self.assertRegex(result.stderr, r"\Arfplot: [^\n]+\n\Z")
        self.assertIn(message, result.stderr)

    def test_error_cases(self):
        for name, files, args, status, message in self.CASES:
            with self.subTest(case=name):
                top = self.make(files)
                result = run_rfplot(args, cwd=top)
                self.assert_one_line_error(result, status, message)
                self.assertEqual(result.stdout, "")
                self.assertEqual(files_under(top, ".png"), {p for p in files if p.endswith(".png")})

    def test_missing_matplotlib(self):
        top = self.make(VALID)
        fake = write(self.top, "fake/matplotlib/__init__.py",
                     b"raise ImportError(\"No module named 'matplotlib'\")\n")
        result = run_rfplot([], cwd=top, env={"PYTHONPATH": os.path.dirname(os.path.dirname(fake))})
        self.assert_one_line_error(result, 1, "needs matplotlib for python3 (Debian package python3-matplotlib)")
        self.assertEqual(files_under(top, ".png"), set())

    def test_interrupt(self):
        # A matplotlib that says it is loading and then waits holds rfplot until the
        # interrupt comes.
        top = self.make(VALID)
        ready = os.path.join(self.top, "loading")
        fake = write(self.top, "slow/matplotlib/__init__.py",
                     f"open({ready!r}, 'w').close()\nimport time\ntime.sleep(300)\n".encode())
        process = subprocess.Popen([RFPLOT], cwd=top, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(fake))))
        deadline = time.monotonic() + 120
        while not os.path.exists(ready):
            if time.monotonic() > deadline or process.poll() is not None:
                process.kill()
                self.fail("rfplot did not reach its import of matplotlib")
            time.sleep(0.02)
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=120)
        self.assertEqual((process.returncode, stdout, stderr), (130, "", "rfplot: interrupted\n"))

    def test_only_regular_files_of_bounded_size_are_read(self):
        # A pipe would hold the reader for ever and /dev/zero would fill the memory: each
        # is refused by name, as is a (sparse) file larger than any data file.  The
        # memory limit keeps a reader that would read them anyway from taking the machine.
        def fifo(path):
            os.mkfifo(path)

        def zeros(path):
            os.symlink("/dev/zero", path)

        def huge(path):
            with open(path, "wb") as stream:
                stream.truncate(64 * 1024 * 1024 + 1)

        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))

        for name, make, message in (("pipe", fifo, "not a regular file"), ("/dev/zero", zeros, "not a regular file"),
                                    ("64 MiB and a byte", huge, "larger than 64 MiB")):
            with self.subTest(case=name):
                top = self.make(VALID)
                make(os.path.join(top, BAD_RUN))
                try:
                    result = subprocess.run([RFPLOT], cwd=top, stdin=subprocess.DEVNULL, capture_output=True,
                                            text=True, timeout=60, preexec_fn=limit_memory)
                except subprocess.TimeoutExpired:
                    self.fail(f"rfplot still reading {name} after 60 s")
                self.assert_one_line_error(result, 1, f"rfplot: {BAD_RUN}: {message}")
                self.assertEqual(files_under(top, ".png"), set())

    def test_a_failed_write_leaves_the_older_image_whole(self):
        # A file size limit stands for a full disk: the image cannot be written whole.
        top = self.make(VALID)
        image = os.path.join(top, "data", "average", "avalanches_D2_L8_R1.500_seed1.png")
        self.assertEqual(run_rfplot(["-q"], cwd=top).returncode, 0)
        with open(image, "rb") as stream:
            older = stream.read()
        self.assertGreater(len(older), 4096)

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        for case, there_before in (("older image", True), ("no older image", False)):
            with self.subTest(case=case):
                if not there_before:
                    os.remove(image)
                result = subprocess.run([RFPLOT, "--dpi", "120"], cwd=top, stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, timeout=300, preexec_fn=limit_file_size)
                self.assert_one_line_error(result, 1, f"rfplot: data/average/{os.path.basename(image)}: "
                                                      "cannot write: File too large")
                self.assertEqual("the image there before is left as it was" in result.stderr, there_before)
                self.assertEqual(sorted(os.listdir(os.path.dirname(image))),
                                 sorted(["Aval_histo_D2_L8_R1.500_seed1"] + ([os.path.basename(image)]
                                                                            if there_before else [])))
                if there_before:
                    with open(image, "rb") as stream:
                        self.assertEqual(stream.read(), older)

    def test_failed_standard_output_costs_no_image(self):
        # Every image is written, then the failure is told: one line and status 1,
        # or for a reader that has gone the broken-pipe signal and nothing said.
        top = self.make(FOUR_IMAGES)
        self.assertEqual(run_rfplot(["-q"], cwd=top).returncode, 0)
        images = files_under(top, ".png")
        self.assertEqual(len(images), 4)
        for case, shell, status, message in (
                ("full", ">/dev/full", 1, "rfplot: error writing standard output: No space left on device\n"),
                ("closed", ">&-", 1, "rfplot: error writing standard output: Bad file descriptor\n"),
                ("reader gone", "| head -c 1 >/dev/null; exit ${PIPESTATUS[0]}", 128 + signal.SIGPIPE, "")):
            with self.subTest(case=case):
                for image in images:
                    os.remove(os.path.join(top, image))
                result = subprocess.run(["bash", "-c", f"'{RFPLOT}' {shell}"], cwd=top, stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, timeout=300)
                self.assertEqual((result.returncode, result.stderr), (status, message))
                self.assertEqual(files_under(top, ".png"), images)
                self.assertEqual(files_under(top, ".part"), set())

    def test_trees_of_any_depth(self):
        # Deeper than Python's recursion limit, as data and as the output tree.
        top = self.make({})
        self.addCleanup(subprocess.run, ["rm", "-rf", top], check=True)  # shutil.rmtree recurses
        deep = os.path.join(top, "data")
        for _ in range(1001):  # os.makedirs recurses
            os.mkdir(deep)
            deep = os.path.join(deep, "d")
        write(os.path.dirname(deep), os.path.basename(BAD_AVERAGE), b"1 0.02 0.001\n2 0.005 0.002\n")
        for args, images in (([], "data"), (["-o", "out"], "out")):
            with self.subTest(args=args):
                result = run_rfplot(["-q", *args], cwd=top)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                image = os.path.join(top, images, *["d"] * 1000, "avalanches_D3_L16_R2.160_seed1_seed5.png")
                self.assertTrue(os.path.isfile(image))

    def test_an_average_of_one_run_repeats_its_mean_as_the_third_column(self):
        # That is no uncertainty: a negative one is read, and no error bar drawn.
        top = self.make({"data/MofHReal/Average_MofHReal_D2_L8_R2.160_seed1_seed1": b"-3 -1 -1\n0 0.5 0.5\n",
                         "data/M_Lower/Average_M_Lower_D2_L8_R2.160_seed1_seed1": b"-3 -1 -1\n0 0.5 0.5\n"})
        result = run_rfplot(["-q", "--svg"], cwd=top)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        with open(os.path.join(top, "data", "loop_D2_L8_R2.160_seed1_seed1.svg"), encoding="utf-8") as stream:
            self.assertNotIn('id="PolyCollection_', stream.read())


def install_plot_commands(test, command):
    """Installs the plotting commands under a fresh temporary directory removed
    after the test; returns the directory, the prefix and the installed command."""
    top = tempfile.mkdtemp(prefix=command + "-install-")
    test.addCleanup(shutil.rmtree, top, True)
    prefix = os.path.join(top, "prefix")
    subprocess.run([os.environ["CMAKE_COMMAND"], "--install", os.environ["RFIM_BUILD_DIR"],
                    "--prefix", prefix, "--component", "rfplot"],
                   stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=120)
    installed = os.path.join(prefix, "bin", command)
    test.assertTrue(os.access(installed, os.X_OK))
    return top, prefix, installed


class InstallTest(unittest.TestCase, ImageChecks):
    """The installed command finds the package rfim where Debian's python3 looks under
    the prefix, away from the source tree; the built one finds it beside bin/."""

    def test_installed_and_built_commands_plot(self):
        top, prefix, installed = install_plot_commands(self, "rfplot")
        self.assertEqual(files_under(prefix, ".pyc"), set())
        # The package and nothing else, where Debian's python3 looks, with the reader
        # and both commands' subpackages.
        package = {re.sub(r"^lib/python3\.[0-9]+/dist-packages/", "", path) for path in files_under(prefix, ".py")}
        self.assertLessEqual({"rfim/__init__.py", "rfim/datafiles.py", "rfim/plotting/cli.py", "rfim/scaling/cli.py"},
                             package)
        self.assertTrue(all(path.startswith("rfim/") for path in package), package)
        built = os.path.join(os.environ["RFIM_BUILD_DIR"], "bin", "rfplot")
        write(top, "data/MofH_D2_L8_R1.500_seed3", b"1.1 -1\n1.2 -0.5\n1.3 0.5\n1.4 1\n")
        image = os.path.join(top, "data", "loop_D2_L8_R1.500_seed3.png")
        for case, program in (("installed", installed), ("built", built)):
            with self.subTest(case=case):
                if os.path.exists(image):
                    os.remove(image)
                result = run_rfplot(["-q"], cwd=top, program=program)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assert_image(image, SIZES["loop"])


if __name__ == "__main__":
    unittest.main()
