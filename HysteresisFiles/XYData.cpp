// Named x/y series and their data files.
#include "HysteresisFiles/XYData.h"

#include <cstdio>
#include <cstring>

#include "HysteresisFiles/Format.h"
#include "HysteresisFiles/OutputFile.h"
#include "common/Fatal.h"

namespace rfim {

// Builds the paths of series files, bounds the length of names and paths, and writes points as
// text lines. FileOut and FileName pass the same File() parts to SeriesPath, so both arrive at the
// same path, but only FileOut has its length checked. The points come from the virtual getters of
// the concrete series. SetDirectory has to come before the FileOut that takes no directory, since
// the path otherwise begins with "/".
std::string CheckedName(const char* name)
{
    if (std::strlen(name) > XYData::MAX_LENGTH) {
        EndAbnormally(stderr, "XYData name is longer than maximum %d;\nXYData name is %s\n",
                      XYData::MAX_LENGTH, name);
    }
    return name;
}

XYData::XYData(const char* name_) : name(CheckedName(name_)) {}

std::string SeriesPath(const char* directory, const SeriesFile& file, const char* details,
                       bool checked)
{
    // "/" and "_" beside the prefix and the suffix.
    const std::size_t reserve = file.reserve != SeriesFile::AS_WRITTEN
                                    ? file.reserve
                                    : 2 + file.prefix.size() + file.suffix.size();
    // With the prefix "Average_" and no suffix the reserve is 2 + 8 + 0 = 10, which leaves 990
    // characters for directory, name and details together; a sum of exactly 1000 still passes.
    if (checked &&
        std::strlen(directory) + std::strlen(file.name) + std::strlen(details) + reserve >
            XYData::MAX_LENGTH) {
        EndAbnormally(stderr,
                      "Total file name length is longer than maximum %d;\n"
                      "Directory name is %s\n%s name is %s\nSimulation details string is %s\n",
                      XYData::MAX_LENGTH, directory, file.kind, file.name, details);
    }
    return std::string(directory) + "/" + file.prefix + file.name + file.suffix + "_" + details;
}

SeriesFile XYData::File() const { return {"XYData", "", GetName(), ""}; }

void XYData::FileOut(const char* dir, const char* details, bool verbose)
{
    const std::string fileName = SeriesPath(dir, File(), details);
    OutputFile file(fileName);
    if (verbose)
        std::printf("Outputting %s to %s\n", GetName(), fileName.c_str());
    if (!file.IsOpen())
        return;
    WritePoints(file, 0, GetNumPoints());
    file.Close();
}

std::string XYData::FileName(const char* directory, const char* details) const
{
    return SeriesPath(directory, File(), details, false);
}

// last is exclusive, so first >= last writes nothing. The indexes go to GetX and GetY unchecked.
void XYData::WritePoints(OutputFile& file, int first, int last, Digits digits) const
{
    if (digits == FILE_FORMAT) {
        for (int i = first; i < last; ++i)
            file.Row(GetX(i), GetY(i));
        return;
    }
    // Gathered first, so that file gets the whole range in one Text call.
    std::string lines;
    for (int i = first; i < last; ++i)
        lines += Format("%g %g\n", GetX(i), GetY(i));
    if (!lines.empty())
        file.Text(lines);
}

// Calls the virtual overload above, so a series that overrides that one changes both.
void XYData::FileOut(const char* details, bool verbose)
{
    FileOut(GetDirectory(), details, verbose);
}

void XYData::SetDirectory(const char* dir)
{
    if (std::strlen(dir) > MAX_LENGTH) {
        EndAbnormally(stdout, "Too long a directory name in SetDirectory\n");
    }
    directory = dir;
}

}  // namespace rfim
