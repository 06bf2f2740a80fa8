// What the batch programs share: the keyword/value command line, the usage
// message, the engine choice by memory estimate, one run of an engine with the
// program's actions, the standard action set, and the program's exit status.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HysteresisFiles/CheckSpanningAction.h"
#include "HysteresisFiles/CorrelationFunctionAction.h"
#include "HysteresisFiles/Format.h"
#include "HysteresisFiles/HysteresisSimulation.h"
#include "HysteresisFiles/MofHRealAction.h"
#include "HysteresisFiles/SizeDistributionAction.h"
#include "HysteresisFiles/SizeDistributionMomentsAction.h"

class DirectoryManager;
class XYData;

// Exit statuses of the batch programs.
enum ExitStatus {
    EXIT_OK = 0,
    EXIT_OUTPUT_FAILED = 1,  // a result file or directory could not be written
    EXIT_USAGE = 2,          // bad command line, or parameters no engine accepts
};

class CommandLine {
public:
    // The program's two usage lines.
    CommandLine(const char* usage1, const char* usage2) : usage{usage1, usage2} {}

    // Keywords match whole arguments exactly; values are read as strtol and
    // strtod read them (longest valid prefix, 0 when there is none).
    void Int(const char* keyword, int& value) { keywords.push_back({keyword, &value, nullptr}); }
    void Real(const char* keyword, double& value) { keywords.push_back({keyword, nullptr, &value}); }

    // False after a usage error (an unknown keyword, or a keyword without a
    // value), for which the usage lines have been printed.
    bool Parse(int argc, char** argv) const;
    // Prints reason (if any) on standard error and the usage lines on standard output.
    int UsageError(const std::string& reason = "") const;
    // A lattice no engine can hold is a usage error.
    bool CheckLattice(int D, int L) const;
    // So is a disorder no engine can sweep (DisorderProblem).
    bool CheckDisorder(double R) const;

private:
    struct Keyword {
        const char* name;
        int* intValue;
        double* realValue;
    };
    const char* usage[2];
    std::vector<Keyword> keywords;
};

// The sorted-list engine while its memory estimate stays below 256,000,000
// bytes, the bits engine beyond.
bool UseSortedList(int D, int L);
// Prints "Using sorted list" or "Using bits".
void AnnounceEngine(bool sortedList);
// Memory one run takes with the chosen engine, in bytes (an estimate).
double RunMemory(bool sortedList, int D, int L);
std::unique_ptr<HysteresisSimulation> MakeEngine(bool sortedList, double R, int D, int L, int seed);

// Registers the actions in order and sweeps until every spin is up.
void RunSweep(HysteresisSimulation& engine, const std::vector<SpinFlipAction*>& actions);

// Gives every series the manager's directory for its name.
void AssignDirectories(const std::vector<XYData*>& series, DirectoryManager& manager);

// The batch programs' measurements, created and registered in this order:
// spanning, M(H) (rfonce and rfmean only), size distribution, moments,
// correlation function; and the series they write, in the programs' order.
class BatchActions {
public:
    enum Kind { ONE_RUN, MOMENTS_ONLY };
    BatchActions(Kind kind, int D);
    BatchActions(const BatchActions&) = delete;
    BatchActions& operator=(const BatchActions&) = delete;

    std::vector<SpinFlipAction*> actions;
    std::vector<XYData*> series;

private:
    CheckSpanningAction check;
    std::unique_ptr<MofHRealAction> mofh;
    SizeDistributionAction sizes;
    SizeDistributionMomentsAction moments;
    CorrelationFunctionAction correl;
};

// Runs a program body: an engine that refuses its parameters ends it with a
// one-line message and EXIT_USAGE; afterwards standard output is flushed and
// any output failure makes the status EXIT_OUTPUT_FAILED.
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
