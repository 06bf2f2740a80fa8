// Output directory policies.
#include "HysteresisFiles/DirectoryManager.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "HysteresisFiles/OutputFile.h"
#include "common/Fatal.h"

namespace rfim {

// An existing path returns true without a mkdir. mkdir creates one level only, so the parent must
// already exist.
bool EnsureDirectory(const std::string& path, const std::string& failureLine)
{
    struct stat status;
    if (stat(path.c_str(), &status) == 0)
        return true;
    // A directory made by someone else in the meantime is as good as ours.
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST)
        return true;
    // Saved first because printf and fflush may overwrite errno.
    const int error = errno;
    std::printf("%s\n", failureLine.c_str());
    std::fflush(stdout);
    ReportOutputFailure("cannot create directory", path, error);
    return false;
}

const char* DirectoryManager::MakeDirectory(const char* existingPath, const char* newDirectory)
{
    // existingPath may point into path itself, as when a caller passes on MakeBase's result, so
    // the new name is built in a separate string before path is assigned.
    const std::string made =
        existingPath ? std::string(existingPath) + "/" + newDirectory : std::string(newDirectory);
    // A name of exactly MAX_PATH characters still passes.
    if (made.size() > MAX_PATH) {
        const std::string existing =
            existingPath ? std::string("Existing path is ") + existingPath + "\n" : "";
        EndAbnormally(stdout,
                      "Directory name too long in DirectoryManager::MakeDirectory\n%sNew "
                      "directory is %s\n",
                      existing.c_str(), newDirectory);
    }
    path = made;
    EnsureDirectory(path, "Failed to create directory " + path);
    // The pointer refers to path's own buffer, so the next MakeDirectory call invalidates it or
    // changes its text.
    return path.c_str();
}

const char* HierarchicalDirectoryManager::MakeBase() { return MakeDirectory(nullptr, "data"); }

const char* HierarchicalDirectoryManager::BuildDirectoryForXYData(const char* name)
{
    return MakeDirectory(MakeBase(), name);
}

const char* FlatDirectoryManager::MakeBase() { return MakeDirectory(nullptr, "data"); }

// The series name is ignored, so every series shares data/average.
const char* FlatDirectoryManager::BuildDirectoryForXYData(const char*)
{
    return MakeDirectory(MakeBase(), "average");
}

const char* DLHierarchicalDirectoryManager::MakeBase()
{
    const std::string top = "D" + std::to_string(dimension);
    char inner[64];
    std::snprintf(inner, sizeof inner, "D%d_L%05d", dimension, length);
    // The outer level must exist before the inner one: D = 3, L = 100 gives D3, then D3/D3_L00100.
    // Zero padding keeps names in numeric order up to L = 99999.
    MakeDirectory(nullptr, top.c_str());
    return MakeDirectory(top.c_str(), inner);
}

const char* DLHierarchicalDirectoryManager::BuildDirectoryForXYData(const char* name)
{
    return MakeDirectory(MakeBase(), name);
}

}  // namespace rfim
