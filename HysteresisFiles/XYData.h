// XYData: a named x/y data series and the data file format of the system: one
// line per point, "x y", the first x of a file with 6 significant digits and
// every other number with 14 ("%.14g").
#pragma once

#include <string>

namespace rfim {

class OutputFile;

struct SeriesFile;

class XYData {
public:
    static constexpr int MAX_LENGTH = 1000;  // longest name, directory, file name

    // Ends the program abnormally (with a message) for a name over MAX_LENGTH.
    explicit XYData(const char* name);

    virtual const char* GetName() const { return name.c_str(); }
    virtual int GetNumPoints() const = 0;
    virtual double GetX(int i) const = 0;
    virtual double GetY(int i) const = 0;
    // Writes directory/name_details, rewriting any earlier file; announces it
    // on standard output when verbose.
    virtual void FileOut(const char* directory, const char* details, bool verbose);
    virtual void FileOut(const char* details, bool verbose);
    // The file FileOut writes: directory/name_details.
    std::string FileName(const char* directory, const char* details) const;
    virtual void SetDirectory(const char* directory);
    // How a point missing from a data set counts when series are averaged.
    virtual bool AbsentEqualsSomething() { return true; }
    virtual double absentEquals() const { return 0.0; }

    const char* GetDirectory() const { return directory.c_str(); }

    // How the numbers of data lines are written: the data file format, or
    // every number with the six significant digits of a stream's default
    // format (the console's loop file).
    enum Digits { FILE_FORMAT, SIX_DIGITS };
    // Writes the data lines "x y" of points first..last-1 through file; in the
    // data file format the first number of the file has 6 digits.
    void WritePoints(OutputFile& file, int first, int last, Digits digits = FILE_FORMAT) const;

protected:
    // Series are destroyed through their concrete types by their owners.
    ~XYData() = default;

private:
    // How this series' files are named.
    SeriesFile File() const;

    std::string name;
    std::string directory;
};

// The name of a series (or a range's parameter), copied; ends the program
// abnormally with the two explanatory lines when it exceeds MAX_LENGTH.
std::string CheckedName(const char* name);

// How the files of a kind of series are named: directory/<prefix><name><suffix>_details.
struct SeriesFile {
    const char* kind;  // the class named in the length message ("XYData", ...)
    std::string prefix;
    const char* name;  // the series' name
    std::string suffix;
    // What the length check counts beside the directory, the name and the
    // details; by default the separators, prefix and suffix as they stand.
    std::size_t reserve = AS_WRITTEN;
    static constexpr std::size_t AS_WRITTEN = std::size_t(-1);
};

// The path of a series file. Checked (the default): when the directory, the
// name and the details with the file's reserve come to more than MAX_LENGTH,
// four lines on the error stream explain it and the program ends abnormally.
std::string SeriesPath(const char* directory, const SeriesFile& file, const char* details,
                       bool checked = true);

}  // namespace rfim
