// XYAverage: one data series averaged point by point over several runs
// (seeds), with the standard error of each mean.
#pragma once

#include <vector>

#include "HysteresisFiles/XYData.h"

namespace rfim {

class OutputFile;

class XYAverage {
public:
    struct Point {
        double x;
        double sum;         // of the y samples
        double sumSquares;  // of their squares
        int samples;
    };

    // An average attached to no series, with its own rule for missing points.
    XYAverage(bool absentIsValue, double absentValue);
    // An average following data, with the series' rule for missing points.
    explicit XYAverage(XYData* data);

    // Adds the points of one run; points are matched by index, and a set whose
    // x differs from the stored one by more than 1e-10 is taken only up to there.
    void AddDataSet(const XYData& dataSet);
    void AddDataSet() { AddDataSet(*data); }
    void Reset();

    int GetNumPoints() const { return static_cast<int>(points.size()); }
    double GetX(int i) const { return points[i].x; }
    double GetY(int i) const { return points[i].sum / points[i].samples; }
    // Standard error of the mean; the mean itself for a single sample.
    double GetSD(int i) const;
    int GetSamples(int i) const { return points[i].samples; }
    int GetNumSets() const { return numSets; }
    XYData* GetData() const { return data; }

    // Everything the average holds, exactly (a run stopped and taken up again
    // goes on from it); Restore puts it back.
    const std::vector<Point>& GetPoints() const { return points; }
    void Restore(int numSets, std::vector<Point> points);

    // Writes the lines "x mean uncertainty" of every point through file, in
    // the data file format.
    void WritePoints(OutputFile& file) const;
    // Writes "x mean uncertainty" lines to directory/Average_<name>_details.
    void FileOut(const char* directory, const char* details, bool verbose);
    void FileOut(const char* details, bool verbose);
    // The file FileOut writes: directory/Average_<name>_details.
    std::string FileName(const char* directory, const char* details) const;

private:
    SeriesFile File() const;

    int numSets = 0;
    std::vector<Point> points;
    bool absentIsValue;
    double absentValue;
    XYData* data = nullptr;
};

// The uncertainty of a mean from n samples with sum S and sum of squares Q.
double MeanUncertainty(int n, double S, double Q);

}  // namespace rfim
