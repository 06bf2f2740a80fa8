// Averages collected over a parameter sweep, and their range files.
#include "HysteresisFiles/XYRange.h"

#include <cstdio>
#include <utility>

#include "HysteresisFiles/OutputFile.h"
#include "HysteresisFiles/XYAverage.h"
#include "HysteresisFiles/XYData.h"

namespace rfim {

// Collects a table with one row per point of the average and one column per parameter value, then
// writes each row as its own file. AddDataSet copies what the average holds at that moment, so it
// belongs after the runs of one value and before the average is reset for the next. The average is
// only pointed to: it must outlive the range, and it needs a series attached before any file is
// named.
XYRange::XYRange(const char* name_, int maxValues_, XYAverage* average_)
    : average(average_), maxValues(maxValues_), name(CheckedName(name_))
{
    values.assign(maxValues > 0 ? maxValues : 0, 0.0);
}

// Needs count below maxValues on entry, as each call takes the next column.
void XYRange::AddDataSet(double value)
{
    if (count == 0) {
        numPoints = average->GetNumPoints();
        means.assign(static_cast<size_t>(numPoints) * maxValues, 0.0);
        uncertainties.assign(static_cast<size_t>(numPoints) * maxValues, 0.0);
    } else if (average->GetNumPoints() < numPoints) {
        // Averages of 10, 8 and 12 points leave numPoints at 10, 8 and 8. Cells stay where they
        // are, because offsets depend on maxValues and not on the number of rows.
        numPoints = average->GetNumPoints();  // keep the shortest average
    }
    values[count] = value;
    for (int i = 0; i < numPoints; ++i) {
        // With maxValues 5, point 2 of the fourth value (count 3) goes to cell 2 * 5 + 3 = 13.
        means[static_cast<size_t>(i) * maxValues + count] = average->GetY(i);
        uncertainties[static_cast<size_t>(i) * maxValues + count] = average->GetSD(i);
    }
    ++count;
}

bool XYRange::Restore(State state)
{
    const size_t slots = values.size();
    const size_t cells = state.numPoints > 0 ? size_t(state.numPoints) * maxValues : 0;
    // A count of 0 and numPoints of -1 must come together. Everything is tested before the first
    // move, so a refused state leaves the range as it was.
    if (state.count < 0 || state.count > maxValues || state.values.size() != slots ||
        state.numPoints < -1 || (state.count == 0) != (state.numPoints == -1) ||
        state.means.size() != cells || state.uncertainties.size() != cells)
        return false;
    numPoints = state.numPoints;
    count = state.count;
    values = std::move(state.values);
    means = std::move(state.means);
    uncertainties = std::move(state.uncertainties);
    return true;
}

void XYRange::FilesOut(const char* directory, const char* details, bool verbose)
{
    const char* seriesName = average->GetData()->GetName();
    // The check reserves the same characters for every point: the first
    // file's check stands for all, and is made even when there are none.
    SeriesPath(directory, File(0), details);
    for (int i = 0; i < numPoints; ++i) {
        const std::string fileName = SeriesPath(directory, File(i), details, false);
        OutputFile file(fileName);
        // Stops at count, since the columns after it still hold their initial zeroes.
        for (int j = 0; j < count; ++j)
            file.Row(values[j], means[static_cast<size_t>(i) * maxValues + j],
                     uncertainties[static_cast<size_t>(i) * maxValues + j]);
        file.Close();
        if (verbose)
            std::printf("Outputting %s to %s\n", seriesName, fileName.c_str());
    }
}

// For a range named T and a series M, point 3 gives TRange_M3_details.
SeriesFile XYRange::File(int i) const
{
    // 35 characters cover the separators, "Range_", the parameter name and
    // the point index, whatever they are.
    return {"XYRange average", name + "Range_", average->GetData()->GetName(), std::to_string(i),
            35};
}

std::string XYRange::FileName(const char* directory, int i, const char* details) const
{
    return SeriesPath(directory, File(i), details, false);
}

void XYRange::FilesOut(const char* details, bool verbose)
{
    FilesOut(average->GetData()->GetDirectory(), details, verbose);
}

}  // namespace rfim
