// The skeleton every batch program fills in: the parameters all of them read
// (R, D, L, seed, runs, declared once here), the banner, the measurements, the
// details string, the result files checked before the first run and written
// after the last. OneRunProgram runs it once (rfonce); AveragingProgram
// (AveragingProgram.h) over consecutive seeds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "batch/BatchActions.h"
#include "batch/FrontEnd.h"

namespace rfim {

class DirectoryManager;

// The parameters of the runs, each read from the keyword of its name.
struct RunParameters {
    double R;  // the disorder, of a program of one disorder
    int D, L;  // the lattice
    int seed;  // of the first run
    int runs;  // runs per disorder, of a program that averages
};

// Which of them a program reads, declared in the order R, D, L, seed, runs.
enum class RunKeywords {
    ONE_RUN,         // R D L seed
    ONE_DISORDER,    // R D L seed runs
    DISORDER_TABLE,  // D L seed runs
};

class BatchProgram {
public:
    virtual ~BatchProgram() = default;

protected:
    // Its usage lines, what it measures, the keywords it reads and their defaults.
    BatchProgram(const char* usage1, const char* usage2, BatchActions::Kind measured,
                 RunKeywords keywords, RunParameters defaults);

    // The program's own keywords, declared after the shared ones.
    virtual void DeclareKeywords() {}
    // Its own checks, after those of the lattice, the disorder and the runs;
    // false after a usage error, which has been reported.
    virtual bool CheckArguments() { return true; }
    // The banner: what will be run.
    virtual void PrintBanner() const = 0;
    // The details string of the result files.
    virtual std::string Details() const = 0;
    // Every result file the program will write, known before the first run.
    virtual std::vector<std::string> ResultPaths(const std::string& details) const = 0;
    // After the last run, on the first process: writes the result files.
    virtual void Write(const std::string& details) = 0;

    // Reads and checks the command line; false after a usage error, reported.
    bool ReadArguments(int argc, char** argv);
    // The measurements of the program's runs.
    std::unique_ptr<BatchActions> Measurements() const;
    // Gives the measured series their directories and checks every result
    // path; false (reported) when one cannot be written.
    bool PrepareOutput(rfim::DirectoryManager& directories, const std::string& details) const;

    CommandLine line;
    RunParameters run;
    // The measurements (built after the banner).
    std::unique_ptr<BatchActions> measured;

private:
    BatchActions::Kind measuredKind;
    RunKeywords keywords;
};

// One run: every series of the measurements written to data/average.
class OneRunProgram : public BatchProgram {
protected:
    OneRunProgram(const char* usage1, const char* usage2, RunParameters defaults)
        : BatchProgram(usage1, usage2, BatchActions::ONE_RUN, RunKeywords::ONE_RUN, defaults)
    {
    }
    std::string Details() const override;
    std::vector<std::string> ResultPaths(const std::string& details) const override;
    void Write(const std::string& details) override;

private:
    friend int RunOneRunProgram(int argc, char** argv, OneRunProgram& program);
    int Body(int argc, char** argv);
};

// The whole program (RunProgram); returns the exit status.
int RunOneRunProgram(int argc, char** argv, OneRunProgram& program);

}  // namespace rfim
