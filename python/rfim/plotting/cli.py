"""rfplot's command line, its main flow and its single error path."""

import argparse
import logging
import os
import sys
import tempfile
import warnings

from ..errors import RfplotError
from .. import datafiles

DESCRIPTION = """\
Draws publication-style PNG images of the data files that rfonce, rfmean, rfsweep
and rfshell write: the M(H) loop with its lower and upper parts and dM/dH, the
avalanche size distribution per spanning class, the correlation function, the
moments, and for rfsweep every moment against the disorder R. Images are written
beside the data (in the directory of a run's files, or above the directories named
after the series), or in the same places under the directory given with --output."""


class CommandParser(argparse.ArgumentParser):
    """An argument parser whose errors are usage errors (status 2) that point at
    the command's --help."""

    def error(self, message):
        raise RfplotError(f"{message} (see {self.prog.split()[0]} --help)", status=2)


def dpi_argument(text):
    """The value of --dpi: a whole number from 10 to 1000 (argparse type)."""
    try:
        value = int(text)
    except ValueError:
        value = 0
    if not 10 <= value <= 1000:
        raise argparse.ArgumentTypeError(f"--dpi takes a whole number from 10 to 1000, not {text!r}")
    return value


def parse_arguments(argv):
    parser = CommandParser(prog="rfplot", description=DESCRIPTION,
                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("directory", nargs="?", default="data",
                        help="the data directory to plot (default: data)")
    parser.add_argument("-o", "--output", metavar="DIR",
                        help="write the images under DIR instead of beside the data")
    parser.add_argument("--svg", action="store_true", help="also write every image as SVG")
    parser.add_argument("--dpi", type=dpi_argument, default=100,
                        help="resolution; image sizes are given in inches (default: 100)")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="do not list the images written")
    return parser.parse_args(argv)


def quiet_matplotlib():
    """Loads matplotlib for file output only: no display, no start-up chatter."""
    os.environ["MPLBACKEND"] = "Agg"
    logging.getLogger("matplotlib").setLevel(logging.ERROR)
    warnings.simplefilter("ignore")
    try:
        import matplotlib
    except ImportError as error:
        raise RfplotError(f"needs matplotlib for python3 (Debian package python3-matplotlib): {error}") from None
    return matplotlib


def _import_matplotlib():
    quiet_matplotlib()
    from . import figures
    return figures


def _output_directory(group_root, options):
    if options.output is None:
        return group_root
    return os.path.normpath(os.path.join(options.output, os.path.relpath(group_root, options.directory)))


def _permissions():
    """The mode a newly created file gets (0666 less the umask): mkstemp makes 0600."""
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def write_files(files):
    """Writes every file [(path, write(stream))] into a temporary file beside it, and
    only once all are complete renames each over its path, so that a failure (a full
    disk, an interrupt) leaves every older file as it was and no torn one."""
    done = []
    try:
        for path, write in files:
            directory = os.path.dirname(path) or "."
            try:
                descriptor, temporary = tempfile.mkstemp(prefix=f".{os.path.basename(path)}.", suffix=".part",
                                                         dir=directory)
            except OSError as error:
                raise _cannot_write(path, error) from None
            done.append(temporary)
            try:
                os.fchmod(descriptor, _permissions())
                with os.fdopen(descriptor, "wb") as stream:
                    write(stream)
            except OSError as error:
                raise _cannot_write(path, error) from None
        for (path, _), temporary in zip(files, list(done)):
            try:
                os.replace(temporary, path)
            except OSError as error:
                raise _cannot_write(path, error) from None
            done.remove(temporary)
    finally:
        for temporary in done:
            try:
                os.remove(temporary)
            except OSError:
                pass


def _cannot_write(path, error):
    reason = error.strerror or error
    if os.path.lexists(path):
        return RfplotError(f"{path}: cannot write: {reason}; the image there before is left as it was")
    return RfplotError(f"{path}: cannot write: {reason}")


def _save(figure, path, format):
    write_files([(path, lambda stream: figure.savefig(stream, format=format, dpi=figure.dpi))])


def plot(options):
    groups = datafiles.load_groups(options.directory)
    figures = _import_matplotlib()
    import matplotlib
    formats = ["png"] + (["svg"] if options.svg else [])
    with matplotlib.rc_context(figures.STYLE):
        for group in groups:
            directory = _output_directory(group.root, options)
            try:
                os.makedirs(directory, exist_ok=True)
            except OSError as error:
                raise RfplotError(f"{directory}: cannot create directory: {error.strerror or error}") from None
            for kind, stem, draw in figures.images(group):
                figure = draw(options.dpi)
                for format in formats:
                    path = os.path.join(directory, f"{stem}.{format}")
                    _save(figure, path, format)
                    # The layout found for the first format serves the others.
                    figure.set_layout_engine("none")
                    if not options.quiet:
                        print(f"Writing {kind} image {path}", flush=True)


def run_command(program, work):
    """Runs work() as the command program; returns the exit status. The one way the
    commands end with an error: one line on the error stream, never a traceback."""
    def fail(message, status):
        print(f"{program}: " + " ".join(str(message).split()), file=sys.stderr, flush=True)
        return status
    try:
        work()
        return 0
    except RfplotError as error:
        return fail(error, error.status)
    except KeyboardInterrupt:
        return fail("interrupted", 130)
    except MemoryError:
        return fail("out of memory", 1)
    except Exception as error:  # a fault of the command itself: still one line
        return fail(f"internal error: {type(error).__name__}: {error}", 1)


def main(argv):
    """Runs the command; returns the exit status."""
    return run_command("rfplot", lambda: plot(parse_arguments(argv)))
