"""A mutation fuzzer for the data-file readers of rfplot and rfscale and for what rfplot
draws from what they accept.

An input is a small data tree: sections "== <path>\\n" followed by the bytes of that
file. For each input the tree is written to a fresh directory, read as rfplot reads it
(rfim.datafiles.load_groups) and, when the reader accepts it, every image of every group
is drawn and rendered in memory; rfscale's readers (rfim.scaling.reading) read it too. A
refusal (RfplotError) is a fine outcome; any other exception is a finding, written to the
artifacts directory with its traceback.

    fuzz_readers.py [--seconds S] [--artifacts DIR] [--corpus DIR] INPUTS...

With --seconds 0 every input of the INPUTS directories is run once (the regression run);
otherwise inputs are mutated from them for S seconds, new ones that reach a new outcome
are added to --corpus. The status is 1 after a finding.
"""

import argparse
import hashlib
import io
import os
import random
import re
import shutil
import sys
import tempfile
import time
import traceback
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "python"))
os.environ["MPLBACKEND"] = "Agg"
warnings.simplefilter("ignore")

import matplotlib  # noqa: E402
import matplotlib.pyplot  # noqa: E402,F401

from rfim import datafiles  # noqa: E402
from rfim.errors import RfplotError  # noqa: E402
from rfim.plotting import figures  # noqa: E402
from rfim.scaling import reading  # noqa: E402

# Numbers that have broken readers and drawings, or come close.
TOKENS = [b"-1e+308", b"1e+308", b"1.7976931348623e+308", b"1e+100", b"-1e+100", b"1e+101", b"5e-324",
          b"-5e-324", b"0", b"-0", b"inf", b"-inf", b"nan", b"-nan", b"-1", b"1e-300", b"2147483648",
          b"-2.16", b"100000", b"1", b"2"]


def parse(data):
    """The (path, content) files of an input; None when it names none or names a path
    outside its tree."""
    files = []
    for section in data.split(b"== ")[1:]:
        name, _, content = section.partition(b"\n")
        try:
            path = os.path.normpath(name.decode("ascii"))
        except UnicodeDecodeError:
            return None
        if not path or path.startswith(("/", "..")) or "\0" in path:
            return None
        files.append((path, content))
    return files or None


def run_one(data, scratch):
    """The outcome of one input: a short text, or raises on a finding."""
    files = parse(data)
    if files is None:
        return "no tree"
    top = tempfile.mkdtemp(dir=scratch)
    try:
        for path, content in files:
            full = os.path.join(top, path)
            try:
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "wb") as stream:
                    stream.write(content)
            except OSError:
                return "tree not written"
        outcome = []
        try:
            groups = datafiles.load_groups(top)
        except RfplotError as error:
            # The kind of refusal, without the numbers and text it quotes.
            outcome.append("refused: " + re.sub(r"'[^']*'|[-+]?[0-9][0-9.e+-]*|-?inf|-?nan", "#",
                                                str(error).replace(top, "").split(": ", 1)[-1])[:60])
        else:
            with matplotlib.rc_context(figures.STYLE):
                for group in groups:
                    for kind, _, draw in figures.images(group):
                        figure = draw(20)
                        figure.savefig(io.BytesIO(), format="png", dpi=20)
                        matplotlib.pyplot.close(figure)
                        outcome.append(kind)
        for read in (lambda: reading.spanning_sweeps([top]), lambda: reading.size_distributions([top], 2.0)):
            try:
                read()
                outcome.append("scaled")
            except RfplotError:
                pass
        return " ".join(outcome)
    finally:
        shutil.rmtree(top, ignore_errors=True)


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        choice = rng.random()
        # The positions of the numbers of the first file, for token replacements.
        if choice < 0.45 and data:
            starts = [i for i in range(len(data)) if data[i:i + 1] in b"-0123456789in" and
                      (i == 0 or data[i - 1:i] in b" \n")]
            if starts:
                start = rng.choice(starts)
                end = start
                while end < len(data) and data[end:end + 1] not in b" \n":
                    end += 1
                data[start:end] = rng.choice(TOKENS)
        elif choice < 0.6 and data:
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif choice < 0.75:
            lines = bytes(data).split(b"\n")
            k = rng.randrange(len(lines))
            lines.insert(k, lines[rng.randrange(len(lines))])
            data = bytearray(b"\n".join(lines))
        elif choice < 0.9 and data:
            start = rng.randrange(len(data))
            del data[start:start + rng.randint(1, 16)]
        else:
            data[rng.randrange(len(data) + 1):0] = rng.choice(TOKENS) + b" "
    return bytes(data)


def inputs_in(directories):
    found = []
    for directory in directories:
        for name in sorted(os.listdir(directory)):
            with open(os.path.join(directory, name), "rb") as stream:
                found.append((name, stream.read()))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("inputs", nargs="+")
    parser.add_argument("--seconds", type=float, default=0)
    parser.add_argument("--artifacts", default="artifacts")
    parser.add_argument("--corpus")
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="fuzz-readers-")
    pool = inputs_in(options.inputs)
    findings = 0

    def attempt(name, data):
        nonlocal findings
        try:
            return run_one(data, scratch)
        except Exception:  # a finding: anything but a refusal
            findings += 1
            os.makedirs(options.artifacts, exist_ok=True)
            digest = hashlib.sha1(data).hexdigest()
            with open(os.path.join(options.artifacts, f"crash-{digest}"), "wb") as stream:
                stream.write(data)
            with open(os.path.join(options.artifacts, f"crash-{digest}.txt"), "w") as stream:
                stream.write(traceback.format_exc())
            print(f"finding in {name}:\n{traceback.format_exc()}", file=sys.stderr, flush=True)
            return None

    try:
        outcomes = {attempt(name, data) for name, data in pool}
        rng = random.Random(options.seed)
        end = time.monotonic() + options.seconds
        runs = 0
        while options.seconds > 0 and time.monotonic() < end and pool:
            name, data = rng.choice(pool)
            child = mutate(data, rng)
            outcome = attempt(name, child)
            runs += 1
            if outcome is not None and outcome not in outcomes:
                outcomes.add(outcome)
                pool.append((f"{name}+", child))
                if options.corpus:
                    os.makedirs(options.corpus, exist_ok=True)
                    with open(os.path.join(options.corpus, hashlib.sha1(child).hexdigest()), "wb") as stream:
                        stream.write(child)
        print(f"{len(pool)} inputs, {runs} mutated runs, {len(outcomes)} outcomes, {findings} findings",
              flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
