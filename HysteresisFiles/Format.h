// Format: printf-style formatting into a string of any length.
#pragma once

#include <string>

namespace rfim {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace rfim
