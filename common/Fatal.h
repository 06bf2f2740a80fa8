// Fatal: the one way a program fails. A library function reports a failure to
// its caller (an exception, a returned status) or here: a message that lets the
// program go on, a failed output remembered for the exit status, a usage error,
// or the abnormal end of a broken limit; a program ends here after a failure. The
// message, the exit status and the flushing of what the program has written
// happen in one place.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/ExitStatus.h"

namespace rfim {

// The name the program reports itself under: the one given to SetProgramName,
// else the name it was started under, without its directory.
const char* ProgramName();
// Fixes the reported name, for a program whose messages always name it the same
// way whatever file it was started from.
void SetProgramName(const char* name);

// Flushes standard output, writes the message (printf format; nothing when
// format is null) to stream, and ends the process with status.
[[noreturn]] void EndProgram(int status, std::FILE* stream, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// "<program>: <message>\n" on standard error, in one write, and the program
// goes on: a failure whose end is decided elsewhere (a status returned, the
// other processes told first).
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the message as it stands, whatever bytes it holds.
void ReportMessage(const std::string& message);

// A message of the library as it stands on standard error, and the program goes
// on: a measurement that had to drop what it could not hold.
void Warn(const std::string& message);

// A failed output operation (a file, a directory, standard output) reported as
// "<program>: <what> <path>: <reason of error>" and remembered for the whole
// process, from any thread: the program goes on with its other files and ends
// with EXIT_OUTPUT_FAILED.
void ReportOutputFailure(const char* what, const std::string& path, int error);
// True once any output failure was reported in this process.
bool OutputFailed();

// A usage error: the reason (when not empty) reported as Report reports, then
// usage, as it stands, on standard output. Returns EXIT_USAGE, for the program
// to end with.
int UsageError(const std::string& reason, const std::string& usage);

// The end of a program whose caller broke a limit of the library (a name or a
// path too long): the message (printf format; nothing when format is null),
// as it stands, on stream, which is flushed, and the process aborts. Nothing
// else is flushed or destroyed on the way, so that it is as safe while worker
// threads run as under MPI, whose launcher ends the other processes.
[[noreturn]] void EndAbnormally(std::FILE* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// "<program>: <message>\n" on standard error, then the end with status, through
// std::exit: not while worker threads run (the static objects they use are
// destroyed under them), nor under MPI (the other processes are not told); the
// batch programs return their statuses instead.
[[noreturn]] void Fatal(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A report in a program's own form: heading (when not null), the message (format
// with its arguments in args) and a newline on stream, then the end with status.
// Nothing is allocated on the way.
[[noreturn]] void EndWithReport(int status, std::FILE* stream, const char* heading,
                                const char* format, std::va_list args);

}  // namespace rfim
