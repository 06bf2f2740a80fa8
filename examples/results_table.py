#!/usr/bin/python3
"""The critical point from the committed averages, as the README shows it.

    examples/results_table.py           refits examples/results/D3, D4, D5 (nothing is
                                        run: PROFILE=publication examples/reproduce.sh D),
                                        keeps each table in examples/results/D<D>/table.txt,
                                        writes the comparison into README.md between its
                                        two markers and the README's images into
                                        doc/images/rfscale
    examples/results_table.py --check   refits copies of those folders in a temporary
                                        directory and ends with status 1 unless every
                                        table agrees with its table.txt and the README
                                        shows them

Programs as reproduce.sh finds them ($RFSCALE, PATH, the build tree, plot/rfscale).
"""

import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
SCRIPT = os.path.join(HERE, "reproduce.sh")
README = os.path.join(TOP, "README.md")
IMAGES = os.path.join(TOP, "doc", "images", "rfscale")
PANELS = "collapses_D3_D4_D5.png"
# The three-dimensional images the README shows, as the fits write them.
IMAGES_3D = ("sweeps_Infinite3DMoments_D3.png", "collapse_Infinite3DMoments_D3.png",
             "collapse_Infinite3DMoments_moment1_D3.png", "collapse_FiniteSize_D3_L256.png")
BEGIN = "<!-- results: written by examples/results_table.py from examples/results; do not edit by hand -->"
END = "<!-- end of results -->"
DIMENSIONS = (3, 4, 5)
ROWS = ("Rc", "1/nu", "theta", "beta/nu", "tau+sigma*beta*delta", "1/sigma")
COLUMNS = ("value", "statistical", "smallest", "window", "variable", "corrections", "Rc error", "lattice",
           "total")
SYMBOLS = {"Rc": "Rc", "1/nu": "1/ν", "theta": "θ", "beta/nu": "β/ν", "tau+sigma*beta*delta": "τ + σβδ",
           "1/sigma": "1/σ"}
# Published values with their errors, read from the publication; None where it gives
# none that we can cite.  (value, error).
PUBLISHED = {
    3: ("Phys. Rev. B 59, 6106 (1999)",
        {"Rc": (2.16, 0.03), "1/nu": (0.71, 0.09), "tau+sigma*beta*delta": (2.03, 0.03), "1/sigma": (4.2, 0.3)}),
}
# Values that we know only as "about", without an error bar that we can cite.
ABOUT = {4: {"Rc": 4.1}, 5: {"Rc": 5.96}}
MEAN_FIELD = {"1/nu": "2", "beta/nu": "1", "tau+sigma*beta*delta": "9/4", "1/sigma": "2"}
# Two fits of one committed folder agree to this share of the total error (the
# minimiser's last steps may differ between builds of numpy and scipy).
TOLERANCE = 0.05


def refit(D, folder):
    """reproduce.sh's output for D on the averages in folder (nothing is run)."""
    env = dict(os.environ, PROFILE="publication", FIT_ONLY="1", MPLBACKEND="Agg")
    result = subprocess.run(["sh", SCRIPT, str(D), folder], env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=1800)
    if "quantity" not in result.stdout:
        sys.exit(f"results_table.py: reproduce.sh {D} printed no table (status {result.returncode}): "
                 f"{result.stderr.strip() or result.stdout.strip()[-300:]}")
    return result.stdout


def table_text(stdout):
    """The table of reproduce.sh's output: from its "D = " line to the line on the two
    moments (or the last note), without the timing; then the averages it found missing
    and the fits that failed."""
    lines = stdout.splitlines()
    start = max(i for i, line in enumerate(lines) if line.startswith("D = ") and ": L =" in line)
    end = start
    while end + 1 < len(lines) and not lines[end + 1].startswith("total:"):
        end += 1
    notes = [line for line in lines[:start] if line.startswith("reproduce.sh: the ") or "(FIT_ONLY=1)" in line]
    return "\n".join(lines[start:end + 1] + notes) + "\n"


def parse(text):
    """{row: {column: number or None}} (None for "-"; a failed row has no columns)."""
    rows = {}
    for line in text.splitlines():
        cells = line.split()
        if cells and cells[0] in ROWS:
            if cells[1:] == ["failed"]:
                rows[cells[0]] = None
            else:
                rows[cells[0]] = {c: (None if v == "-" else float(v)) for c, v in zip(COLUMNS, cells[1:])}
    missing = [r for r in ROWS if r not in rows]
    if missing:
        raise ValueError(f"rows missing from the table: {', '.join(missing)}")
    return rows


def rounded(value, error):
    """value ± error, both to the error's second significant digit."""
    digits = max(0, 1 - int(math.floor(math.log10(error)))) if error > 0 else 4
    return f"{value:.{digits}f} ± {error:.{digits}f}"


