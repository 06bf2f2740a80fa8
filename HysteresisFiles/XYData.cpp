// Named x/y series and their data files.
#include "HysteresisFiles/XYData.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HysteresisFiles/Format.h"
#include "HysteresisFiles/OutputFile.h"

std::string CheckedName(const char* name)
{
    if (std::strlen(name) > XYData::MAX_LENGTH) {
        std::fprintf(stderr, "XYData name is longer than maximum %d;\n", XYData::MAX_LENGTH);
        std::fprintf(stderr, "XYData name is %s\n", name);
        std::abort();
    }
    return name;
}

XYData::XYData(const char* name_) : name(CheckedName(name_)) {}

void CheckFileNameLength(const char* directory, const char* kind, const char* name,
                         const char* details, std::size_t extra)
{
    if (std::strlen(directory) + std::strlen(name) + std::strlen(details) + extra <=
        XYData::MAX_LENGTH)
        return;
    std::fprintf(stderr, "Total file name length is longer than maximum %d;\n",
                 XYData::MAX_LENGTH);
    std::fprintf(stderr, "Directory name is %s\n", directory);
    std::fprintf(stderr, "%s name is %s\n", kind, name);
    std::fprintf(stderr, "Simulation details string is %s\n", details);
    std::abort();
}

void XYData::FileOut(const char* dir, const char* details, bool verbose)
{
    CheckFileNameLength(dir, "XYData", GetName(), details, 2);
    const std::string fileName = FileName(dir, details);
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
    return std::string(directory) + "/" + GetName() + "_" + details;
}

void XYData::WritePoints(OutputFile& file, int first, int last, Digits digits) const
{
    if (digits == FILE_FORMAT) {
        for (int i = first; i < last; ++i)
            file.Row(GetX(i), GetY(i));
        return;
    }
    std::string lines;
    for (int i = first; i < last; ++i)
        lines += Format("%g %g\n", GetX(i), GetY(i));
    if (!lines.empty())
        file.Text(lines);
}

void XYData::FileOut(const char* details, bool verbose)
{
    FileOut(GetDirectory(), details, verbose);
}

void XYData::SetDirectory(const char* dir)
{
    if (std::strlen(dir) > MAX_LENGTH) {
        std::printf("Too long a directory name in SetDirectory\n");
        std::fflush(stdout);
        std::abort();
    }
    directory = dir;
}
