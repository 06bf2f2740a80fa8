// ParallelRuns: the independent runs of rfmean and rfsweep (one seed each)
// spread over the processors of one machine and, under an MPI launcher, over
// the ranks of a job. Every worker owns its own engine and actions; the series
// points of the runs reach the caller strictly in run order, on one thread of
// one process, so that averages and files are byte-identical to one worker.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HysteresisFiles/XYData.h"
#include "batch/FrontEnd.h"

// The points of one series after one run, as a series of their own.
class SeriesPoints : public XYData {
public:
    SeriesPoints() : XYData("points") {}
    int GetNumPoints() const override { return static_cast<int>(x.size()); }
    double GetX(int i) const override { return x[i]; }
    double GetY(int i) const override { return y[i]; }
    std::vector<double> x, y;
};

using RunPoints = std::vector<SeriesPoints>;

// How the work is shared: this process's rank among `ranks` processes (1 and 0
// without MPI) and the worker threads of this process.
struct Workers {
    int ranks = 1;
    int rank = 0;
    int threads = 1;
    bool IsMain() const { return rank == 0; }
};

// Starts MPI when the program was started by an MPI launcher (and the build
// has MPI); otherwise a single process. Call first thing in main.
void StartProcesses(int* argc, char*** argv);
// Ends MPI where it was started.
void EndProcesses();
// Ends every process of the job with the status (after a failure in one rank).
[[noreturn]] void AbortProcesses(int status);
int ProcessRank();
// The first process's decision, for every process of the job.
bool AllAgree(bool decisionOfMain);
int ProcessCount();

// Threads for this process: OMP_NUM_THREADS when set to a positive number,
// otherwise the processors this process may use; never more than the runs it
// will do, nor more than the available memory holds at bytesPerRun each.
Workers ChooseWorkers(int totalRuns, double bytesPerRun);

// Runs run(j, actions) for j = 0..totalRuns-1 and calls consume(j, points) in
// increasing j on the main process, with the points of every series of the
// actions after run j. Each worker thread builds its own actions with
// makeActions. An exception from a run ends everything: on one machine it is
// rethrown here, once the workers have stopped; under MPI the job is aborted.
void RunInOrder(int totalRuns, const Workers& workers,
                const std::function<std::unique_ptr<BatchActions>()>& makeActions,
                const std::function<void(int j, BatchActions& actions)>& run,
                const std::function<void(int j, const RunPoints& points)>& consume);
