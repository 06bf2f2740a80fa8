// Shared helpers of the tests: a recording action, temporary directories,
// running the built programs and reading files back.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HysteresisFiles/HysteresisSimulation.h"
#include "HysteresisFiles/SpinFlipAction.h"

namespace testing_support {

// Site index of coordinates by plain modular arithmetic, coordinate 0 first.
inline int IndexOf(const std::vector<int>& coords, int L)
{
    int site = 0;
    for (int c : coords)
        site = site * L + c;
    return site;
}

// Records every flip (as a site index) and every avalanche end.
struct Avalanche {
    double H = 0.0;
    long long shells = 0;
    std::vector<int> sites;    // in flip order
    std::vector<int> shellOf;  // time step (from 0) of each flip
};

class RecordingAction : public rfim::SpinFlipAction {
public:
    std::vector<Avalanche> avalanches;
    int setUps = 0;

    void SetUpAction() override
    {
        ++setUps;
        avalanches.clear();
        current.clear();
        currentShells.clear();
    }
    void flip(const int* coords) override
    {
        int site = 0;
        for (int i = 0; i < simulation->D; ++i)
            site = site * simulation->L + coords[i];
        current.push_back(site);
        currentShells.push_back(static_cast<int>(simulation->shells));
    }
    void endAvalanche(double H) override
    {
        avalanches.push_back({H, simulation->shells, current, currentShells});
        current.clear();
        currentShells.clear();
    }
    int Flips() const
    {
        int n = 0;
        for (const Avalanche& a : avalanches)
            n += static_cast<int>(a.sites.size());
        return n;
    }

private:
    std::vector<int> current;
    std::vector<int> currentShells;
};

// A fresh directory under /tmp, removed with its contents at destruction.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/rfim_test_XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? made : "";
    }
    ~TempDir()
    {
        if (!path.empty())
            std::system(("chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Result of running a program: exit status (or 128 + signal), both streams.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line in directory dir with standard input from
// /dev/null (or from the given file), capturing both output streams.
inline RunResult RunShell(const std::string& dir, const std::string& command,
                          const std::string& input = "/dev/null")
{
    char outName[] = "/tmp/rfim_out_XXXXXX";
    char errName[] = "/tmp/rfim_err_XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    close(outFd);
    close(errFd);
    const std::string line = "cd '" + dir + "' && { " + command + "\n} <'" + input + "' >'" +
                             outName + "' 2>'" + errName + "'";
    const int raw = std::system(line.c_str());
    RunResult result;
    if (WIFEXITED(raw))
        result.status = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        result.status = 128 + WTERMSIG(raw);
    result.out = ReadFile(outName);
    result.err = ReadFile(errName);
    unlink(outName);
    unlink(errName);
    return result;
}

// Path of a file of the build, e.g. Program("bin/rfonce").
inline std::string Program(const std::string& relative)
{
    const char* build = std::getenv("RFIM_BUILD_DIR");
    return std::string(build ? build : RFIM_BUILD_DIR) + "/" + relative;
}

// The numbers of each line of `text`, one row a line (a line without numbers
// gives an empty row).
inline std::vector<std::vector<double>> NumberRows(const std::string& text)
{
    std::vector<std::vector<double>> rows;
    for (const std::string& line : SplitLines(text)) {
        std::istringstream in(line);
        std::vector<double> row;
        for (double v; in >> v;)
            row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

// The build's bin/<program>, quoted for the shell.
inline std::string QuotedProgram(const std::string& program)
{
    return "'" + Program("bin/" + program) + "'";
}

// Runs the build's bin/<program> with `args` in `dir`, after the shell
// assignments of `env` (e.g. "OMP_NUM_THREADS=2").
inline RunResult RunProgram(const std::string& dir, const std::string& program,
                            const std::string& args = "", const std::string& env = "")
{
    return RunShell(dir, env + " " + QuotedProgram(program) + " " + args);
}

}  // namespace testing_support
