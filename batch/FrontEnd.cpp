// Shared parts of the batch programs.
#include "batch/FrontEnd.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "HysteresisFiles/DirectoryManager.h"
#include "HysteresisFiles/Measurements.h"
#include "HysteresisFiles/OutputFile.h"
#include "HysteresisFiles/XYData.h"
#include "batch/ParallelRuns.h"
#include "common/Fatal.h"

namespace rfim {

namespace {

// A value read only in part ("2,3" read as 2) is taken as read, and said:
// what was read and what was ignored, on standard error. Blanks after the
// number are no part of it.
void ReportIgnored(const char* keyword, const char* value, const char* end)
{
    const char* rest = end;
    while (*rest == ' ' || (*rest >= '\t' && *rest <= '\r'))
        ++rest;
    if ((*rest == '\0' && end != value) || ProcessRank() != 0)
        return;
    const char* read = value;
    while (read < end && (*read == ' ' || (*read >= '\t' && *read <= '\r')))
        ++read;
    const std::string number = end == value ? "0" : std::string(read, end);
    Report("%s %s: read as %s; \"%s\" ignored", keyword, value, number.c_str(), end);
}

}  // namespace

bool CommandLine::Parse(int argc, char** argv) const
{
    for (int i = 1; i < argc; ++i) {
        const Keyword* match = nullptr;
        for (const Keyword& k : keywords)
            if (std::strcmp(argv[i], k.name) == 0)
                match = &k;
        if (match == nullptr) {
            UsageError(Format("unknown keyword %s", argv[i]));
            return false;
        }
        if (i + 1 >= argc) {
            UsageError(Format("keyword %s needs a value", argv[i]));
            return false;
        }
        ++i;
        if (match->intValue) {
            // The longest valid prefix, as strtol reads it, but never wrapped.
            errno = 0;
            char* end;
            const long value = std::strtol(argv[i], &end, 10);
            if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
                UsageError(Format("%s %s: out of range, integers run from %d to %d", match->name,
                                  argv[i], INT_MIN, INT_MAX));
                return false;
            }
            *match->intValue = static_cast<int>(value);
            ReportIgnored(match->name, argv[i], end);
        } else if (match->realValue) {
            char* end;
            *match->realValue = std::strtod(argv[i], &end);
            ReportIgnored(match->name, argv[i], end);
        } else {
            *match->textValue = argv[i];
        }
    }
    return true;
}

std::string CommandLine::Settings() const
{
    std::string text;
    for (const Keyword& k : keywords) {
        if (k.textValue)
            continue;
        // The shortest digits that read back as the same double.
        char number[32];
        const std::to_chars_result end =
            k.intValue ? std::to_chars(number, number + sizeof number, *k.intValue)
                       : std::to_chars(number, number + sizeof number, *k.realValue);
        text +=
            (text.empty() ? "" : " ") + std::string(k.name) + " " + std::string(number, end.ptr);
    }
    return text;
}

int CommandLine::UsageError(const std::string& reason) const
{
    // Every MPI rank parses the same line; the first one explains.
    return rfim::UsageError(ProcessRank() == 0 ? reason : "",
                            std::string(usage[0]) + "\n" + usage[1] + "\n");
}

bool CommandLine::Refuse(const std::string& problem) const
{
    if (problem.empty())
        return true;
    UsageError(problem);
    return false;
}

bool CommandLine::CheckLattice(int D, int L) const
{
    if (!Refuse(LatticeProblem(D, L)))
        return false;
    // Past 2^31 sites only the bits engine holds a lattice, and only the
    // memory of the machine limits it: a run that cannot have its memory is
    // refused before anything is written.
    const EngineKind kind = ChooseEngine(D, L);
    const MemoryCheck memory = CheckMemory(kind, D, L, CHECKED_RUN_MEMORY);
    if (memory.fits)
        return true;
    return Refuse(Format("a lattice of %d^%d sites needs about %.3g GB with the %s engine, more "
                         "than the %.3g GB of memory available",
                         L, D, memory.needed / 1e9, EngineName(kind), memory.available / 1e9));
}

bool CommandLine::CheckDisorder(double R) const { return Refuse(DisorderProblem(R)); }

