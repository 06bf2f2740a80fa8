"""rfplot's command line, its main flow and its single error path."""

import argparse
import errno
import logging
import os
import signal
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


# Why standard output failed, once it has: nothing more is written to it, the
# command goes on, and run_command reports it at the end.
_output_error = None


def say(line):
    """Writes one line to standard output at once. A write that fails stops the
    output, not the command: the images are all written before the failure is
    reported (run_command)."""
    global _output_error
    if _output_error is not None:
        return
    if sys.stdout is None:  # closed when the command started
        _output_error = errno.EBADF
        return
    try:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()
    except OSError as error:
        _output_error = error.errno or errno.EIO
        # What the stream still holds goes nowhere, so that its flush at the exit
        # cannot fail again.
        try:
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, sys.stdout.fileno())
            os.close(null)
        except (OSError, ValueError):
            pass


def _keep_standard_streams_apart():
    """A standard stream closed at the start gets /dev/null, so that no file the
    command opens takes its number; a closed standard output is an output failure."""
    global _output_error
    for descriptor in (0, 1, 2):
        try:
            os.fstat(descriptor)
            continue
        except OSError:
            pass
        try:
            null = os.open(os.devnull, os.O_RDONLY if descriptor == 0 else os.O_WRONLY)
            if null != descriptor:
                os.dup2(null, descriptor)
                os.close(null)
        except OSError:
            pass
        if descriptor == 1:
            _output_error = errno.EBADF


def make_directories(directory):
    """os.makedirs(directory, exist_ok=True) without recursion, for trees of any depth."""
    missing = []
    while directory and not os.path.isdir(directory):
        missing.append(directory)
        parent = os.path.dirname(directory)
        if parent == directory:
            break
        directory = parent
    for path in reversed(missing):
        try:
            os.mkdir(path)
        except FileExistsError:
            # A file in the way fails the next level (not a directory), or is the target.
            if path == missing[0] and not os.path.isdir(path):
                raise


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
                make_directories(directory)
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
                        say(f"Writing {kind} image {path}")


def run_command(program, work):
    """Runs work() as the command program; returns the exit status. The one way the
    commands end with an error: one line on the error stream, never a traceback.
    A failed standard output is reported once the work is done (every image
    written): one line and status 1; a reader that has gone ends the command by
    the broken-pipe signal, as other command-line tools end."""
    def fail(message, status):
        if sys.stderr is not None:
            try:
                print(f"{program}: " + " ".join(str(message).split()), file=sys.stderr, flush=True)
            except OSError:
                pass
        return status

    _keep_standard_streams_apart()
    try:
        work()
        status = 0
    except RfplotError as error:
        status = fail(error, error.status)
    except KeyboardInterrupt:
        return fail("interrupted", 130)
    except MemoryError:
        status = fail("out of memory", 1)
    except Exception as error:  # a fault of the command itself: still one line
        status = fail(f"internal error: {type(error).__name__}: {error}", 1)
    if _output_error == errno.EPIPE and status == 0:
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGPIPE)
    if _output_error is not None and _output_error != errno.EPIPE:
        status = fail(f"error writing standard output: {os.strerror(_output_error)}", 1) or 1
    return status


def main(argv):
    """Runs the command; returns the exit status."""
    return run_command("rfplot", lambda: plot(parse_arguments(argv)))
