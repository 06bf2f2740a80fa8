// Point-by-point averages over runs and their files.
#include "HysteresisFiles/XYAverage.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "HysteresisFiles/OutputFile.h"

namespace rfim {

XYAverage::XYAverage(bool absentIsValue_, double absentValue_)
    : absentIsValue(absentIsValue_), absentValue(absentValue_)
{
}

XYAverage::XYAverage(XYData* data_)
    : absentIsValue(data_->AbsentEqualsSomething()), absentValue(data_->absentEquals()), data(data_)
{
}

void XYAverage::AddDataSet(const XYData& dataSet)
{
    const int n = dataSet.GetNumPoints();
    ++numSets;
    const int old = GetNumPoints();
    if (n > old)
        points.resize(n);
    for (int i = 0; i < GetNumPoints(); ++i) {
        Point& p = points[i];
        if (i >= old) {
            // A position this set introduces: earlier sets count as absent here.
            const double y = dataSet.GetY(i);
            p.x = dataSet.GetX(i);
            if (absentIsValue) {
                p.samples = numSets;
                p.sum = y + (numSets - 1) * absentValue;
                p.sumSquares = y * y + (numSets - 1) * (absentValue * absentValue);
            } else {
                p.samples = 1;
                p.sum = y;
                p.sumSquares = y * y;
            }
        } else if (i >= n) {
            if (!absentIsValue)
                break;
            p.sum += absentValue;
            p.sumSquares += absentValue * absentValue;
            ++p.samples;
        } else {
            if (std::fabs(p.x - dataSet.GetX(i)) > 1e-10)
                break;
            const double y = dataSet.GetY(i);
            p.sum += y;
            p.sumSquares += y * y;
            ++p.samples;
        }
    }
}

void XYAverage::Restore(int numSets_, std::vector<Point> points_)
{
    numSets = numSets_;
    points = std::move(points_);
}

void XYAverage::Reset()
{
    points.clear();
    numSets = 0;
}

double MeanUncertainty(int n, double S, double Q)
{
    if (n <= 1)
        return S / n;
    // Population variance over n - 1: the squared standard error of the mean.
    const double v = (Q / n - S * S / (double(n) * n)) / (n - 1);
    if (v >= 0)
        return std::sqrt(v);
    // The variance of finite samples cannot be negative: a negative remainder is
    // rounding of nearly equal samples, however large against Q, and a NaN one
    // has no better value either.
    return 0;
}

double XYAverage::GetSD(int i) const
{
    return MeanUncertainty(points[i].samples, points[i].sum, points[i].sumSquares);
}

void XYAverage::FileOut(const char* directory, const char* details, bool verbose)
{
    const char* name = data->GetName();
    const std::string fileName = SeriesPath(directory, File(), details);
    OutputFile file(fileName);
    if (verbose)
        std::printf("Outputting %s to %s\n", name, fileName.c_str());
    WritePoints(file);
    file.Close();
}

SeriesFile XYAverage::File() const { return {"XYAverage", "Average_", data->GetName(), ""}; }

std::string XYAverage::FileName(const char* directory, const char* details) const
{
    return SeriesPath(directory, File(), details, false);
}

void XYAverage::WritePoints(OutputFile& file) const
{
    for (int i = 0; i < GetNumPoints(); ++i)
        file.Row(GetX(i), GetY(i), GetSD(i));
}

void XYAverage::FileOut(const char* details, bool verbose)
{
    FileOut(data->GetDirectory(), details, verbose);
}

}  // namespace rfim
