// Detached children and command pipes.
#include "console/Spawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace rfim {

namespace {

// In a child that is about to run a program: restore the default SIGPIPE
// (the console ignores it) and read standard input from fd.
[[noreturn]] void ExecShell(const char* shell, const std::string& command, int fd)
{
    std::signal(SIGPIPE, SIG_DFL);
    if (fd != STDIN_FILENO) {
        dup2(fd, STDIN_FILENO);
        close(fd);
    }
    execl(shell, shell, "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

void WaitFor(pid_t pid)
{
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool ForkDetached(int keepFd)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The intermediate child exits at once; its own child is adopted by
        // the system, which reaps it when it ends.
        const pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(0);
        // Hold none of the console's pipes but the one to work on: a display
        // must see its end of input when the console ends, whatever the
        // workers are doing.
        if (keepFd < 3) {
            close_range(3, ~0U, 0);
        } else {
            if (keepFd > 3)
                close_range(3, keepFd - 1, 0);
            close_range(keepFd + 1, ~0U, 0);
        }
        return true;
    }
    WaitFor(child);
    return false;
}

std::FILE* StartDetachedWriter(const char* shell, const std::string& command)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return nullptr;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    if (child == 0) {
        close(fds[1]);
        if (fork() == 0)
            ExecShell(shell, command, fds[0]);
        _exit(0);
    }
    close(fds[0]);
    WaitFor(child);
    std::FILE* writer = fdopen(fds[1], "w");
    if (writer == nullptr)
        close(fds[1]);
    return writer;
}

void QuitThrough(std::FILE* pipe, const char* quitLine)
{
    std::fputs(quitLine, pipe);
    std::fclose(pipe);
}

}  // namespace rfim
