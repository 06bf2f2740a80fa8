// Graph display through xmgrace in pipe mode.
#include "console/Graphs.h"

#include <cstdio>
#include <deque>
#include <functional>
#include <vector>

#include "HysteresisFiles/XYAverage.h"
#include "HysteresisFiles/XYData.h"
#include "console/Spawn.h"

namespace rfim {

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

// The pipes of the open graphs of one kind, one group per sweep or run
// command, oldest first; a new group opens with its first graph.
struct KeptGraphs {
    std::deque<std::vector<std::FILE*>> groups;
    bool startNew = true;
};

KeptGraphs& Kept(GraphGroup group)
{
    static KeptGraphs kept[2];
    return kept[group == GraphGroup::SWEEP ? 0 : 1];
}

// Keeps the pipe of a new graph in the newest group, first making room for a
// new group when one starts: the graphs of the oldest group quit.
void Keep(GraphGroup group, std::FILE* pipe)
{
    KeptGraphs& kept = Kept(group);
    if (kept.startNew) {
        while (kept.groups.size() >= static_cast<std::size_t>(MAX_GRAPH_RUNS)) {
            for (std::FILE* old : kept.groups.front())
                QuitThrough(old, "@exit\n");
            kept.groups.pop_front();
        }
        kept.groups.emplace_back();
        kept.startNew = false;
    }
    kept.groups.back().push_back(pipe);
}

// Starts the plotting program, keeps its pipe, and writes the lines of points
// first..last to it from a detached worker.
void Plot(GraphGroup group, const std::string& command, int numPoints, int first, int last,
          const std::function<void(std::FILE*, int)>& writePoint)
{
    std::FILE* pipe = StartDetachedWriter(GRAPH_SHELL, command);
    if (pipe == nullptr)
        return;
    Keep(group, pipe);
    RunDetached(
        [&] {
            if (last < first)
                last = numPoints - 1;
            for (int i = first; i <= last; ++i)
                writePoint(pipe, i);
            std::fclose(pipe);
        },
        fileno(pipe));
}

}  // namespace

void StartGraphGroup(GraphGroup group) { Kept(group).startNew = true; }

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
    Plot(GraphGroup::SWEEP, XYGraphCommand(logScale, title, subtitle, xLabel, yLabel),
         data.GetNumPoints(), first, last, [&](std::FILE* pipe, int i) {
             const double y = data.GetY(i);
             if (!logScale || y > 0)
                 std::fprintf(pipe, "%lg %lg\n", data.GetX(i), y);
         });
}

void displayXYSDGraph(const XYAverage& average, const std::string& title,
                      const std::string& subtitle, const std::string& xLabel,
                      const std::string& yLabel, bool logScale, int first, int last)
{
    Plot(GraphGroup::AVERAGES, XYSDGraphCommand(logScale, title, subtitle, xLabel, yLabel),
         average.GetNumPoints(), first, last, [&](std::FILE* pipe, int i) {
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

}  // namespace rfim
