// The shared run of rfmean and rfsweep.
#include "batch/AveragingProgram.h"

#include <csignal>
#include <cstdio>

#include "HysteresisFiles/DirectoryManager.h"
#include "HysteresisFiles/Format.h"
#include "HysteresisFiles/OutputFile.h"
#include "HysteresisFiles/XYAverage.h"
#include "HysteresisFiles/XYData.h"
#include "batch/Checkpoint.h"
#include "batch/ParallelRuns.h"
#include "common/Fatal.h"

namespace rfim {

namespace {

// The name of a stop signal, for the last line of a run it ended.
const char* SignalName(int sig)
{
    switch (sig) {
    case SIGUSR1:
        return "SIGUSR1";
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        return "a signal";
    }
}

}  // namespace

int AveragingProgram::Body(int argc, char** argv)
{
    std::string checkpointPath;
    line.Text("checkpoint", checkpointPath);
    if (!ReadArguments(argc, argv))
        return EXIT_USAGE;
    PrintBanner();
    const int D = run.D, L = run.L;
    measured = Measurements();
    for (XYData* x : measured->series)
        averages.push_back(std::make_unique<XYAverage>(x));
    MakeOutputs();
    const EngineKind kind = ChooseEngine(D, L);
    AnnounceEngine(kind);
    const int total = TotalRuns();
    const Workers workers = ChooseWorkers(total, RunMemory(kind, D, L));
    const std::string details = Details();
    std::unique_ptr<Checkpoint> checkpoint;
    if (!checkpointPath.empty())
        checkpoint = std::make_unique<Checkpoint>(checkpointPath, line.Settings());
    int status = EXIT_OK, done = 0;
    if (workers.IsMain()) {
        HierarchicalDirectoryManager directories;
        const bool writable = PrepareOutput(directories, details);
        status = !writable    ? EXIT_OUTPUT_FAILED
                 : checkpoint ? TakeUp(*checkpoint, ResultPaths(details), &done)
                              : EXIT_OK;
    }
    std::fflush(stdout);
    // Every process goes on, or none: the first one's output check and a
    // failure of any one while it prepared stop them all.
    if (const int refused = AgreeBeforeRuns(status))
        return refused;
    done = FromFirstProcess(done);

    const int saved = Run(done, kind, workers, checkpoint.get());
    if (workers.IsMain()) {
        // A stop while the files are written costs no run.
        if (checkpoint && saved < total)
            checkpoint->Save(total, Kept());
        {
            // The files wait for the disk together, not one after the other.
            CompleteTogether together;
            Write(details);
        }
        if (checkpoint && !OutputFailed())
            checkpoint->Remove();
    }
    return EXIT_OK;
}

Accumulators AveragingProgram::Kept() const
{
    Accumulators state;
    for (const auto& average : averages)
        state.averages.push_back(average.get());
    state.ranges = Ranges();
    return state;
}

int AveragingProgram::TakeUp(Checkpoint& checkpoint, const std::vector<std::string>& resultPaths,
                             int* done)
{
    for (const std::string& path : resultPaths)
        if (path == checkpoint.Path()) {
            Report("checkpoint %s would be one of the result files", path.c_str());
            return EXIT_USAGE;
        }
    const Accumulators state = Kept();
    *done = checkpoint.Load(state, TotalRuns());
    if (*done < 0)
        return EXIT_USAGE;
    // Written at once, so that a checkpoint that cannot be written stops
    // the job before its first run, not after hours.
    if (!checkpoint.Save(*done, state))
        return EXIT_OUTPUT_FAILED;
    if (*done > 0)
        Report("taking up checkpoint %s: %d of %d runs done", checkpoint.Path().c_str(), *done,
               TotalRuns());
    return EXIT_OK;
}

int AveragingProgram::Run(int firstRun, EngineKind kind, const Workers& workers,
                          Checkpoint* checkpoint)
{
    const int D = run.D, L = run.L, seed = run.seed, total = TotalRuns();
    Progress progress(workers.IsMain() ? total : 0);
    const Accumulators state = Kept();
    int added = firstRun, saved = firstRun;
    // Every rank outlives a stop signal (launchers pass it on to all); the
    // first one saves and ends the job.
    std::unique_ptr<StopSignals> stops;
    EarlyEnd early;
    if (checkpoint) {
        stops = std::make_unique<StopSignals>();
        if (workers.IsMain()) {
            early.requested = StopSignals::Requested;
            early.end = [&] {
                if (saved < added)
                    checkpoint->Save(added, state);
                std::fflush(stdout);
                Report("stopped by %s after %d of %d runs; checkpoint %s holds them, "
                       "and the same command goes on from there",
                       SignalName(StopSignals::Signal()), added, total, checkpoint->Path().c_str());
                EndNow(EXIT_STOPPED);
            };
        }
    }
    RunInOrder(
        firstRun, total, workers, [&] { return Measurements(); },
        [&](int j, BatchActions& measurements) {
            RunSweep(*MakeEngine(kind, Disorder(j), D, L, seed + j), measurements.actions);
        },
        [&](int j, const RunPoints& points) {
            for (size_t s = 0; s < averages.size(); ++s)
                averages[s]->AddDataSet(points[s]);
            progress.Done(j + 1);
            RunAdded(j);
            added = j + 1;
            if (checkpoint && workers.IsMain() && added < total && checkpoint->Due() &&
                checkpoint->Save(added, state))
                saved = added;
        },
        early);
    return saved;
}

std::vector<std::string> AveragingProgram::ResultPaths(const std::string& details) const
{
    std::vector<std::string> paths;
    for (const auto& average : averages)
        paths.push_back(average->FileName(average->GetData()->GetDirectory(), details.c_str()));
    return paths;
}

void AveragingProgram::Write(const std::string& details)
{
    for (auto& average : averages)
        average->FileOut(details.c_str(), true);
}

void SeedAverageProgram::PrintBanner() const
{
    std::printf("%s run with  R = %g D = %d, L = %d, initial seed = %d, %d runs per value,\n", name,
                run.R, run.D, run.L, run.seed, run.runs);
}

// The last seed is seed - 1 when there is no run.
std::string SeedAverageProgram::Details() const
{
    return AverageDetails(run.D, run.L, run.R, run.seed,
                          static_cast<long long>(run.seed) + run.runs - 1);
}

int RunAveragingProgram(int argc, char** argv, AveragingProgram& program)
{
    if (!StartProcesses(&argc, &argv))
        return EXIT_USAGE;
    // Must finish before EndProcesses, because a failure caught in RunProgram may still need MPI
    // to reach the other ranks.
    const int status = RunProgram([&] { return program.Body(argc, argv); });
    EndProcesses();
    return status;
}

}  // namespace rfim
