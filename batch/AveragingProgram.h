// The skeleton of the batch programs that average runs over consecutive seeds
// (rfmean, rfsweep): read and check the command line, print the banner, build
// the measurements and one seed average per series, choose the engine and the
// workers, give the series their directories and check every result path
// before the first run, agree with the other processes, run every seed with
// its points added to the averages in seed order, and write. A program fills
// in its own steps; the skeleton keeps their order. With `checkpoint <file>`
// on the command line the skeleton keeps the state of the runs in that file
// (Checkpoint), takes it up when the file is there, and ends early, the state
// saved, on a stop signal.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "batch/Checkpoint.h"
#include "batch/FrontEnd.h"
#include "batch/ParallelRuns.h"

namespace rfim {
class XYAverage;
class XYRange;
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
    // What a checkpoint keeps besides the averages.
    virtual std::vector<rfim::XYRange*> Ranges() const { return {}; }
    // After the last run, on the first process: writes the result files.
    virtual void Write(const std::string& details) = 0;

    CommandLine line;
    // The measurements (built after the banner) and their averages, in series order.
    std::unique_ptr<BatchActions> measured;
    std::vector<std::unique_ptr<rfim::XYAverage>> averages;

private:
    friend int RunAveragingProgram(int argc, char** argv, AveragingProgram& program);
    int Body(int argc, char** argv);
    // The accumulators a checkpoint keeps: the averages, then Ranges().
    Accumulators Kept() const;
    // The state of a checkpoint put back (*done runs): EXIT_OK, or the
    // status of a refusal, which has been reported.
    int TakeUp(Checkpoint& checkpoint, const std::vector<std::string>& resultPaths, int* done);
    // The runs from firstRun on, added to the averages in order; with a
    // checkpoint, saved as it falls due and ended early on a stop signal.
    // Returns the runs the checkpoint holds.
    int Run(int firstRun, rfim::EngineKind kind, const Workers& workers, Checkpoint* checkpoint);
    BatchActions::Kind measuredKind;
};

// The whole program: processes started, the body run (RunProgram), processes
// ended; returns the exit status.
int RunAveragingProgram(int argc, char** argv, AveragingProgram& program);
