// The skeleton of the batch programs that average runs over consecutive seeds
// (rfmean, rfsweep): read and check the command line, print the banner, build
// the measurements and one seed average per series, choose the engine and the
// workers, give the series their directories and check every result path
// before the first run, agree with the other processes, run every seed with
// its points added to the averages in seed order, and write. A program fills
// in its own steps; the skeleton keeps their order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "batch/FrontEnd.h"

namespace rfim {
class XYAverage;
}  // namespace rfim

class AveragingProgram {
public:
    virtual ~AveragingProgram() = default;

protected:
    // Its command line: the usage lines, then the keywords it reads.
    AveragingProgram(const char* usage1, const char* usage2, BatchActions::Kind measured);

    // Reads the command line (the keywords given to `line`) and checks the
    // values; false after a usage error, which has been reported.
    virtual bool ReadArguments(int argc, char** argv) = 0;
    // The banner: what will be run.
    virtual void PrintBanner() const = 0;
    // The lattice of every run.
    virtual int Dimension() const = 0;
    virtual int Side() const = 0;
    // All runs of the program; run j has seed FirstSeed() + j.
    virtual int TotalRuns() const = 0;
    virtual int FirstSeed() const = 0;
    // The disorder of run j.
    virtual double Disorder(int j) const = 0;
    // After the averages are made: what the program builds on them.
    virtual void MakeOutputs() {}
    // The details string of the result files.
    virtual std::string Details() const = 0;
    // Every result file the program will write, known before the first run.
    virtual std::vector<std::string> ResultPaths(const std::string& details) const = 0;
    // Run j has been added to the averages.
    virtual void RunAdded(int j) { (void)j; }
    // After the last run, on the first process: writes the result files.
    virtual void Write(const std::string& details) = 0;

    CommandLine line;
    // The measurements (built after the banner) and their averages, in series order.
    std::unique_ptr<BatchActions> measured;
    std::vector<std::unique_ptr<rfim::XYAverage>> averages;

private:
    friend int RunAveragingProgram(int argc, char** argv, AveragingProgram& program);
    int Body(int argc, char** argv);
    BatchActions::Kind measuredKind;
};

// The whole program: processes started, the body run (RunProgram), processes
// ended; returns the exit status.
int RunAveragingProgram(int argc, char** argv, AveragingProgram& program);
