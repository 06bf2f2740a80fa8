// Fatal: the one way out of a program after a failure. The message, the exit
// status and the flushing of what the program has written happen in one place.
#pragma once

#include <cstdarg>
#include <cstdio>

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

// "<program>: <message>\n" on standard error, then the end with status.
[[noreturn]] void Fatal(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A report in a program's own form: heading (when not null), the message (format
// with its arguments in args) and a newline on stream, then the end with status.
// Nothing is allocated on the way.
[[noreturn]] void EndWithReport(int status, std::FILE* stream, const char* heading,
                                const char* format, std::va_list args);

}  // namespace rfim
