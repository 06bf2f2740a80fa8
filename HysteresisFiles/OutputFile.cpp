// Result files: checked writes, atomic replacement, failure bookkeeping.
#include "HysteresisFiles/OutputFile.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/Fatal.h"

namespace rfim {

namespace {

std::atomic<int> standardOutputError{0};

// The temporary files being written, removed if a signal ends the program.
// Entries are linked and unlinked by single pointer stores, so the handler
// always walks a consistent list.
std::atomic<OutputFile::PendingTemp*> pendingTemps{nullptr};
std::mutex pendingChanges;

void AddPending(OutputFile::PendingTemp& entry, const char* temp)
{
    std::lock_guard<std::mutex> lock(pendingChanges);
    entry.path = temp;
    entry.next = pendingTemps.load();
    pendingTemps = &entry;
}

void RemovePending(OutputFile::PendingTemp& entry)
{
    std::lock_guard<std::mutex> lock(pendingChanges);
    std::atomic<OutputFile::PendingTemp*>* link = &pendingTemps;
    while (link->load() != nullptr && link->load() != &entry)
        link = &link->load()->next;
    if (link->load() == &entry)
        *link = entry.next.load();
    entry.path = nullptr;
}

extern "C" void RemovePendingTemps(int sig)
{
    for (OutputFile::PendingTemp* entry = pendingTemps.load(); entry != nullptr;
         entry = entry->next.load())
        if (const char* temp = entry->path.load())
            unlink(temp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void InstallCleanupHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_DFL)
            std::signal(sig, RemovePendingTemps);
    }
}

// Longest name of a directory entry in dir ("" is the working directory).
long NameMax(const std::string& dir)
{
    const long max = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    return max > 0 ? max : NAME_MAX;
}

// Why the last write to standard output failed, when errno no longer says.
int StandardOutputProblem()
{
    struct stat status;
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    const bool pipe = fstat(STDOUT_FILENO, &status) == 0 &&
                      (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
    // A pipe whose reader has gone polls as an error.
    if (pipe && poll(&out, 1, 0) == 1 && (out.revents & POLLERR))
        return EPIPE;
    // Devices such as /dev/full refuse even an empty write, with their reason.
    if (write(STDOUT_FILENO, "", 0) < 0)
        return errno;
    return EIO;
}

// The temporary a process writes for the file base in dir (a directory name
// ending in '/', or empty): ".<base>.<pid>.<count>.tmp", base cut so that the
// name fits where the target's name fits.
std::string TemporaryName(const std::string& dir, const std::string& base, const std::string& pid,
                          unsigned count)
{
    const std::string suffix = "." + pid + "." + std::to_string(count) + ".tmp";
    const long room = NameMax(dir) - 1 - long(suffix.size());
    return dir + "." + base.substr(0, room > 0 ? room : 0) + suffix;
}

// The process id in a temporary's name for base ("" when it is none): the
// name is TemporaryName(dir, base, pid, n) for some pid and n.
std::string TemporaryOwner(const std::string& dir, const std::string& base, const std::string& name)
{
    auto digitsBefore = [&](std::string::size_type end) {
        std::string::size_type start = end;
        while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
            --start;
        return start;
    };
    const std::string tail = ".tmp";
    if (name.size() < tail.size() ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return "";
    const std::string::size_type countStart = digitsBefore(name.size() - tail.size());
    if (countStart == name.size() - tail.size() || countStart < 1 || name[countStart - 1] != '.')
        return "";
    const std::string::size_type pidStart = digitsBefore(countStart - 1);
    if (pidStart == countStart - 1 || pidStart < 1 || name[pidStart - 1] != '.')
        return "";
    const std::string pid = name.substr(pidStart, countStart - 1 - pidStart);
    const unsigned count =
        static_cast<unsigned>(std::strtoul(name.c_str() + countStart, nullptr, 10));
    return TemporaryName(dir, base, pid, count) == dir + name ? pid : "";
}

}  // namespace

void RemoveStaleTemporaries(const std::string& dir, const std::string& base)
{
    DIR* entries = opendir(dir.empty() ? "." : dir.c_str());
    if (entries == nullptr)
        return;
    const std::string ours = std::to_string(getpid());
    while (const dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name[0] != '.')
            continue;
        const std::string owner = TemporaryOwner(dir, base, name);
        // Ours, or a process that lives (or that we may not ask): left alone.
        if (owner.empty() || owner == ours || owner.size() > 9 ||
            kill(static_cast<pid_t>(std::stol(owner)), 0) == 0 || errno != ESRCH)
            continue;
        // A writer elsewhere (another machine sharing the directory) holds its lock.
        const std::string stale = dir + name;
        const int fd = open(stale.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened, named;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 &&
            S_ISREG(opened.st_mode) && lstat(stale.c_str(), &named) == 0 &&
            named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
            unlink(stale.c_str());
        close(fd);
    }
    closedir(entries);
}

void KeepStandardStreamsApart()
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is the closed one.
        if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) == fd &&
            fd == STDOUT_FILENO) {
            int none = 0;
            standardOutputError.compare_exchange_strong(none, EBADF);
        }
    }
}

