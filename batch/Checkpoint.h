// Checkpoint: the state of an averaging program's runs kept in a file, so that
// a job stopped early (a time limit, a signal, a machine lost) is taken up
// again where it stood and ends with the files an uninterrupted job writes.
//
// The file holds the program's name and version, its settings, the number of
// runs added so far and every accumulator exactly (doubles as hex floats),
// ended by a hash of all the rest. It is replaced whole (a temporary file
// renamed over it), so it is always the last complete state or the one
// before. StopSignals turns SIGUSR1, SIGTERM and SIGINT into a request that
// the program answers by saving and ending with EXIT_STOPPED.
#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "common/ExitStatus.h"

namespace rfim {

class XYAverage;
class XYRange;

// What is saved besides the count of runs: the program's averages and
// ranges, in a fixed order.
struct Accumulators {
    std::vector<rfim::XYAverage*> averages;
    std::vector<rfim::XYRange*> ranges;
};

class Checkpoint {
public:
    // The file at path, for this program (its name and version) with these
    // settings (CommandLine::Settings).
    Checkpoint(std::string path, std::string settings);

    // Puts what the file holds back into state and returns the runs it
    // holds (at most totalRuns): 0 when there is no file. -1 after one line
    // on standard error when it cannot be read, is damaged, or belongs to
    // another program, to another version of this one or to other settings
    // (state is then not to be used). First it removes what earlier writers
    // of this file left when they were killed while writing it: their
    // temporary files, when no process of theirs is left on this machine.
    int Load(const Accumulators& state, int totalRuns) const;
    // Replaces the file by the state after runsDone runs; false after a
    // reported output failure (the earlier file is then still there).
    bool Save(int runsDone, const Accumulators& state);
    // True once the period since the last save (or since construction) is
    // over: RFIM_CHECKPOINT_SECONDS in the environment (0 for every run), 60
    // seconds by default.
    bool Due() const;
    // Removes the file, once the results it led to are written.
    void Remove() const;
    const std::string& Path() const { return path; }

private:
    std::string path;
    std::string program;
    std::string settings;
    std::chrono::steady_clock::duration period;
    std::chrono::steady_clock::time_point lastSave;
};

// While one lives, SIGUSR1, SIGTERM and SIGINT do not end the process: they
// are noted, for the program to save its state and end. The dispositions in
// force before are put back at destruction.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // True once one of the signals came; the first one's number, else 0.
    static bool Requested();
    static int Signal();

private:
    struct sigaction saved[3];
};

}  // namespace rfim
