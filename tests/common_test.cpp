// The common layer: the program's directory, the helper programs beside it, the
// shared formatting and the one way to fail, as the programs see them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/Fatal.h"
#include "common/Format.h"
#include "common/ProgramDirectory.h"

namespace {

std::string ThisProgram()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "";
}

[[noreturn]] void Report(int status, const char* heading, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    rfim::EndWithReport(status, stderr, heading, format, args);
}

}  // namespace

TEST(ProgramDirectory, HoldsThisProgramAndHelpersBesideIt)
{
    const std::string self = ThisProgram();
    const std::string directory = rfim::ProgramDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '/');
    const std::string name = self.substr(directory.size());
    EXPECT_EQ(directory + name, self);
    EXPECT_EQ(name.find('/'), std::string::npos);

    // A helper beside the program runs from there, quoted for the shell; one that
    // is not there, or not executable, is left to the shell's path lookup.
    EXPECT_EQ(rfim::HelperPath(name), self);
    EXPECT_EQ(rfim::HelperProgram(name), "'" + self + "'");
    EXPECT_EQ(rfim::HelperPath("no-such-helper-program"), "");
    EXPECT_EQ(rfim::HelperProgram("no-such-helper-program"), "no-such-helper-program");
    const std::string plain = "common_test_not_executable";
    std::ofstream(directory + plain) << "data\n";
    chmod((directory + plain).c_str(), 0644);
    EXPECT_EQ(rfim::HelperPath(plain), "");
    EXPECT_EQ(rfim::HelperProgram(plain), plain);
    std::remove((directory + plain).c_str());
}

TEST(FatalDeathTest, EveryWayOutWritesItsMessageAndStatus)
{
    // What the program printed before comes out first: standard output is sent
    // where the messages go, and its buffered text must precede them.
    EXPECT_EXIT(
        {
            rfim::SetProgramName("tool");
            dup2(STDERR_FILENO, STDOUT_FILENO);
            std::printf("pending ");
            rfim::Fatal(3, "cannot open %s", "x");
        },
        testing::ExitedWithCode(3), "^pending tool: cannot open x\n$");
    EXPECT_EXIT(rfim::EndProgram(0, stderr, "basic: %d", 7), testing::ExitedWithCode(0),
                "^basic: 7$");
    EXPECT_EXIT(rfim::EndProgram(255, stderr, nullptr), testing::ExitedWithCode(255), "^$");
    EXPECT_EXIT(Report(2, "Run-time error\n", "reading %s", "frame"), testing::ExitedWithCode(2),
                "^Run-time error\nreading frame\n$");
    // Without a fixed name, the name the program was started under.
    EXPECT_STREQ(rfim::ProgramName(), program_invocation_short_name);
}

TEST(Fatal, ReportNamesTheProgramAndGoesOn)
{
    // One line each, however long the message, and the program carries on.
    const std::string longText(5000, 'x');
    testing::internal::CaptureStderr();
    rfim::Report("run %d of %d", 1, 2);
    rfim::Report("%s", longText.c_str());
    rfim::Report("%s", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(rfim::ProgramName()) + ": run 1 of 2\n" + rfim::ProgramName() + ": " +
                  longText + "\n" + rfim::ProgramName() + ": \n");
}

TEST(FatalDeathTest, AbnormalEndAbortsWithItsLinesAsTheyStand)
{
    // The lines go out whole, on the stream named, before the abort: on standard
    // output after what the program printed there, which abort alone would lose.
    EXPECT_EXIT(rfim::EndAbnormally(stderr, "name is longer than %d;\nname is %s\n", 3, "abcd"),
                testing::KilledBySignal(SIGABRT), "^name is longer than 3;\nname is abcd\n$");
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            std::printf("pending ");
            rfim::EndAbnormally(stdout, "too long\n");
        },
        testing::KilledBySignal(SIGABRT), "^pending too long\n$");
    EXPECT_EXIT(rfim::EndAbnormally(stderr, nullptr), testing::KilledBySignal(SIGABRT), "^$");
}

TEST(Fatal, FailuresThatLetTheProgramGoOn)
{
    const std::string name = rfim::ProgramName();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A usage error explains (or not) on standard error and shows the usage on
    // standard output; the program ends with the status it is given.
    EXPECT_EQ(rfim::UsageError("keyword x needs a value", "usage: tool x <n>\n  more\n"),
              rfim::EXIT_USAGE);
    EXPECT_EQ(rfim::UsageError("", "usage: tool x <n>\n"), rfim::EXIT_USAGE);
    rfim::Warn("Table: 2 counts dropped.\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "usage: tool x <n>\n  more\nusage: tool x <n>\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              name + ": keyword x needs a value\nTable: 2 counts dropped.\n");

    // An output failure is reported with the system's reason and remembered for
    // the whole process, whichever thread met it.
    EXPECT_FALSE(rfim::OutputFailed());
    testing::internal::CaptureStderr();
    std::thread([] { rfim::ReportOutputFailure("cannot write", "data/x", ENOSPC); }).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              name + ": cannot write data/x: No space left on device\n");
    EXPECT_TRUE(rfim::OutputFailed());
}

namespace {

std::string FormatTwice(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    const std::string first = rfim::VFormat(format, args);
    const std::string second = rfim::VFormat(format, args);
    va_end(args);
    return first + "|" + second;
}

}  // namespace

TEST(Format, LeavesItsArgumentsForTheCaller)
{
    const std::string longText(3000, 'y');
    EXPECT_EQ(FormatTwice("%d %s %.3lf", 7, "x", 2.25), "7 x 2.250|7 x 2.250");
    EXPECT_EQ(FormatTwice("%s", longText.c_str()), longText + "|" + longText);
    EXPECT_EQ(FormatTwice("%s", ""), "|");
}
