// The skeleton of the batch programs that average runs over consecutive seeds
// (rfmean, rfsweep, rfdynamics), on that of every batch program (BatchProgram):
// read and check the command line, print the banner, build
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

#include "HysteresisFiles/XYAverage.h"
#include "batch/BatchProgram.h"
#include "batch/Checkpoint.h"
#include "batch/FrontEnd.h"
#include "batch/ParallelRuns.h"

namespace rfim {

class XYRange;

class AveragingProgram : public BatchProgram {
protected:
    AveragingProgram(const char* usage1, const char* usage2, BatchActions::Kind measured,
                     RunKeywords keywords, RunParameters defaults)
        : BatchProgram(usage1, usage2, measured, keywords, defaults)
    {
    }

    // Every run of the program, as many as the seeds allow: checked by
    // CheckArguments; run j has seed run.seed + j.
    virtual long long RunCount() const { return run.runs; }
    // The disorder of run j.
    virtual double Disorder(int j) const
    {
        (void)j;
        return run.R;
    }
    // The seeds of all runs must be ints.
    bool CheckArguments() override { return line.CheckSeeds(run.seed, RunCount()); }
    // After the averages are made: what the program builds on them.
    virtual void MakeOutputs() {}
    // By default the averages' files, one a series.
    std::vector<std::string> ResultPaths(const std::string& details) const override;
    // Run j has been added to the averages.
    virtual void RunAdded(int j) { (void)j; }
    // What a checkpoint keeps besides the averages.
    virtual std::vector<rfim::XYRange*> Ranges() const { return {}; }
    void Write(const std::string& details) override;

    // All runs, once checked.
    int TotalRuns() const { return static_cast<int>(RunCount()); }

    // The averages of the measured series, in series order.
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
};

// An average over seeds at one disorder (rfmean, rfdynamics): every series
// averaged, each average written to data/<series>.
class SeedAverageProgram : public AveragingProgram {
public:
    // The program's name for its banner, its usage lines, what it measures and
    // the defaults of its parameters.
    SeedAverageProgram(const char* name_, const char* usage1, const char* usage2,
                       BatchActions::Kind measured, RunParameters defaults)
        : AveragingProgram(usage1, usage2, measured, RunKeywords::ONE_DISORDER, defaults),
          name(name_)
    {
    }

private:
    void PrintBanner() const override;
    std::string Details() const override;

    const char* name;
};

// The whole program: processes started, the body run (RunProgram), processes
// ended; returns the exit status.
int RunAveragingProgram(int argc, char** argv, AveragingProgram& program);

}  // namespace rfim
