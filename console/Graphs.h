// Graphs of data series and seed averages in the xmgrace plotting program, each
// fed by a detached worker so that the console returns to its prompt at once.
#pragma once

#include <string>

namespace rfim {

class XYData;
class XYAverage;

// The graph windows stay open for the last MAX_GRAPH_RUNS sweeps (the graphs
// of each sweep, from displayXYGraph) and for the last MAX_GRAPH_RUNS run
// commands (their averages, from displayXYSDGraph). The console keeps the pipe
// of every open graph; when a graph of another sweep or run command opens
// beyond those, the graphs of the oldest are told to quit ("@exit") and their
// pipes are closed, so that a session of any number of runs holds a bounded
// number of windows and descriptors.
constexpr int MAX_GRAPH_RUNS = 4;
enum class GraphGroup { SWEEP, AVERAGES };
// The graphs displayed from now on belong to another sweep (or run command).
void StartGraphGroup(GraphGroup group);

// Points first..last (last below first: up to the last point); on a log-scale
// graph points whose y is not above 0 are left out.
void displayXYGraph(const XYData& data, const std::string& title, const std::string& subtitle,
                    const std::string& xLabel, const std::string& yLabel, bool logScale, int first,
                    int last);
// The same with error bars from the uncertainty of each mean; on a log scale
// an error bar never reaches below zero (at most 0.99 of the mean).
void displayXYSDGraph(const XYAverage& average, const std::string& title,
                      const std::string& subtitle, const std::string& xLabel,
                      const std::string& yLabel, bool logScale, int first, int last);

// The plotting program's command lines.
std::string XYGraphCommand(bool logScale, const std::string& title, const std::string& subtitle,
                           const std::string& xLabel, const std::string& yLabel);
std::string XYSDGraphCommand(bool logScale, const std::string& title, const std::string& subtitle,
                             const std::string& xLabel, const std::string& yLabel);

}  // namespace rfim
