// The running program's own directory, from the system's link to its file, and
// the helper programs beside it.
#include "common/ProgramDirectory.h"

#include <unistd.h>

#include <vector>

namespace rfim {

std::string ProgramDirectory()
{
    std::vector<char> path(4096);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return "";
    const std::string self(path.data(), static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/') + 1);
}

std::string HelperPath(const std::string& name)
{
    const std::string directory = ProgramDirectory();
    const std::string beside = directory + name;
    return !directory.empty() && access(beside.c_str(), X_OK) == 0 ? beside : "";
}

std::string HelperProgram(const std::string& name)
{
    const std::string path = HelperPath(name);
    if (!path.empty() && path.find('\'') == std::string::npos)
        return "'" + path + "'";
    return name;
}

}  // namespace rfim
