// printf-style formatting into std::string.
#include "common/Format.h"

#include <cstdio>

namespace rfim {

// Measures the text with a pass that writes nothing, then prints into a string of that length; a
// formatting error gives an empty string.
std::string VFormat(const char* format, std::va_list args)
{
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    std::string text(length > 0 ? length : 0, '\0');
    // The measuring pass used up the first copy, so printing needs a fresh one.
    va_copy(again, args);
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

std::string Format(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return text;
}

}  // namespace rfim