bool FlushStandardOutput()
{
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    const int error = errno != 0 ? errno : StandardOutputProblem();
    int none = 0;
    standardOutputError.compare_exchange_strong(none, error);
    if (error == EPIPE) {
        // Nobody reads any more: what is still printed goes nowhere.
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
        std::clearerr(stdout);
    }
    return false;
}

int FinishOutput()
{
    FlushStandardOutput();
    const int error = standardOutputError;
    if (error == EPIPE && !OutputFailed()) {
        std::fflush(stderr);
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    if (error != 0 && error != EPIPE)
        ReportOutputFailure("error writing", "standard output", error);
    return OutputFailed() ? EXIT_OUTPUT_FAILED : EXIT_OK;
}

int PathLengthError(const std::string& path)
{
    if (path.size() + 1 > PATH_MAX)
        return ENAMETOOLONG;
    const std::string::size_type slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return long(name.size()) > NameMax(dir) ? ENAMETOOLONG : 0;
}

OutputFile::OutputFile(const std::string& path_, Mode mode_) : path(path_), mode(mode_)
{
    InstallCleanupHandlers();
    const std::string::size_type slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    RemoveStaleTemporaries(dir, base);
    // A new file under a name of its own: whatever stands at the path (a link
    // planted there, say) is neither followed nor opened. It is locked while it
    // is written, so that no other process takes it for a stale one.
    static unsigned counter = 0;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        tempPath = TemporaryName(dir, base, std::to_string(getpid()), counter++);
        fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd >= 0) {
        flock(fd, LOCK_EX);
        AddPending(pending, tempPath.c_str());
        // A file written in place takes its name at once, replacing what was there.
        if (mode == IN_PLACE) {
            const int renamed = std::rename(tempPath.c_str(), path.c_str()) == 0 ? 0 : errno;
            if (renamed != 0)
                unlink(tempPath.c_str());
            RemovePending(pending);
            if (renamed != 0) {
                close(fd);
                fd = -1;
                errno = renamed;
            }
        }
    }
    if (fd < 0) {
        Fail("cannot create", errno);
        return;
    }
    file = fdopen(fd, "w");
    if (file == nullptr) {
        Fail("cannot create", errno);
        close(fd);
        if (mode == REPLACE) {
            unlink(tempPath.c_str());
            RemovePending(pending);
        }
    }
}

OutputFile::~OutputFile() { Close(); }

struct OutputFile::Completion {
    std::FILE* file;
    std::string path;
    std::string tempPath;
    PendingTemp pending;

    // Returns true when the file is in place, false after a reported failure.
    bool Run()
    {
        int error = 0;
        const char* what = "cannot write";
        if (fsync(fileno(file)) != 0)
            error = errno;
        if (std::fclose(file) != 0 && error == 0)
            error = errno;
        if (error == 0 && std::rename(tempPath.c_str(), path.c_str()) != 0) {
            error = errno;
            what = "cannot replace";
        }
        if (error != 0) {
            ReportOutputFailure(what, path, error);
            unlink(tempPath.c_str());
        }
        RemovePending(pending);
        return error == 0;
    }
};

// Up to eight threads that complete the files handed over, taking them in the
// order given; the disk serves their waits at once.
struct CompleteTogether::Helpers {
    static constexpr std::size_t MOST = 8;

    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::unique_ptr<OutputFile::Completion>> waiting;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool ending = false;

