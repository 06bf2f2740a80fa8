// What the batch programs share: the keyword/value command line, the usage
// message, the announcement of the engine chosen by memory, one run of an engine with the
// program's actions, the output checks and the program's body; with them their
// measurements (BatchActions.h) and exit statuses (ExitStatus.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HysteresisFiles/EngineFactory.h"
#include "HysteresisFiles/Format.h"
#include "HysteresisFiles/HysteresisSimulation.h"
#include "HysteresisFiles/SweepDriver.h"  // RunSweep, the runs of every batch program
#include "batch/BatchActions.h"
#include "common/ExitStatus.h"

namespace rfim {

class DirectoryManager;
class XYData;

class CommandLine {
public:
    // The program's two usage lines.
    CommandLine(const char* usage1, const char* usage2) : usage{usage1, usage2} {}

    // Keywords match whole arguments exactly; values are read as strtol and
    // strtod read them (longest valid prefix, 0 when there is none). An
    // integer outside the range of int is a usage error, never wrapped.
    void Int(const char* keyword, int& value) { keywords.push_back({keyword, &value, nullptr}); }
    void Real(const char* keyword, double& value)
    {
        keywords.push_back({keyword, nullptr, &value});
    }
    // A keyword whose value is taken as it stands (a file name).
    void Text(const char* keyword, std::string& value)
    {
        keywords.push_back({keyword, nullptr, nullptr, &value});
    }
    // The values of the numeric keywords, in the order they were declared, as
    // "name value" pairs separated by blanks; each number is written so that
    // it reads back as the same value. Two command lines that give the same
    // numbers (in any order, in any spelling) have the same settings.
    std::string Settings() const;

    // False after a usage error (an unknown keyword, a keyword without a
    // value, an integer out of range), for which the cause has been named on
    // standard error and the usage lines printed.
    bool Parse(int argc, char** argv) const;
    // Prints reason (if any) on standard error and the usage lines on standard output.
    int UsageError(const std::string& reason = "") const;
    // A lattice no engine can hold is a usage error, and so is one whose run
    // needs more memory than the system has available (MemoryAvailable).
    bool CheckLattice(int D, int L) const;
    // So is a disorder no engine can sweep (DisorderProblem).
    bool CheckDisorder(double R) const;
    // A negative count of runs is a usage error; 0 means no run.
    bool CheckRuns(int runs) const;
    // The seeds seed .. seed + count - 1 of all runs must be ints: a usage
    // error that names the largest first seed allowed, otherwise.
    bool CheckSeeds(int seed, long long count) const;

private:
    // True for an empty problem; otherwise a usage error naming it.
    bool Refuse(const std::string& problem) const;

    struct Keyword {
        const char* name;
        int* intValue;
        double* realValue;
        std::string* textValue = nullptr;
    };
    const char* usage[2];
    std::vector<Keyword> keywords;
};

// Prints "Using sorted list" or "Using bits" for the engine ChooseEngine chose.
void AnnounceEngine(rfim::EngineKind kind);

// Gives every series the manager's directory for its name; false (reported)
// at the first directory that cannot be made, that exists but is no
// directory, or that may not be written into.
bool AssignDirectories(const std::vector<rfim::XYData*>& series, rfim::DirectoryManager& manager);
// False (one line on standard error) when a result file's name is longer
// than the system allows, or a directory stands in its place: checked before
// the first sweep.
bool CheckResultPaths(const std::vector<std::string>& paths);

// Runs a program body: an engine that refuses its parameters ends it with a
// one-line message and EXIT_USAGE (under MPI every process stops with it,
// FailTogether); afterwards standard output is flushed and any output failure
// makes the status EXIT_OUTPUT_FAILED.
int RunProgram(const std::function<int()>& body);

// "run k of n" on standard error, only when it is a terminal.
class Progress {
public:
    explicit Progress(int total);
    ~Progress();
    void Done(int runs);

private:
    int total;
    bool shown;
};

}  // namespace rfim
