// Graph display through xmgrace in pipe mode.
#include "console/Graphs.h"

#include <cstdio>
#include <functional>

#include "HysteresisFiles/XYAverage.h"
#include "HysteresisFiles/XYData.h"
#include "console/Spawn.h"

using namespace rfim;

namespace {

// The command lines discard the program's own output with "&>", which is bash.
const char* const GRAPH_SHELL = "/bin/bash";

std::string Options(bool logScale, const std::string& type, const std::string& title,
                    const std::string& subtitle, const std::string& xLabel,
                    const std::string& yLabel)
{
    return std::string("xmgrace ") + (logScale ? "-log xy" : "") + " -settype " + type +
           " -pipe -pexec 'title \"" + title + "\"' -pexec 'subtitle \"" + subtitle +
           "\"' -pexec 'xaxis label \"" + xLabel + "\"' -pexec 'yaxis label \"" + yLabel + "\"'";
}

// In a detached worker: start the plotting program, write the lines of points
// first..last, wait for the program to end.
void Plot(const std::string& command, int numPoints, int first, int last,
          const std::function<void(std::FILE*, int)>& writePoint)
{
    RunDetached([&] {
        if (last < first)
            last = numPoints - 1;
        std::FILE* pipe = nullptr;
        const pid_t pid = StartWriter(GRAPH_SHELL, command, &pipe);
        if (pipe != nullptr)
            for (int i = first; i <= last; ++i)
                writePoint(pipe, i);
        FinishWriter(pipe, pid);
    });
}

}  // namespace

std::string XYGraphCommand(bool logScale, const std::string& title, const std::string& subtitle,
                           const std::string& xLabel, const std::string& yLabel)
{
    return Options(logScale, "xy", title, subtitle, xLabel, yLabel) + " &> /dev/null";
}

std::string XYSDGraphCommand(bool logScale, const std::string& title, const std::string& subtitle,
                             const std::string& xLabel, const std::string& yLabel)
{
    return Options(logScale, "xydy", title, subtitle, xLabel, yLabel) +
           " -pexec 's0 errorbar length 0.3' &> /dev/null";
}

void displayXYGraph(const XYData& data, const std::string& title, const std::string& subtitle,
                    const std::string& xLabel, const std::string& yLabel, bool logScale, int first,
                    int last)
{
    Plot(XYGraphCommand(logScale, title, subtitle, xLabel, yLabel), data.GetNumPoints(), first,
         last, [&](std::FILE* pipe, int i) {
             const double y = data.GetY(i);
             if (!logScale || y > 0)
                 std::fprintf(pipe, "%lg %lg\n", data.GetX(i), y);
         });
}

void displayXYSDGraph(const XYAverage& average, const std::string& title,
                      const std::string& subtitle, const std::string& xLabel,
                      const std::string& yLabel, bool logScale, int first, int last)
{
    Plot(XYSDGraphCommand(logScale, title, subtitle, xLabel, yLabel), average.GetNumPoints(),
         first, last, [&](std::FILE* pipe, int i) {
             const double y = average.GetY(i);
             double e = average.GetSD(i);
             if (logScale) {
                 if (!(y > 0))
                     return;
                 if (e > 0.99 * y)
                     e = 0.99 * y;
             }
             std::fprintf(pipe, "%lg %lg %lg\n", average.GetX(i), y, e);
         });
}
