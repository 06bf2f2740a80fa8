// rfshell: the interactive console. Reads command words from a command file or
// standard input and dispatches them through the command table.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "HysteresisFiles/OutputFile.h"
#include "common/Fatal.h"
#include "console/Session.h"

using namespace rfim;

int main(int argc, char** argv)
{
    // Its messages name the console the same way whatever file it runs from.
    SetProgramName("rfshell");
    // Graphs and the lattice display run in programs of their own; one that
    // is missing or closed must not take the console down with it. A file
    // size limit fails the write that passes it, which is reported.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    KeepStandardStreamsApart();

    // The seed as strtol reads it (text that is no number gives 0), but an
    // integer beyond an int is refused, as the seed command refuses it.
    int seed = 0;
    if (argc > 2) {
        errno = 0;
        const long value = std::strtol(argv[2], nullptr, 10);
        if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
            Report("seed %s: out of range, integers run from %d to %d", argv[2], INT_MIN, INT_MAX);
            return EXIT_USAGE;
        }
        seed = static_cast<int>(value);
    }

    int fd = STDIN_FILENO;
    std::string sourceName = "standard input";
    if (argc > 1) {
        // A command file that is not there must not turn into a session on
        // standard input that reports success.
        fd = open(argv[1], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Report("cannot open command file %s: %s", argv[1], std::strerror(errno));
            return EXIT_OUTPUT_FAILED;
        }
        sourceName = argv[1];
    }
    const int status = RunSession(fd, sourceName, argc > 2 ? &seed : nullptr);
    if (fd != STDIN_FILENO)
        close(fd);
    return status;
}
