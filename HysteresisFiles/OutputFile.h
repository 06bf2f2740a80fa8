// OutputFile: writing of result files with every failure reported.
//
// A failure to create, write, flush or close a file is reported on standard
// error with the file name and the system's reason, and remembered, so that a
// program can go on with its other files and still end with a non-zero status.
// Whole-file results are written to a temporary file beside the target,
// flushed to the disk and renamed over it only when complete, so a failed or
// interrupted run leaves either the old file or the new one, never a torn one.
// A file written in place is a new file too, renamed over the target before
// its first line: nothing that stood at the path (a link) is written through;
// one whose writing fails is removed when it is closed.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

// The output-failure record (ReportOutputFailure, OutputFailed).
#include "common/Fatal.h"

namespace rfim {

class OutputFile {
public:
    enum Mode {
        REPLACE,   // temporary file renamed over the target when complete
        IN_PLACE,  // the target itself, new, growing line by line
    };

    // Creates the file with permission bits 0664 (less the umask).
    explicit OutputFile(const std::string& path, Mode mode = REPLACE);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool IsOpen() const { return file != nullptr; }
    const std::string& Path() const { return path; }

    // One line of numbers separated by single blanks, newline. The first
    // number of a file is written with 6 significant digits ("%.6g"), every
    // later one with 14 ("%.14g"). A file written in place is flushed after
    // every line (it is read while it grows); a temporary one, which nobody
    // sees, is written in blocks.
    void Row(const double* values, int count);
    void Row(double x, double y);
    void Row(double x, double y, double z);
    // Text written as it stands, flushed as Row flushes.
    void Text(const std::string& text);

    // Completes the file; false (and reported) when anything failed. While a
    // CompleteTogether lives, a file to be replaced is only handed over here,
    // and true means that writing it succeeded; its completion may still fail
    // (and is then reported).
    bool Close();

    // A temporary file not yet renamed or removed; every one is listed, so that
    // a signal that ends the program removes them all.
    struct PendingTemp {
        std::atomic<const char*> path{nullptr};
        std::atomic<PendingTemp*> next{nullptr};
    };

    // What remains of a file to be replaced once it is written: flush it to
    // the disk, close it, rename it over its target (reporting any failure
    // against target), unregister its temporary.
    struct Completion;

private:
    void Fail(const char* what, int error);
    void Flush();

    PendingTemp pending;
    std::string path;
    std::string tempPath;  // REPLACE mode: where the lines go until Close
    Mode mode;
    std::FILE* file = nullptr;
    bool failed = false;
    bool firstNumber = true;
};

// While one lives, files to be replaced are completed together: Close() hands
// each written file to helper threads that flush it to the disk and rename it
// over its target, several at a time, so that their waits for the disk
// overlap instead of adding up. The destructor returns when every file handed
// over is in place or its failure reported. Made by one thread, which closes
// the files; one at a time.
class CompleteTogether {
public:
    CompleteTogether();
    ~CompleteTogether();
    CompleteTogether(const CompleteTogether&) = delete;
    CompleteTogether& operator=(const CompleteTogether&) = delete;

private:
    friend class OutputFile;
    struct Helpers;
    std::unique_ptr<Helpers> helpers;
};

// Removes the temporaries that processes no longer alive left for the file
// base in dir (a directory name ending in '/', or empty for the working
// directory): killed before they could remove them. One whose process lives,
// or that another process holds locked (a writer on another machine sharing
// the directory), is left alone. Every file is opened through this first.
void RemoveStaleTemporaries(const std::string& dir, const std::string& base);
// Standard input, output and error that were closed at start are opened on
// /dev/null, so that no result file gets their descriptors (and the log lines
// with it); a closed standard output still counts as a failed one.
void KeepStandardStreamsApart();
// Flushes standard output and returns false when writing to it has failed;
// the first failure's reason is kept. When nobody reads standard output any
// more (a closed pipe), the rest of what is printed goes nowhere.
bool FlushStandardOutput();
// Flushes standard output; reports a write error on it as a failure.
// Returns the exit status for the end of a program: 0, or 1 after any
// output failure. A closed pipe on standard output is no failure of the
// results: with every file written, the program ends quietly through the
// broken-pipe signal, as other command-line tools do.
int FinishOutput();
// ENAMETOOLONG when path, or its last part, is longer than the system allows
// for the file system of its directory; 0 otherwise.
int PathLengthError(const std::string& path);

}  // namespace rfim
