// ProgramDirectory: where the running program's own file lies, so that a
// program finds what is installed beside it (helper programs, its modules)
// the same way in the build tree and in an installation.
#pragma once

#include <string>

namespace rfim {

// The directory of the running program's executable, ending in '/'; empty
// when the system does not tell.
std::string ProgramDirectory();

}  // namespace rfim
