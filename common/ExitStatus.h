// The exit statuses of the simulation programs, known to every part of them.
#pragma once

namespace rfim {

enum ExitStatus {
    EXIT_OK = 0,
    EXIT_OUTPUT_FAILED = 1,  // a result file or directory could not be written (the console:
                             // nor its commands read)
    EXIT_USAGE = 2,          // bad command line, or parameters no engine accepts
    EXIT_STOPPED = 3,        // ended early on a stop request, the state saved (Checkpoint)
};

}  // namespace rfim
