// DirectoryManager: the policies that decide, and create, the directory each
// data series is written to. All paths are relative to the working directory.
#pragma once

#include <string>

namespace rfim {

class DirectoryManager {
public:
    static constexpr int MAX_PATH = 999;

    // The base directory, created if missing.
    virtual const char* MakeBase() = 0;
    // The directory for the series called name, created (with the base) if missing.
    virtual const char* BuildDirectoryForXYData(const char* name) = 0;

    // existingPath/newDirectory (or newDirectory alone when existingPath is
    // null), created if it cannot be examined; an existing path, directory or
    // not, is left alone. Ends the program abnormally for a path over
    // MAX_PATH. The result is this manager's own text, valid until its next call.
    const char* MakeDirectory(const char* existingPath, const char* newDirectory);

protected:
    ~DirectoryManager() = default;

private:
    std::string path;
};

// "data", one directory per series inside it: data/<name>.
class HierarchicalDirectoryManager : public DirectoryManager {
public:
    const char* MakeBase() override;
    const char* BuildDirectoryForXYData(const char* name) override;
};

// "data/average" for every series.
class FlatDirectoryManager : public DirectoryManager {
public:
    const char* MakeBase() override;
    const char* BuildDirectoryForXYData(const char* name) override;
};

// D<d>/D<d>_L<lllll>/<name>, e.g. D3/D3_L00064/Correl.
class DLHierarchicalDirectoryManager : public DirectoryManager {
public:
    DLHierarchicalDirectoryManager(int D, int L) : dimension(D), length(L) {}
    const char* MakeBase() override;
    const char* BuildDirectoryForXYData(const char* name) override;

private:
    int dimension;
    int length;
};

// Creates directory path unless it can already be examined; on failure prints
// failureLine on standard output and the system's reason on standard error.
// Returns false on failure.
bool EnsureDirectory(const std::string& path, const std::string& failureLine);

}  // namespace rfim
