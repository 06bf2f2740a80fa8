// XYRange: follows one XYAverage over a sweep of a control parameter (the
// disorder R in rfsweep) and writes, for every point of the average, its mean
// and uncertainty against the parameter value.
#pragma once

#include <string>
#include <vector>

#include "HysteresisFiles/XYData.h"

namespace rfim {

class XYAverage;

class XYRange {
public:
    // Ends the program abnormally (with a message) for a name over 1000 characters.
    XYRange(const char* name, int maxValues, XYAverage* average);

    // Copies the average's current means and uncertainties as the data of value.
    void AddDataSet(double value);
    // One file per point: directory/<name>Range_<series><i>_details.
    void FilesOut(const char* directory, const char* details, bool verbose);
    void FilesOut(const char* details, bool verbose);
    // The file of point i: directory/<name>Range_<series><i>_details.
    std::string FileName(const char* directory, int i, const char* details) const;

    // Everything the range holds, exactly; Restore takes back only a state of
    // this range's layout (maxValues values, numPoints rows of them), and
    // returns false for any other.
    struct State {
        int numPoints;
        int count;
        std::vector<double> values, means, uncertainties;
    };
    State GetState() const { return {numPoints, count, values, means, uncertainties}; }
    bool Restore(State state);
    int MaxValues() const { return maxValues; }

private:
    SeriesFile File(int i) const;

    XYAverage* average;
    int numPoints = -1;  // the smallest point count seen; -1 before any value
    int maxValues;
    int count = 0;
    std::vector<double> values;
    std::vector<double> means;          // numPoints rows of maxValues
    std::vector<double> uncertainties;  // same layout
    std::string name;
};

}  // namespace rfim
