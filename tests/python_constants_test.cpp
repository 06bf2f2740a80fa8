// The numbers the Python package shares with the programs, as the build wrote them
// into it (python/rfim/_configured.py), are the programs' own.

#include "HysteresisFiles/Measurements.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace {

// NAME = value lines of the generated module, comments and the docstring left out.
std::map<std::string, std::string> Assignments(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::map<std::string, std::string> values;
    const std::regex assignment(R"(^([A-Za-z_][A-Za-z0-9_]*) = (.+)$)");
    std::string line;
    std::smatch match;
    while (std::getline(in, line))
        if (std::regex_match(line, match, assignment))
            values[match[1]] = match[2];
    return values;
}

TEST(PythonConstants, AreTheProgramsOwn)
{
    const auto values = Assignments(std::string(RFIM_BUILD_DIR) + "/python/rfim/_configured.py");
    ASSERT_EQ(values.count("SIZE_BIN_FACTOR"), 1u);
    const std::string& factor = values.at("SIZE_BIN_FACTOR");
    // Python reads the literal as the same double the compiler does: the nearest one.
    char* end = nullptr;
    const double parsed = std::strtod(factor.c_str(), &end);
    EXPECT_EQ(*end, '\0') << "not a number: " << factor;
    EXPECT_EQ(parsed, rfim::SIZE_BIN_FACTOR) << factor;
    ASSERT_EQ(values.count("HIGHEST_MOMENT"), 1u);
    EXPECT_EQ(values.at("HIGHEST_MOMENT"), std::to_string(rfim::HIGHEST_MOMENT));
    ASSERT_EQ(values.count("__version__"), 1u);
    EXPECT_EQ(values.at("__version__"), "\"" RFIM_PROJECT_VERSION "\"");
}

}  // namespace
