// Runs spread over threads and MPI ranks, results delivered in run order.
#include "batch/ParallelRuns.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#ifdef RFIM_WITH_MPI
#include <mpi.h>
#endif

namespace {

[[maybe_unused]] bool mpiStarted = false;

RunPoints TakePoints(const std::vector<XYData*>& series)
{
    RunPoints points(series.size());
    for (size_t s = 0; s < series.size(); ++s) {
        const int n = std::max(series[s]->GetNumPoints(), 0);
        points[s].x.resize(n);
        points[s].y.resize(n);
        for (int i = 0; i < n; ++i) {
            points[s].x[i] = series[s]->GetX(i);
            points[s].y[i] = series[s]->GetY(i);
        }
    }
    return points;
}

long AvailableMemory()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    long kilobytes;
    std::string unit;
    while (meminfo >> key >> kilobytes >> unit)
        if (key == "MemAvailable:")
            return kilobytes * 1024;
    return -1;
}

// The runs this process does, in increasing order.
std::vector<int> MyRuns(int totalRuns, const Workers& w)
{
    std::vector<int> mine;
    for (int j = w.rank; j < totalRuns; j += w.ranks)
        mine.push_back(j);
    return mine;
}

// This process's share of the runs on its worker threads; Next() hands the
// points back in the order of `runs`.
class LocalRuns {
public:
    LocalRuns(std::vector<int> runs_, int threads,
              const std::function<std::unique_ptr<BatchActions>()>& makeActions,
              const std::function<void(int, BatchActions&)>& run_)
        : runs(std::move(runs_)), run(run_)
    {
        if (threads <= 1) {
            inlineActions = makeActions();
            return;
        }
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([this, makeActions] { Work(makeActions); });
    }
    ~LocalRuns()
    {
        stop = true;
        for (std::thread& t : pool)
            t.join();
    }

    RunPoints Next()
    {
        const size_t k = consumed++;
        if (inlineActions) {
            run(runs[k], *inlineActions);
            return TakePoints(inlineActions->series);
        }
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return done.count(k) != 0; });
        Result result = std::move(done[k]);
        done.erase(k);
        lock.unlock();
        if (result.error)
            std::rethrow_exception(result.error);
        return std::move(result.points);
    }

private:
    struct Result {
        RunPoints points;
        std::exception_ptr error;
    };

    void Work(const std::function<std::unique_ptr<BatchActions>()>& makeActions)
    {
        std::unique_ptr<BatchActions> actions;
        for (;;) {
            const size_t k = next++;
            if (k >= runs.size() || stop)
                return;
            Result result;
            try {
                if (!actions)
                    actions = makeActions();
                run(runs[k], *actions);
                result.points = TakePoints(actions->series);
            } catch (...) {
                result.error = std::current_exception();
                stop = true;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                done[k] = std::move(result);
            }
            ready.notify_all();
        }
    }

    std::vector<int> runs;
    std::function<void(int, BatchActions&)> run;
    std::unique_ptr<BatchActions> inlineActions;
    std::vector<std::thread> pool;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    size_t consumed = 0;
    std::mutex mutex;
    std::condition_variable ready;
    std::map<size_t, Result> done;
};

#ifdef RFIM_WITH_MPI
// One run's points as a flat message: series count, then per series its point
// count, the x values and the y values. Doubles travel bit for bit.
std::vector<double> Pack(const RunPoints& points)
{
    std::vector<double> message{double(points.size())};
    for (const SeriesPoints& s : points) {
        message.push_back(double(s.x.size()));
        message.insert(message.end(), s.x.begin(), s.x.end());
        message.insert(message.end(), s.y.begin(), s.y.end());
    }
    return message;
}

RunPoints Unpack(const std::vector<double>& message)
{
    size_t at = 0;
    RunPoints points(static_cast<size_t>(message[at++]));
    for (SeriesPoints& s : points) {
        const size_t n = static_cast<size_t>(message[at++]);
        s.x.assign(message.begin() + at, message.begin() + at + n);
        at += n;
        s.y.assign(message.begin() + at, message.begin() + at + n);
        at += n;
    }
    return points;
}

