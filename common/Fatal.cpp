// The one way a program fails.
#include "common/Fatal.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/Format.h"

namespace rfim {

namespace {

// Null until SetProgramName is called. The pointer is kept without copying the text, so the string
// must outlive every later report.
const char* fixedName = nullptr;
// Atomic so that threads can report failures concurrently; once set it stays set, so OutputFailed
// still tells of an early failure at the end of a run.
std::atomic<bool> anyFailure{false};

// Standard output is flushed first: what the program printed comes before its
// last words.
[[noreturn]] void End(int status, std::FILE* stream, const char* name, const char* heading,
                      const char* format, std::va_list args, bool newline)
{
    std::fflush(stdout);
    if (name != nullptr)
        std::fprintf(stream, "%s: ", name);
    if (heading != nullptr)
        std::fputs(heading, stream);
    if (format != nullptr)
        std::vfprintf(stream, format, args);
    if (newline)
        std::fputc('\n', stream);
    std::fflush(stream);
    // std::exit runs exit handlers and static destructors, but not the destructors of local
    // objects in the callers.
    std::exit(status);
}

}  // namespace

const char* ProgramName()
{
    return fixedName != nullptr ? fixedName : program_invocation_short_name;
}

void SetProgramName(const char* name) { fixedName = name; }

void Report(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    const std::string message = VFormat(format, args);
    va_end(args);
    ReportMessage(message);
}

void ReportMessage(const std::string& message)
{
    // Name, message and newline go out in one fwrite, so reports from several threads do not mix
    // within a line.
    const std::string line = std::string(ProgramName()) + ": " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void Warn(const std::string& message) { std::fwrite(message.data(), 1, message.size(), stderr); }

// The caller passes the saved errno value, since later calls could change errno. With "cannot
// write", "data/x" and ENOENT, the line ends "cannot write data/x: No such file or directory".
void ReportOutputFailure(const char* what, const std::string& path, int error)
{
    anyFailure = true;
    Report("%s %s: %s", what, path.c_str(), std::strerror(error));
}

bool OutputFailed() { return anyFailure; }

// Returns the status instead of exiting, so the caller must pass it on. An empty reason prints the
// usage alone.
int UsageError(const std::string& reason, const std::string& usage)
{
    if (!reason.empty())
        Report("%s", reason.c_str());
    std::fputs(usage.c_str(), stdout);
    return EXIT_USAGE;
}

void EndAbnormally(std::FILE* stream, const char* format, ...)
{
    if (format != nullptr) {
        std::va_list args;
        va_start(args, format);
        std::vfprintf(stream, format, args);
        va_end(args);
    }
    std::fflush(stream);
    // Abort skips exit handlers and destructors, hence the explicit flush of the stream just
    // before it.
    std::abort();
}

void EndProgram(int status, std::FILE* stream, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    // Neither name nor newline is added: the format must bring its own line end.
    End(status, stream, nullptr, nullptr, format, args, false);
}

void Fatal(int status, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    End(status, stderr, ProgramName(), nullptr, format, args, true);
}

void EndWithReport(int status, std::FILE* stream, const char* heading, const char* format,
                   std::va_list args)
{
    End(status, stream, nullptr, heading, format, args, true);
}

}  // namespace rfim
