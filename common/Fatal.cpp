// The one way out of a program after a failure.
#include "common/Fatal.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace rfim {

namespace {

const char* fixedName = nullptr;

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
    std::va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string message = std::string(ProgramName()) + ": ";
    const std::size_t start = message.size();
    if (length > 0) {
        message.resize(start + length + 1);
        std::vsnprintf(&message[start], length + 1, format, again);
        message.resize(start + length);
    }
    va_end(again);
    message += '\n';
    std::fputs(message.c_str(), stderr);
}

void EndProgram(int status, std::FILE* stream, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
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