RunPoints Receive(int source)
{
    MPI_Status status;
    MPI_Probe(source, 0, MPI_COMM_WORLD, &status);
    int count = 0;
    MPI_Get_count(&status, MPI_DOUBLE, &count);
    std::vector<double> message(count);
    MPI_Recv(message.data(), count, MPI_DOUBLE, source, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    return Unpack(message);
}
#endif

// Started by an MPI launcher: Open MPI, MPICH/Hydra, PMIx or Slurm.
bool UnderLauncher()
{
    for (const char* variable :
         {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_RANK", "MPI_LOCALNRANKS"})
        if (std::getenv(variable) != nullptr)
            return true;
    return false;
}

}  // namespace

void StartProcesses(int* argc, char*** argv)
{
#ifdef RFIM_WITH_MPI
    if (UnderLauncher()) {
        int provided;
        MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
        mpiStarted = true;
        // Only the first rank speaks and writes; the others compute.
        if (ProcessRank() != 0 && std::freopen("/dev/null", "w", stdout) == nullptr)
            std::fclose(stdout);
    }
#else
    (void)argc;
    (void)argv;
    if (UnderLauncher())
        std::fprintf(stderr, "%s: built without MPI; every rank runs the whole job alone\n",
                     program_invocation_short_name);
#endif
}

void EndProcesses()
{
#ifdef RFIM_WITH_MPI
    if (mpiStarted)
        MPI_Finalize();
#endif
}

void AbortProcesses(int status)
{
    std::fflush(nullptr);
#ifdef RFIM_WITH_MPI
    if (mpiStarted)
        MPI_Abort(MPI_COMM_WORLD, status);
#endif
    std::exit(status);
}

int ProcessRank()
{
    int rank = 0;
#ifdef RFIM_WITH_MPI
    if (mpiStarted)
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
#endif
    return rank;
}

bool AllAgree(bool decisionOfMain)
{
    int decision = decisionOfMain;
#ifdef RFIM_WITH_MPI
    if (mpiStarted)
        MPI_Bcast(&decision, 1, MPI_INT, 0, MPI_COMM_WORLD);
#endif
    return decision != 0;
}

int ProcessCount()
{
    int size = 1;
#ifdef RFIM_WITH_MPI
    if (mpiStarted)
        MPI_Comm_size(MPI_COMM_WORLD, &size);
#endif
    return size;
}

Workers ChooseWorkers(int totalRuns, double bytesPerRun)
{
    Workers w;
    w.ranks = ProcessCount();
    w.rank = ProcessRank();
    int threads = 0;
    if (const char* setting = std::getenv("OMP_NUM_THREADS"))
        threads = std::atoi(setting);
    if (threads <= 0) {
        cpu_set_t allowed;
        threads = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    }
    const int myRuns = totalRuns > w.rank ? (totalRuns - w.rank + w.ranks - 1) / w.ranks : 0;
    threads = std::min(threads, myRuns);
    const long memory = AvailableMemory();
    if (memory > 0 && bytesPerRun > 0)
        threads = std::min<double>(threads, double(memory) / bytesPerRun);
    w.threads = std::max(threads, 1);
    return w;
}

void RunInOrder(int totalRuns, const Workers& workers,
                const std::function<std::unique_ptr<BatchActions>()>& makeActions,
                const std::function<void(int, BatchActions&)>& run,
                const std::function<void(int, const RunPoints&)>& consume)
{
    if (totalRuns <= 0)
        return;
    LocalRuns local(MyRuns(totalRuns, workers), workers.threads, makeActions, run);
    if (workers.ranks == 1) {
        for (int j = 0; j < totalRuns; ++j)
            consume(j, local.Next());
        return;
    }
#ifdef RFIM_WITH_MPI
    // A rank whose run fails reports it and ends the whole job.
    try {
        if (workers.IsMain()) {
            for (int j = 0; j < totalRuns; ++j)
                consume(j, j % workers.ranks == 0 ? local.Next() : Receive(j % workers.ranks));
        } else {
            for (size_t k = 0; k < MyRuns(totalRuns, workers).size(); ++k) {
                const std::vector<double> message = Pack(local.Next());
                MPI_Send(message.data(), static_cast<int>(message.size()), MPI_DOUBLE, 0, 0,
                         MPI_COMM_WORLD);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: rank %d: %s\n", program_invocation_short_name, workers.rank,
                     e.what());
        AbortProcesses(EXIT_USAGE);
    }
#endif
}