bool CommandLine::CheckRuns(int runs) const
{
    return Refuse(runs >= 0 ? "" : Format("runs %d: a count of runs cannot be negative", runs));
}

bool CommandLine::CheckSeeds(int seed, long long count) const
{
    const long long last = seed + count - 1;
    if (count > INT_MAX)
        return Refuse(Format("%lld runs in all, more than the %d allowed", count, INT_MAX));
    if (last > INT_MAX)
        return Refuse(
            Format("seeds %d to %lld go beyond %d; the largest first seed for %lld runs is %lld",
                   seed, last, INT_MAX, count, INT_MAX - count + 1));
    return true;
}

void AnnounceEngine(EngineKind kind) { std::printf("Using %s\n", EngineName(kind)); }

bool AssignDirectories(const std::vector<XYData*>& series, DirectoryManager& manager)
{
    for (XYData* x : series) {
        const std::string directory = manager.BuildDirectoryForXYData(x->GetName());
        x->SetDirectory(directory.c_str());
        // The others would fail for the same reason, mostly: one line is enough.
        if (OutputFailed())
            return false;
        // The manager leaves an existing path alone, whatever it is: a file in
        // the directory's place, or a directory closed to writing, would fail
        // every result file after the sweep.
        struct stat status;
        const int error = stat(directory.c_str(), &status) != 0 ? errno
                          : S_ISDIR(status.st_mode)             ? 0
                                                                : ENOTDIR;
        if (error != 0) {
            std::printf("Failed to create directory %s\n", directory.c_str());
            std::fflush(stdout);
            ReportOutputFailure("cannot create directory", directory, error);
            return false;
        }
        if (access(directory.c_str(), W_OK | X_OK) != 0) {
            ReportOutputFailure("cannot write into directory", directory, errno);
            return false;
        }
    }
    return true;
}

namespace {

// Why the result file path cannot be written, known before it is: a name
// longer than the system allows, or a directory standing in its place.
int ResultPathError(const std::string& path)
{
    if (const int e = PathLengthError(path))
        return e;
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return EISDIR;
    return 0;
}

}  // namespace

bool CheckResultPaths(const std::vector<std::string>& paths)
{
    const std::string* first = nullptr;
    int error = 0, more = 0;
    for (const std::string& path : paths)
        if (const int e = ResultPathError(path)) {
            if (first == nullptr) {
                first = &path;
                error = e;
            } else {
                ++more;
            }
        }
    if (first == nullptr)
        return true;
    ReportOutputFailure("cannot write", more ? *first + Format(" (and %d more)", more) : *first,
                        error);
    return false;
}

namespace {

// Every run builds its engine and its working arrays afresh. By default the
// C library gives blocks from 128 kB up (and, later, what lies free at the top
// of the heap) back to the system when they are freed, and the next run's
// arrays then come back as fresh pages, each one cleared by the system on
// first touch: on a lattice of 32^3 that was a third of every run. The heap
// keeps what a run gave back, for the next run, instead: blocks below 32 MB
// come from it, and up to 64 MB of free memory stays in it. The engines map
// their per-site arrays of 2 MB and more themselves (HugePageAllocator).
void KeepFreedMemoryForTheNextRun()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace

int RunProgram(const std::function<int()>& body)
{
    KeepFreedMemoryForTheNextRun();
    // A closed standard output must not cost a result file: writes to it fail
    // instead of ending the program, and FinishOutput ends it quietly. A file
    // size limit likewise fails the write that passes it, which is reported
    // (and the file's temporary removed), instead of killing the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    KeepStandardStreamsApart();
    int status;
    try {
        status = body();
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        Report("not enough memory for this lattice");
        status = FailTogether(EXIT_USAGE);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        Report("%s", e.what());
        status = FailTogether(EXIT_USAGE);
    }
    const int output = FinishOutput();
    return status != EXIT_OK ? status : output;
}

Progress::Progress(int total_) : total(total_), shown(total_ > 1 && isatty(STDERR_FILENO)) {}

Progress::~Progress()
{
    if (shown)
        std::fprintf(stderr, "\r%*s\r", 40, "");
}

void Progress::Done(int runs)
{
    if (shown)
        std::fprintf(stderr, "\r%s: run %d of %d", ProgramName(), runs, total);
}

}  // namespace rfim
