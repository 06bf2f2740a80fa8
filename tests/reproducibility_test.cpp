// The same arguments and seed give byte-identical files whatever the build:
// the programs built with the project's optimisation against the same sources
// built without any.
#include <gtest/gtest.h>

#include "tests/TestSupport.h"

namespace {

using testing_support::Program;
using testing_support::QuotedProgram;
using testing_support::RunResult;
using testing_support::RunShell;
using testing_support::TempDir;

// Standard output and a checksum of every file the command wrote.
std::pair<std::string, std::string> Outputs(const std::string& command)
{
    TempDir dir;
    const RunResult r = RunShell(dir.path, command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    return {r.out, RunShell(dir.path, "find data -type f | sort | xargs md5sum").out};
}

TEST(Reproducibility, OptimisedAndUnoptimisedBuildsWriteTheSameFiles)
{
    const std::string batchArgs[] = {"", "D 2 L 48 R 0.9 seed 5", "D 4 L 7 R 4.1",
                                     "D 1 L 300 R 1.5"};
    for (const std::string& args : batchArgs) {
        SCOPED_TRACE("rfonce " + args);
        const auto optimised = Outputs(QuotedProgram("rfonce") + " " + args);
        EXPECT_FALSE(optimised.second.empty());
        EXPECT_EQ(Outputs("'" + Program("tests/rfonce_O0") + "' " + args), optimised);
    }
    // The console runs every engine: bits (0), sorted list (1), brute force (2).
    const std::string session = "display - d 3 l 12 r 2.3 algorithm 0 run 2 algorithm 1 run 1 "
                                "algorithm 2 run 1 d 2 l 64 r 1.1 algorithm 0 run 1";
    const auto optimised = Outputs("echo '" + session + "' | '" + Program("bin/rfshell") + "'");
    EXPECT_EQ(Outputs("echo '" + session + "' | '" + Program("tests/rfshell_O0") + "'"), optimised);
}

}  // namespace
