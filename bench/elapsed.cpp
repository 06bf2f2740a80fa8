// elapsed: runs a command and writes its wall time and peak memory to a file,
// timed from just before the command's process is made to the moment it is
// reaped, so that a whole-program benchmark measures the program and not the
// shell's own processes around it (each costs milliseconds on a slow machine).
// Usage: elapsed <report-file> <program> [arguments...]
// The report is one line, "<seconds> <peak resident kB> <processor seconds>"
// (peak: the largest of the command and the processes it waited for; processor
// seconds: user and system time of the command and of those processes); the
// exit status is the command's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "Usage: elapsed <report-file> <program> [arguments...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("elapsed: fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "elapsed: %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("elapsed: wait4");
            return 2;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr ||
        std::fprintf(report, "%.6f %ld %.3f\n", seconds, usage.ru_maxrss,
                     usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                         1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) < 0 ||
        std::fclose(report) != 0) {
        std::fprintf(stderr, "elapsed: cannot write %s\n", argv[1]);
        return 2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
