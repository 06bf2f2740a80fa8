// Console-only actions.
#include "console/ConsoleActions.h"

#include <cerrno>
#include <deque>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "HysteresisFiles/HysteresisSimulation.h"
#include "HysteresisFiles/Measurements.h"
#include "console/Spawn.h"

namespace rfim {

namespace {

// The pipes of the displays whose sweeps have ended, oldest first. Each such
// display shows its last picture until its input ends or it is told to quit.
std::deque<std::FILE*>& KeptPipes()
{
    static std::deque<std::FILE*> pipes;
    return pipes;
}

// Makes room for one more display: the oldest kept ones quit and their pipes
// are closed, so that live displays and open pipes stay bounded however many
// runs a session makes.
void QuitOldestDisplays()
{
    std::deque<std::FILE*>& pipes = KeptPipes();
    while (pipes.size() >= static_cast<std::size_t>(LatticeDisplayAction::MAX_LIVE_DISPLAYS)) {
        QuitThrough(pipes.front(), "#quit\n");
        pipes.pop_front();
    }
}

// A child that closes its copy of the pipe and exits at once; the console
// neither waits for the display nor closes its own end.
void DetachingChild()
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    if (child > 0)
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
}

}  // namespace

MofHAction::MofHAction()
    : XYData("MofH"),
      fieldValues(LOOP_MAGNETIZATION_INTERVALS + 1, 0.0),
      levels(LOOP_MAGNETIZATION_INTERVALS + 1)
{
    for (int i = 0; i <= LOOP_MAGNETIZATION_INTERVALS; ++i)
        levels[i] = 2.0 * i / LOOP_MAGNETIZATION_INTERVALS + (-1);
}

void MofHAction::endAvalanche(double H)
{
    const double N = simulation->N;
    const long long M = simulation->M;
    while (pointsDone <= LOOP_MAGNETIZATION_INTERVALS && (levels[pointsDone] - 1e-14) * N <= M)
        fieldValues[pointsDone++] = H;
}

void TimeSeriesAction::SetUpAction()
{
    lastM = simulation->M;
    avalancheFields.clear();
    avalancheSizes.clear();
}

void TimeSeriesAction::endAvalanche(double H)
{
    const long long M = simulation->M;
    // One flip moves M by 2.
    avalancheSizes.push_back((M - lastM) / 2);
    avalancheFields.push_back(H);
    lastM = M;
}

LatticeDisplayAction::~LatticeDisplayAction() { Detach(); }

void LatticeDisplayAction::SetUpAction()
{
    const int L = simulation->L;
    drawThreshold = simulation->N / 200;
    blockSize = (L - 1) / 500 + 1;
    const int n = (L + 1) / blockSize;
    const std::string command = HelperProgram("gridshow") + " -buffer -pix 1 -nx " +
                                std::to_string(n) + " -ny " + std::to_string(n) +
                                " -cmap GScolors_long.map";
    Detach();
    QuitOldestDisplays();
    pipe = StartDetachedWriter("/bin/sh", command);
}

void LatticeDisplayAction::Detach()
{
    if (pipe == nullptr)
        return;
    DetachingChild();
    LetGo();
}

void LatticeDisplayAction::LetGo()
{
    KeptPipes().push_back(pipe);
    pipe = nullptr;
}

void LatticeDisplayAction::Send(const char* text, bool flush)
{
    if (pipe == nullptr)
        return;
    // The display is gone (closed by the user, or never started): stop sending
    // to it. SIGPIPE is ignored by the console.
    if (std::fputs(text, pipe) == EOF || (flush && std::fflush(pipe) == EOF))
        LetGo();
}

void LatticeDisplayAction::flip(const int* coords)
{
    // A one-dimensional lattice is shown as the row y = 0.
    const int x = coords[0];
    const int y = simulation->D >= 2 ? coords[1] : 0;
    if (blockSize == 1 || (x % blockSize == 0 && y % blockSize == 0)) {
        char line[64];
        std::snprintf(line, sizeof line, "%d %d %f\n", x / blockSize, y / blockSize,
                      static_cast<float>(colour / 216.0));
        Send(line);
    }
    ++flipsSinceDraw;
}

void LatticeDisplayAction::endAvalanche(double)
{
    if (flipsSinceDraw > drawThreshold || simulation->M == simulation->N) {
        Send("#draw\n", true);
        flipsSinceDraw = 0;
    }
    if (++colour > 215)
        colour = 1;
}

}  // namespace rfim