    // False when no thread could take it; the caller then completes it.
    bool Take(std::unique_ptr<OutputFile::Completion>& completion)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // A thread more while every one is busy or spoken for.
        if (idle <= waiting.size() && threads.size() < MOST) {
            try {
                threads.emplace_back([this] { Help(); });
            } catch (...) {
                if (threads.empty())
                    return false;
            }
        }
        waiting.push_back(std::move(completion));
        lock.unlock();
        work.notify_one();
        return true;
    }

    void Help()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            ++idle;
            work.wait(lock, [this] { return ending || !waiting.empty(); });
            --idle;
            if (waiting.empty())
                return;
            std::unique_ptr<OutputFile::Completion> completion = std::move(waiting.front());
            waiting.pop_front();
            lock.unlock();
            completion->Run();
            completion.reset();
            lock.lock();
        }
    }

    ~Helpers()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending = true;
        }
        work.notify_all();
        for (std::thread& t : threads)
            t.join();
    }
};

namespace {

CompleteTogether* together = nullptr;

}  // namespace

CompleteTogether::CompleteTogether() : helpers(std::make_unique<Helpers>()) { together = this; }

CompleteTogether::~CompleteTogether()
{
    together = nullptr;
    helpers.reset();
}

void OutputFile::Fail(const char* what, int error)
{
    if (!failed)
        ReportOutputFailure(what, path, error);
    failed = true;
}

void OutputFile::Row(const double* values, int count)
{
    if (file == nullptr)
        return;
    // to_chars with a precision writes what printf's %.<precision>g writes in
    // the C locale, in a fraction of the time: the files of a short job
    // are written noticeably faster.
    char number[40];
    for (int i = 0; i < count; ++i) {
        char* at = number;
        if (i > 0)
            *at++ = ' ';
        const int precision = firstNumber ? 6 : 14;
        firstNumber = false;
        const std::to_chars_result end = std::to_chars(at, number + sizeof number, values[i],
                                                       std::chars_format::general, precision);
        assert(end.ec == std::errc());
        const std::size_t length = static_cast<std::size_t>(end.ptr - number);
        if (std::fwrite(number, 1, length, file) != length)
            Fail("cannot write", errno);
    }
    if (std::fputc('\n', file) == EOF)
        Fail("cannot write", errno);
    Flush();
}

void OutputFile::Flush()
{
    if (mode == IN_PLACE && std::fflush(file) != 0)
        Fail("cannot write", errno);
}

void OutputFile::Row(double x, double y)
{
    const double values[] = {x, y};
    Row(values, 2);
}

void OutputFile::Row(double x, double y, double z)
{
    const double values[] = {x, y, z};
    Row(values, 3);
}

void OutputFile::Text(const std::string& text)
{
    if (file == nullptr)
        return;
    if (std::fputs(text.c_str(), file) == EOF)
        Fail("cannot write", errno);
    Flush();
}

bool OutputFile::Close()
{
    if (file == nullptr)
        return !failed;
    errno = 0;
    if (std::fflush(file) != 0 || std::ferror(file))
        Fail("cannot write", errno ? errno : EIO);
    if (mode == REPLACE && !failed) {
        // The rest waits for the disk: while files are completed together,
        // done beside the other files', else here.
        auto completion = std::make_unique<Completion>();
        completion->file = file;
        completion->path = path;
        completion->tempPath = tempPath;
        file = nullptr;
        // Listed before this file's entry goes, so that a signal always finds it.
        AddPending(completion->pending, completion->tempPath.c_str());
        RemovePending(pending);
        if (together != nullptr && together->helpers->Take(completion))
            return true;
        failed = !completion->Run();
        return !failed;
    }
    // A file written in place that could not be written whole is removed
    // (when its name is still ours): a torn file must not pass for a result.
    struct stat opened, named;
    if (mode == IN_PLACE && failed && fstat(fileno(file), &opened) == 0 &&
        lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
        named.st_dev == opened.st_dev)
        unlink(path.c_str());
    if (std::fclose(file) != 0)
        Fail("cannot write", errno);
    file = nullptr;
    if (mode == REPLACE) {
        unlink(tempPath.c_str());
        RemovePending(pending);
    }
    return !failed;
}

}  // namespace rfim
