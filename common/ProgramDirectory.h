// ProgramDirectory: where the running program's own file lies, so that a
// program finds what is installed beside it (helper programs, its modules, its
// data files) the same way in the build tree and in an installation.
#pragma once

#include <string>

namespace rfim {

// The directory of the running program's executable, ending in '/'; empty
// when the system does not tell.
std::string ProgramDirectory();

// The path of the helper program name beside this program when it is there and
// executable; empty otherwise.
std::string HelperPath(const std::string& name);

// The shell word that runs the helper program name: the quoted path of the one
// beside this program when there is one, else name itself, left to the shell's
// path lookup (also when the directory holds a quote).
std::string HelperProgram(const std::string& name);

}  // namespace rfim
