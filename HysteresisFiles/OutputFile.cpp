// Result files: checked writes, atomic replacement, failure bookkeeping.
#include "HysteresisFiles/OutputFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> anyFailure{false};

// The temporary file being written, removed if a signal ends the program.
std::atomic<const char*> pendingTemp{nullptr};

extern "C" void RemovePendingTemp(int sig)
{
    const char* temp = pendingTemp.load();
    if (temp != nullptr)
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
            std::signal(sig, RemovePendingTemp);
    }
}

std::string ProgramName()
{
    return program_invocation_short_name;
}

}  // namespace

void ReportOutputFailure(const char* what, const std::string& path, int error)
{
    anyFailure = true;
    std::fprintf(stderr, "%s: %s %s: %s\n", ProgramName().c_str(), what, path.c_str(),
                 std::strerror(error));
}

bool OutputFailed() { return anyFailure; }

int FinishOutput()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int error = errno;
        anyFailure = true;
        std::fprintf(stderr, "%s: error writing standard output: %s\n",
                     ProgramName().c_str(), std::strerror(error ? error : EIO));
    }
    return anyFailure ? 1 : 0;
}

OutputFile::OutputFile(const std::string& path_, Mode mode_) : path(path_), mode(mode_)
{
    int fd;
    if (mode == REPLACE) {
        InstallCleanupHandlers();
        static unsigned counter = 0;
        const std::string::size_type slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        tempPath = dir + "." + base + "." + std::to_string(getpid()) + "." +
                   std::to_string(counter++) + ".tmp";
        fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
        if (fd >= 0)
            pendingTemp = tempPath.c_str();
    } else {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
    }
    if (fd < 0) {
        Fail("cannot create", errno);
        return;
    }
    file = fdopen(fd, "w");
    if (file == nullptr) {
        Fail("cannot create", errno);
        close(fd);
    }
}

OutputFile::~OutputFile() { Close(); }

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
    for (int i = 0; i < count; ++i) {
        const char* format = firstNumber ? (i ? " %.6g" : "%.6g") : (i ? " %.14g" : "%.14g");
        firstNumber = false;
        if (std::fprintf(file, format, values[i]) < 0)
            Fail("cannot write", errno);
    }
    if (std::fputc('\n', file) == EOF || std::fflush(file) != 0)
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
    if (std::fputs(text.c_str(), file) == EOF || std::fflush(file) != 0)
        Fail("cannot write", errno);
}

bool OutputFile::Close()
{
    if (file == nullptr)
        return !failed;
    errno = 0;
    if (std::fflush(file) != 0 || std::ferror(file))
        Fail("cannot write", errno ? errno : EIO);
    if (mode == REPLACE && !failed && fsync(fileno(file)) != 0)
        Fail("cannot write", errno);
    if (std::fclose(file) != 0)
        Fail("cannot write", errno);
    file = nullptr;
    if (mode == REPLACE) {
        if (!failed && std::rename(tempPath.c_str(), path.c_str()) != 0)
            Fail("cannot replace", errno);
        if (failed)
            unlink(tempPath.c_str());
        pendingTemp = nullptr;
    }
    return !failed;
}