def comparison(tables):
    """The README's comparison: ours ± total error, the published values, and the
    distance between them in combined errors."""
    head = "| D | | " + " | ".join(SYMBOLS[r] for r in ROWS) + " |"
    lines = [head, "|" + "---|" * (len(ROWS) + 2)]
    for D in DIMENSIONS:
        rows = parse(tables[D])
        ours = []
        for name in ROWS:
            row = rows[name]
            ours.append("failed" if row is None else rounded(row["value"], row["total"]))
        lines.append(f"| {D} | this reproduction (± total error) | " + " | ".join(ours) + " |")
        if D in PUBLISHED:
            reference, values = PUBLISHED[D]
            published, distance = [], []
            for name in ROWS:
                if name not in values:
                    published.append("")
                    distance.append("")
                    continue
                value, error = values[name]
                published.append(f"{value:g} ± {error:g}")
                row = rows[name]
                distance.append("" if row is None else
                                f"{abs(row['value'] - value) / math.hypot(row['total'], error):.1f}")
            lines.append(f"| {D} | {reference} | " + " | ".join(published) + " |")
            lines.append(f"| {D} | distance (combined errors) | " + " | ".join(distance) + " |")
        if D in ABOUT:
            about = [f"about {ABOUT[D][name]:g}" if name in ABOUT[D] else "" for name in ROWS]
            apart = ["" if name not in ABOUT[D] or rows[name] is None else
                     f"{rows[name]['value'] - ABOUT[D][name]:+.3f} (ours − about)" for name in ROWS]
            lines.append(f"| {D} | published, no error bar that we can cite | " + " | ".join(about) + " |")
            lines.append(f"| {D} | difference | " + " | ".join(apart) + " |")
    lines.append("| ≥ 6 | mean field | | " + " | ".join(MEAN_FIELD.get(r, "") for r in ROWS[1:]) + " |")
    return "\n".join(lines) + "\n"


def committed_size():
    """The number of averages committed under examples/results and their size with
    the run times, in MB."""
    count, size = 0, 0
    for D in DIMENSIONS:
        for directory, _, names in os.walk(committed(D)):
            for name in names:
                if name.startswith("Average_") or name == "timings.txt":
                    count += name.startswith("Average_")
                    size += os.path.getsize(os.path.join(directory, name))
    return count, size / 1e6


def readme_section(tables):
    count, megabytes = committed_size()
    parts = [BEGIN, "", f"(From {count} averages, {megabytes:.2f} MB of files with their run times in "
                        f"`examples/results/D<D>/timings.txt`.)", ""]
    for D in DIMENSIONS:
        parts.append(f"`PROFILE=publication examples/reproduce.sh {D}`:")
        parts.append("")
        parts.extend("    " + line if line else "" for line in tables[D].splitlines())
        parts.append("")
    parts.append(comparison(tables).rstrip("\n"))
    parts.append("")
    parts.append("(distance: |ours − published| over the square root of the sum of the squares of our total "
                 "error and the published one.)")
    parts.append("")
    parts.append(f"![The collapses of the spanning avalanches in three, four and five dimensions]"
                 f"(doc/images/rfscale/{PANELS})")
    for name in IMAGES_3D:
        if os.path.isfile(os.path.join(IMAGES, name)):
            parts.append(f"![{name[:-4]}](doc/images/rfscale/{name})")
    parts.append("")
    parts.append(END)
    return "\n".join(parts)


def replace_section(text, section):
    if BEGIN not in text or END not in text:
        raise ValueError(f"README.md lacks the markers {BEGIN} and {END}")
    before, rest = text.split(BEGIN, 1)
    after = rest.split(END, 1)[1]
    return before + section + after


def committed(D):
    return os.path.join(HERE, "results", f"D{D}")


def update():
    tables = {}
    for D in DIMENSIONS:
        tables[D] = table_text(refit(D, committed(D)))
        parse(tables[D])
        with open(os.path.join(committed(D), "table.txt"), "w") as stream:
            stream.write(tables[D])
        print(tables[D])
    for name in IMAGES_3D:
        if os.path.isfile(os.path.join(committed(3), name)):
            shutil.copyfile(os.path.join(committed(3), name), os.path.join(IMAGES, name))
    with open(README) as stream:
        text = stream.read()
    with open(README, "w") as stream:
        stream.write(replace_section(text, readme_section(tables)))
    fitted = [committed(D) for D in DIMENSIONS if parse(tables[D])["Rc"] is not None]
    if fitted:
        subprocess.run([sys.executable, os.path.join(HERE, "collapse_panels.py"), os.path.join(IMAGES, PANELS),
                        *fitted], check=True)
    print("results_table.py: README.md, examples/results/D<D>/table.txt and the images written")


def close(a, b):
    """Two tables' numbers agree: the same rows fail, and every number within
    TOLERANCE of its total error (or 2 in the last digit printed)."""
    differences = []
    for name in ROWS:
        x, y = a[name], b[name]
        if (x is None) != (y is None):
            differences.append(f"{name}: {'failed' if x is None else 'fitted'} now, "
                               f"{'failed' if y is None else 'fitted'} in table.txt")
            continue
        if x is None:
            continue
        for column in COLUMNS:
            u, v = x[column], y[column]
            if (u is None) != (v is None) or (u is not None and abs(u - v) > max(2e-4, TOLERANCE * y["total"])):
                differences.append(f"{name} {column}: {u} now, {v} in table.txt")
    return differences


def check():
    failures = []
    with open(README) as stream:
        readme = stream.read()
    tables = {}
    with tempfile.TemporaryDirectory(prefix="results-table-") as scratch:
        for D in DIMENSIONS:
            with open(os.path.join(committed(D), "table.txt")) as stream:
                tables[D] = stream.read()
            folder = os.path.join(scratch, f"D{D}")
            shutil.copytree(committed(D), folder,
                            ignore=shutil.ignore_patterns("fit_*", "*.png", "table.txt"))
            now = table_text(refit(D, folder))
            print(now)
            for difference in close(parse(now), parse(tables[D])):
                failures.append(f"D = {D}: {difference}")
    if readme_section(tables) not in readme:
        failures.append("README.md does not show the committed tables (run examples/results_table.py)")
    for failure in failures:
        print(f"results_table.py: {failure}", file=sys.stderr)
    if failures:
        print("results_table.py: the committed tables do not hold for the committed averages; after new "
              "averages, run examples/results_table.py and commit what it writes", file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    if argv == ["--check"]:
        return check()
    if argv:
        print("usage: results_table.py [--check]", file=sys.stderr)
        return 2
    update()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
