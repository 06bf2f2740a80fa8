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
#include "batch/BatchActions.h"

namespace rfim {

// The points of one series after one run, as a series of their own.
class SeriesPoints : public rfim::XYData {
public:
    SeriesPoints() : rfim::XYData("points") {}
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
// has MPI); otherwise a single process. Call first thing in main. Every rank
// then checks, together with the others, that all were given the same program
// and arguments: false when they were not (the first rank has named the first
// rank that differs, MPI has ended) or when the program's MPI module cannot be
// loaded (reported), and the program ends with EXIT_USAGE before anything else
// is done.
bool StartProcesses(int* argc, char*** argv);
// Ends MPI where it was started.
void EndProcesses();
// Ends every process of the job with the status (after a failure in one rank).
[[noreturn]] void AbortProcesses(int status);
// Ends this process (and under MPI the job) at once with the status, its
// standard streams flushed, without waiting for its worker threads.
[[noreturn]] void EndNow(int status);
int ProcessRank();
// The last decision before the runs, made by every process together: each
// gives its status (0 to go on) and all get the largest, so that a refusal in
// any one (the first process's output check, a failure while it prepared)
// stops every one. Once it has returned 0 the runs have begun.
int AgreeBeforeRuns(int status);
// For a failure (an exception) that ends a program body with status: before
// the runs it takes part in AgreeBeforeRuns for the others, which stop with it;
// once the runs of several processes have begun it ends the whole job;
// otherwise, and after the runs, it returns status.
int FailTogether(int status);
int ProcessCount();
// The first process's value, on every process (collective).
int FromFirstProcess(int value);

// Threads for this process: OMP_NUM_THREADS when set to a positive number,
// otherwise the processors this process may use; never more than the runs it
// will do, nor more than the available memory holds at bytesPerRun each.
Workers ChooseWorkers(int totalRuns, double bytesPerRun);

// Ending a job before its last run: requested() is asked on the main process's
// main thread after every run consumed and, while it waits for the next, every
// 20 ms or so; once it is true, end() is called there, and must not return
// (EndNow). Empty: the job goes to its end.
struct EarlyEnd {
    std::function<bool()> requested;
    std::function<void()> end;
};

// Runs run(j, actions) for j = firstRun..totalRuns-1 and calls consume(j,
// points) in increasing j on the main process, with the points of every
// series of the actions after run j. Each worker thread builds its own actions with
// makeActions. The runs are handed out by a counter as they go, and a worker
// waits rather than run far ahead of consume, so that memory depends on the
// number of workers, never on totalRuns. An exception from a run ends
// everything: on one machine it is rethrown here, once the workers have
// stopped; under MPI the job is aborted.
void RunInOrder(int firstRun, int totalRuns, const Workers& workers,
                const std::function<std::unique_ptr<BatchActions>()>& makeActions,
                const std::function<void(int j, BatchActions& actions)>& run,
                const std::function<void(int j, const RunPoints& points)>& consume,
                const EarlyEnd& early = {});

}  // namespace rfim
