// Graphs of data series and seed averages in the xmgrace plotting program, each
// drawn by a detached worker so that the console returns to its prompt at once.
#pragma once

#include <string>

namespace rfim {
class XYData;
class XYAverage;
}  // namespace rfim

// Points first..last (last below first: up to the last point); on a log-scale
// graph points whose y is not above 0 are left out.
void displayXYGraph(const rfim::XYData& data, const std::string& title, const std::string& subtitle,
                    const std::string& xLabel, const std::string& yLabel, bool logScale, int first,
                    int last);
// The same with error bars from the uncertainty of each mean; on a log scale
// an error bar never reaches below zero (at most 0.99 of the mean).
void displayXYSDGraph(const rfim::XYAverage& average, const std::string& title,
                      const std::string& subtitle, const std::string& xLabel,
                      const std::string& yLabel, bool logScale, int first, int last);

// The plotting program's command lines.
std::string XYGraphCommand(bool logScale, const std::string& title, const std::string& subtitle,
                           const std::string& xLabel, const std::string& yLabel);
std::string XYSDGraphCommand(bool logScale, const std::string& title, const std::string& subtitle,
                             const std::string& xLabel, const std::string& yLabel);
