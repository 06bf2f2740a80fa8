// The shared run of rfmean and rfsweep.
#include "batch/AveragingProgram.h"

#include <cstdio>

#include "HysteresisFiles/DirectoryManager.h"
#include "HysteresisFiles/OutputFile.h"
#include "HysteresisFiles/XYAverage.h"
#include "HysteresisFiles/XYData.h"
#include "batch/ParallelRuns.h"

using namespace rfim;

AveragingProgram::AveragingProgram(const char* usage1, const char* usage2,
                                   BatchActions::Kind measured_)
    : line(usage1, usage2), measuredKind(measured_)
{
}

int AveragingProgram::Body(int argc, char** argv)
{
    if (!ReadArguments(argc, argv))
        return EXIT_USAGE;
    PrintBanner();
    const int D = Dimension(), L = Side();
    measured = std::make_unique<BatchActions>(measuredKind, D, L);
    for (XYData* x : measured->series)
        averages.push_back(std::make_unique<XYAverage>(x));
    MakeOutputs();
    const EngineKind kind = ChooseEngine(D, L);
    AnnounceEngine(kind);
    const int total = TotalRuns();
    const Workers workers = ChooseWorkers(total, RunMemory(kind, D, L));
    const std::string details = Details();
    bool writable = true;
    if (workers.IsMain()) {
        HierarchicalDirectoryManager directories;
        writable = AssignDirectories(measured->series, directories) &&
                   CheckResultPaths(ResultPaths(details));
    }
    std::fflush(stdout);
    Progress progress(workers.IsMain() ? total : 0);
    // Every process goes on, or none: the first one's output check and a
    // failure of any one while it prepared stop them all.
    if (const int refused = AgreeBeforeRuns(writable ? EXIT_OK : EXIT_OUTPUT_FAILED))
        return refused;

    const int seed = FirstSeed();
    RunInOrder(
        total, workers, [&] { return std::make_unique<BatchActions>(measuredKind, D, L); },
        [&](int j, BatchActions& run) {
            RunSweep(*MakeEngine(kind, Disorder(j), D, L, seed + j), run.actions);
        },
        [&](int j, const RunPoints& points) {
            for (size_t s = 0; s < averages.size(); ++s)
                averages[s]->AddDataSet(points[s]);
            progress.Done(j + 1);
            RunAdded(j);
        });
    if (workers.IsMain()) {
        // The files wait for the disk together, not one after the other.
        CompleteTogether together;
        Write(details);
    }
    return EXIT_OK;
}

int RunAveragingProgram(int argc, char** argv, AveragingProgram& program)
{
    if (!StartProcesses(&argc, &argv))
        return EXIT_USAGE;
    const int status = RunProgram([&] { return program.Body(argc, argv); });
    EndProcesses();
    return status;
}
