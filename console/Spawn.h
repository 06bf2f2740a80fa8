// Starting the console's helper programs (the plotting program, the lattice
// display) through the shell with a pipe to their standard input, detached so
// that they never linger as zombies and never hold the console back.
#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>
#include <unistd.h>

// HelperProgram, the shell word that starts a helper program.
#include "common/ProgramDirectory.h"

namespace rfim {

// Runs `shell -c command` with its standard input reading from a new pipe and
// returns the write end, or null if nothing could be started. The program runs
// as a grandchild that the system adopts, so the console never waits for it.
std::FILE* StartDetachedWriter(const char* shell, const std::string& command);

// Tells a helper program to quit by writing quitLine to its pipe, and closes
// the pipe. One that has gone already makes the write fail; SIGPIPE is
// ignored by the console.
void QuitThrough(std::FILE* pipe, const char* quitLine);

// Forks a detached worker that runs body and exits; the caller returns at once.
// The worker holds none of the console's descriptors but keepFd.
template <class Body>
void RunDetached(Body body, int keepFd = -1);

// Implementation detail of RunDetached: forks twice, returns true in the
// grandchild, false in the caller.
bool ForkDetached(int keepFd = -1);

template <class Body>
void RunDetached(Body body, int keepFd)
{
    if (ForkDetached(keepFd)) {
        body();
        std::fflush(nullptr);
        _exit(0);
    }
}

}  // namespace rfim
