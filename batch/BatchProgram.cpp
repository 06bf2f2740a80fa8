// The skeleton of the batch programs, and the run of a one-run program.
#include "batch/BatchProgram.h"

#include <cstdio>

#include "HysteresisFiles/DirectoryManager.h"
#include "HysteresisFiles/EngineFactory.h"
#include "HysteresisFiles/Format.h"
#include "HysteresisFiles/OutputFile.h"
#include "HysteresisFiles/XYData.h"

namespace rfim {

BatchProgram::BatchProgram(const char* usage1, const char* usage2, BatchActions::Kind measured_,
                           RunKeywords keywords_, RunParameters defaults)
    : line(usage1, usage2), run(defaults), measuredKind(measured_), keywords(keywords_)
{
}

// Each keyword is declared with the address of its field in run, so Parse overwrites the defaults
// in place and a keyword left out keeps its default. Declaration must therefore come before Parse.
bool BatchProgram::ReadArguments(int argc, char** argv)
{
    const bool oneDisorder = keywords != RunKeywords::DISORDER_TABLE;
    const bool averaged = keywords != RunKeywords::ONE_RUN;
    if (oneDisorder)
        line.Real("R", run.R);
    line.Int("D", run.D);
    line.Int("L", run.L);
    line.Int("seed", run.seed);
    if (averaged)
        line.Int("runs", run.runs);
    DeclareKeywords();
    // The chain stops at the first failure. CheckArguments comes last and can rely on a lattice,
    // disorder and run count that have passed, where the program reads them.
    return line.Parse(argc, argv) && line.CheckLattice(run.D, run.L) &&
           (!oneDisorder || line.CheckDisorder(run.R)) && (!averaged || line.CheckRuns(run.runs)) &&
           CheckArguments();
}

std::unique_ptr<BatchActions> BatchProgram::Measurements() const
{
    return std::make_unique<BatchActions>(measuredKind, run.D, run.L);
}

bool BatchProgram::PrepareOutput(DirectoryManager& directories, const std::string& details) const
{
    // The directories must be assigned first, because the result paths may be built from them, as
    // OneRunProgram::ResultPaths does with GetDirectory.
    return AssignDirectories(measured->series, directories) &&
           CheckResultPaths(ResultPaths(details));
}

std::string OneRunProgram::Details() const { return RunDetails(run.D, run.L, run.R, run.seed); }

std::vector<std::string> OneRunProgram::ResultPaths(const std::string& details) const
{
    std::vector<std::string> paths;
    for (XYData* x : measured->series)
        paths.push_back(x->FileName(x->GetDirectory(), details.c_str()));
    return paths;
}

void OneRunProgram::Write(const std::string& details)
{
    for (XYData* x : measured->series)
        x->FileOut(details.c_str(), true);
}

int OneRunProgram::Body(int argc, char** argv)
{
    if (!ReadArguments(argc, argv))
        return EXIT_USAGE;
    PrintBanner();
    // This needs the parsed D and L, and must come before PrepareOutput and Write, which go
    // through measured.
    measured = Measurements();
    // A directory or a file name the system refuses is found out before the sweep.
    FlatDirectoryManager directories;
    if (!PrepareOutput(directories, Details()))
        return EXIT_OUTPUT_FAILED;
    const EngineKind kind = ChooseEngine(run.D, run.L);
    AnnounceEngine(kind);
    // Output to a pipe or file is buffered, so without the flush the engine line could stay unseen
    // during the whole sweep.
    std::fflush(stdout);
    const auto engine = MakeEngine(kind, run.R, run.D, run.L, run.seed);
    RunSweep(*engine, measured->actions);

    // The files wait for the disk together, not one after the other.
    CompleteTogether together;
    Write(Details());
    return EXIT_OK;
}

int RunOneRunProgram(int argc, char** argv, OneRunProgram& program)
{
    // Body runs inside RunProgram's try block, so an exception from the engine or the sweep
    // becomes a reported message and an exit status.
    return RunProgram([&] { return program.Body(argc, argv); });
}

}  // namespace rfim
