// Runs spread over threads and MPI ranks, results delivered in run order.
#include "batch/ParallelRuns.h"

#include "HysteresisFiles/EngineFactory.h"
#include "HysteresisFiles/ProgramDirectory.h"
#include "common/ExitStatus.h"
#include "common/Fatal.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#ifdef RFIM_WITH_MPI
#include <dlfcn.h>

#include "batch/MpiModule.h"
#endif

namespace rfim {

namespace {

#ifdef RFIM_WITH_MPI
// The MPI module's calls once MPI has started; null in a single process.
const MpiCalls* mpi = nullptr;
#endif

[[noreturn]] void EndEarly(const EarlyEnd& early)
{
    early.end();
    assert(!"an early end does not return");
    __builtin_unreachable();  // the assertion stays on in every build
}

// Where this process stands: before the runs, while they go on, after them.
enum class Phase { PREPARING, RUNNING, FINISHED };
Phase phase = Phase::PREPARING;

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

// How many of totalRuns a process does: runs rank, rank + ranks, ...
int RunsOf(int totalRuns, const Workers& w)
{
    return totalRuns > w.rank ? (totalRuns - w.rank + w.ranks - 1) / w.ranks : 0;
}

// This process's share of the runs, first, first + step, ... (count of them),
// on its worker threads; Next() hands the points back in that order. The runs
// are taken from a counter as workers become free, and a worker does not start
// a run more than `window` places ahead of the one Next() waits for, so that
// the points kept are bounded by the workers, not by the runs. The window is
// two runs per worker, widened once the first run's points are known to as
// many runs as WINDOW_BYTES of points hold (at most MOST_AHEAD): short runs
// then do not wait for the thread that takes their points each time it is
// late by a few of them (on a busy machine it waits for a processor for
// milliseconds at a time), while long runs, whose points are few beside
// their lattice, keep the narrow window. With one worker
// the runs are made inside Next() itself, unless the caller has other work
// to do meanwhile (onThread): then that worker is a thread of its own too.
class LocalRuns {
public:
    LocalRuns(int first_, int step_, int count_, int threads, bool onThread,
              const std::function<std::unique_ptr<BatchActions>()>& makeActions,
              const std::function<void(int, BatchActions&)>& run_)
        : first(first_),
          step(step_),
          count(count_),
          window(2 * size_t(std::max(threads, 1))),
          narrow(window),
          run(run_)
    {
        if (threads <= 1 && !onThread) {
            inlineActions = makeActions();
            return;
        }
        try {
            for (int t = 0; t < std::max(threads, 1); ++t)
                pool.emplace_back([this, makeActions] { Work(makeActions); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~LocalRuns() { Stop(); }

    // While it waits, early may end the process (never with runs made inline).
    RunPoints Next(const EarlyEnd& early)
    {
        if (inlineActions) {
            run(RunOf(consumed++), *inlineActions);
            return TakePoints(inlineActions->series);
        }
        std::unique_lock<std::mutex> lock(mutex);
        const size_t k = consumed;
        const auto arrived = [&] { return done.count(k) != 0; };
        if (early.requested) {
            while (!ready.wait_for(lock, std::chrono::milliseconds(20), arrived))
                if (early.requested()) {
                    lock.unlock();
                    EndEarly(early);
                }
        } else {
            ready.wait(lock, arrived);
        }
        Result result = std::move(done[k]);
        done.erase(k);
        ++consumed;
        lock.unlock();
        room.notify_all();
        if (result.error)
            std::rethrow_exception(result.error);
        return std::move(result.points);
    }

private:
    struct Result {
        RunPoints points;
        std::exception_ptr error;
    };

    int RunOf(size_t k) const { return first + static_cast<int>(k) * step; }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        room.notify_all();
        for (std::thread& t : pool)
            if (t.joinable())
                t.join();
    }

    void Work(const std::function<std::unique_ptr<BatchActions>()>& makeActions)
    {
        std::unique_ptr<BatchActions> actions;
        for (;;) {
            const size_t k = next++;
            if (k >= size_t(count) || stop)
                return;
            {
                // A run inside the window is always done: Next() may wait for it.
                std::unique_lock<std::mutex> lock(mutex);
                room.wait(lock, [&] { return k < consumed + window || stop; });
                if (k >= consumed + window)
                    return;
            }
            Result result;
            try {
                if (!actions)
                    actions = makeActions();
                run(RunOf(k), *actions);
                result.points = TakePoints(actions->series);
            } catch (...) {
                result.error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (result.error)
                    stop = true;
                else if (!widened)
                    Widen(result.points);
                done[k] = std::move(result);
            }
            ready.notify_all();
            room.notify_all();
        }
    }

    // The window for runs of these points (once; the mutex held).
    void Widen(const RunPoints& points)
    {
        size_t bytes = 0;
        for (const SeriesPoints& s : points)
            bytes += (s.x.size() + s.y.size()) * sizeof(double) + sizeof(SeriesPoints);
        const size_t runs = WINDOW_BYTES / std::max<size_t>(bytes, 1);
        window = std::max(narrow, std::min(runs, MOST_AHEAD));
        widened = true;
    }

    static constexpr size_t WINDOW_BYTES = size_t(16) << 20;
    static constexpr size_t MOST_AHEAD = 512;

    const int first, step, count;
    size_t window;  // guarded by mutex
    const size_t narrow;
    bool widened = false;  // guarded by mutex
    std::function<void(int, BatchActions&)> run;
    std::unique_ptr<BatchActions> inlineActions;
    std::vector<std::thread> pool;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    size_t consumed = 0;  // guarded by mutex when there are worker threads
    std::mutex mutex;
    std::condition_variable ready, room;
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

// The early end that Receive looks at while it waits (a plain function for
// the MPI module to call).
const EarlyEnd* receiving = nullptr;

bool StopRequested() { return receiving->requested(); }

RunPoints Receive(int source, const EarlyEnd& early)
{
    std::vector<double> message;
    receiving = &early;
    if (!mpi->receive(source, &message, early.requested ? StopRequested : nullptr))
        EndEarly(early);
    return Unpack(message);
}

void Send(const std::vector<double>& message) { mpi->send(message); }

// The program's name and arguments, as the user would type them.
std::string ArgumentText(int argc, char** argv)
{
    std::string text = ProgramName();
    for (int i = 1; i < argc; ++i)
        text += std::string(" ") + argv[i];
    return text;
}

// A 64-bit FNV-1a hash of the program's name and of every argument, each
// ended by a zero byte (so that "L 12" and "L1 2" differ).
std::uint64_t ArgumentHash(int argc, char** argv)
{
    std::uint64_t hash = 14695981039346656037ull;
    auto add = [&](const char* text) {
        for (const char* c = text;; ++c) {
            hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
            if (*c == '\0')
                return;
        }
    };
    add(ProgramName());
    for (int i = 1; i < argc; ++i)
        add(argv[i]);
    return hash;
}

// True when every rank holds the same program and arguments as rank 0.
// Otherwise rank 0 names the first rank that differs, with both argument
// lists. Every step is collective, so no rank is left waiting.
bool SameArgumentsEverywhere(int argc, char** argv)
{
    const int ranks = ProcessCount(), rank = ProcessRank();
    const std::uint64_t mine = ArgumentHash(argc, argv);
    std::vector<std::uint64_t> hashes(ranks);
    mpi->gather(mine, hashes.data());
    int other = 1;
    while (other < ranks && hashes[other] == hashes[0])
        ++other;
    if (other == ranks)
        return true;
    const std::string text = ArgumentText(argc, argv);
    int length = rank == other ? static_cast<int>(text.size()) : 0;
    mpi->broadcastInt(&length, other);
    std::string theirs = rank == other ? text : std::string(length, ' ');
    mpi->broadcastChars(&theirs[0], length, other);
    if (rank == 0)
        Report("rank %d was given \"%s\" but rank 0 \"%s\"; every rank needs the same arguments",
               other, theirs.c_str(), text.c_str());
    return false;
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

#ifdef RFIM_WITH_MPI
// The MPI module, from the library directory that belongs to this program's
// own directory (RFIM_MPI_FROM_BIN leads from one to the other, in the build
// tree as in an installation); null after reporting why it cannot be loaded.
const MpiCalls* LoadMpiModule()
{
    const std::string directory = ProgramDirectory();
    const std::string path = directory + RFIM_MPI_FROM_BIN "/rfim_mpi.so";
    // dlerror names the file itself.
    std::string why = path + ": not found";
    // Global: the MPI library loads components of its own that look for its
    // symbols.
    void* module = directory.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (module != nullptr) {
        using Entry = const MpiCalls* (*)();
        const auto entry = reinterpret_cast<Entry>(dlsym(module, "rfim_mpi_calls"));
        const MpiCalls* calls = entry != nullptr ? entry() : nullptr;
        if (calls != nullptr && calls->version == MPI_CALLS_VERSION)
            return calls;
        why = path + ": not this program's MPI module";
    } else if (!directory.empty()) {
        why = dlerror();
    }
    Report("cannot load its MPI module: %s", why.c_str());
    return nullptr;
}
#endif

}  // namespace

bool StartProcesses(int* argc, char*** argv)
{
#ifdef RFIM_WITH_MPI
    if (UnderLauncher()) {
        const MpiCalls* calls = LoadMpiModule();
        if (calls == nullptr)
            return false;
        calls->start(argc, argv);
        mpi = calls;
        // Only the first rank speaks and writes; the others compute.
        if (ProcessRank() != 0 && std::freopen("/dev/null", "w", stdout) == nullptr)
            std::fclose(stdout);
        if (!SameArgumentsEverywhere(*argc, *argv)) {
            EndProcesses();
            return false;
        }
    }
#else
    (void)argc;
    (void)argv;
    if (UnderLauncher())
        Report("built without MPI; every rank runs the whole job alone");
#endif
    return true;
}

void EndProcesses()
{
#ifdef RFIM_WITH_MPI
    if (mpi != nullptr)
        mpi->end();
#endif
}

void AbortProcesses(int status)
{
    std::fflush(nullptr);
#ifdef RFIM_WITH_MPI
    if (mpi != nullptr)
        mpi->abort(status);
#endif
    std::exit(status);
}

void EndNow(int status)
{
    std::fflush(nullptr);
#ifdef RFIM_WITH_MPI
    if (mpi != nullptr)
        mpi->abort(status);
#endif
    _exit(status);
}

int FromFirstProcess(int value)
{
#ifdef RFIM_WITH_MPI
    if (mpi != nullptr)
        mpi->broadcastInt(&value, 0);
#endif
    return value;
}

int ProcessRank()
{
    int rank = 0;
#ifdef RFIM_WITH_MPI
    if (mpi != nullptr)
        rank = mpi->rank();
#endif
    return rank;
}

int AgreeBeforeRuns(int status)
{
#ifdef RFIM_WITH_MPI
    if (mpi != nullptr)
        status = mpi->largest(status);
#endif
    if (status == 0)
        phase = Phase::RUNNING;
    return status;
}

int FailTogether(int status)
{
    if (phase == Phase::PREPARING)
        return AgreeBeforeRuns(status);
    if (phase == Phase::RUNNING && ProcessCount() > 1)
        AbortProcesses(status);
    return status;
}

int ProcessCount()
{
    int size = 1;
#ifdef RFIM_WITH_MPI
    if (mpi != nullptr)
        size = mpi->size();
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
    threads = std::min(threads, RunsOf(totalRuns, w));
    const double memory = MemoryAvailable();
    if (memory > 0 && bytesPerRun > 0)
        threads = std::min<double>(threads, memory / bytesPerRun);
    w.threads = std::max(threads, 1);
    return w;
}

void RunInOrder(int firstRun, int totalRuns, const Workers& workers,
                const std::function<std::unique_ptr<BatchActions>()>& makeActions,
                const std::function<void(int, BatchActions&)>& run,
                const std::function<void(int, const RunPoints&)>& consume, const EarlyEnd& early)
{
    const int remaining = totalRuns - firstRun;
    if (remaining <= 0) {
        phase = Phase::FINISHED;
        return;
    }
    // Asked after a run, unless it was the last.
    const auto endIfRequested = [&](int j) {
        if (early.requested && j + 1 < totalRuns && early.requested())
            EndEarly(early);
    };
    // Among several processes the main thread passes the points on, while
    // the runs go on beside it; so it does when it may have to end the job
    // while a run goes on.
    const int count = RunsOf(remaining, workers);
    LocalRuns local(firstRun + workers.rank, workers.ranks, count,
                    std::min(workers.threads, std::max(count, 1)),
                    workers.ranks > 1 || early.requested != nullptr, makeActions, run);
    if (workers.ranks == 1) {
        for (int j = firstRun; j < totalRuns; ++j) {
            consume(j, local.Next(early));
            endIfRequested(j);
        }
        phase = Phase::FINISHED;
        return;
    }
#ifdef RFIM_WITH_MPI
    // A rank whose run fails reports it and ends the whole job. A rank sends
    // the points of one run at a time, synchronously: they wait on the rank
    // and not in the first rank's memory until it takes them. Its workers go
    // on meanwhile (as far as their window allows), and so do the first
    // rank's while it waits for another rank's points: no rank waits for
    // another's run to end before it starts its next one.
    try {
        if (workers.IsMain()) {
            for (int j = firstRun; j < totalRuns; ++j) {
                const int owner = (j - firstRun) % workers.ranks;
                consume(j, owner == 0 ? local.Next(early) : Receive(owner, early));
                endIfRequested(j);
            }
        } else {
            for (int k = count; k > 0; --k) {
                Send(Pack(local.Next({})));
            }
        }
    } catch (const std::bad_alloc&) {
        Report("rank %d: not enough memory for this lattice", workers.rank);
        AbortProcesses(EXIT_USAGE);
    } catch (const std::exception& e) {
        Report("rank %d: %s", workers.rank, e.what());
        AbortProcesses(EXIT_USAGE);
    }
#endif
    phase = Phase::FINISHED;
}

}  // namespace rfim
