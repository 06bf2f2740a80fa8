// Shared parts of the batch programs.
#include "batch/FrontEnd.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <unistd.h>

#include "HysteresisFiles/BitsHysteresisSimulation.h"
#include "HysteresisFiles/DirectoryManager.h"
#include "HysteresisFiles/OutputFile.h"
#include "HysteresisFiles/SortedListHysteresisSimulation.h"
#include "HysteresisFiles/XYData.h"

bool CommandLine::Parse(int argc, char** argv) const
{
    for (int i = 1; i < argc; ++i) {
        const Keyword* match = nullptr;
        for (const Keyword& k : keywords)
            if (std::strcmp(argv[i], k.name) == 0)
                match = &k;
        if (match == nullptr || i + 1 >= argc) {
            UsageError();
            return false;
        }
        ++i;
        if (match->intValue)
            *match->intValue = static_cast<int>(std::strtol(argv[i], nullptr, 10));
        else
            *match->realValue = std::strtod(argv[i], nullptr);
    }
    return true;
}

int CommandLine::UsageError(const std::string& reason) const
{
    if (!reason.empty())
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, reason.c_str());
    std::printf("%s\n%s\n", usage[0], usage[1]);
    return EXIT_USAGE;
}

bool CommandLine::CheckLattice(int D, int L) const
{
    const std::string problem = LatticeProblem(D, L);
    if (problem.empty())
        return true;
    UsageError(problem);
    return false;
}

bool CommandLine::CheckDisorder(double R) const
{
    const std::string problem = DisorderProblem(R);
    if (problem.empty())
        return true;
    UsageError(problem);
    return false;
}

bool UseSortedList(int D, int L)
{
    // 14 bytes a spin for the sorted list, plus room for everything else.
    const double estimate = std::pow(double(L), double(D)) * 14 + 5000000 + 2000000;
    return estimate < 256000000;
}

double RunMemory(bool sortedList, int D, int L)
{
    // The sorted list keeps 14 bytes a spin, the bits engine one bit; the
    // actions of a run add a few megabytes.
    return std::pow(double(L), double(D)) * (sortedList ? 14 : 0.125) + 7000000;
}

void AnnounceEngine(bool sortedList)
{
    std::printf(sortedList ? "Using sorted list\n" : "Using bits\n");
}

std::unique_ptr<HysteresisSimulation> MakeEngine(bool sortedList, double R, int D, int L, int seed)
{
    if (sortedList)
        return std::make_unique<SortedListHysteresisSimulation>(R, D, L, seed);
    return std::make_unique<BitsHysteresisSimulation>(R, D, L, seed);
}

void RunSweep(HysteresisSimulation& engine, const std::vector<SpinFlipAction*>& actions)
{
    for (SpinFlipAction* action : actions)
        engine.AddAction(*action);
    while (engine.M < engine.N)
        engine.FlipNext();
}

void AssignDirectories(const std::vector<XYData*>& series, DirectoryManager& manager)
{
    for (XYData* x : series)
        x->SetDirectory(manager.BuildDirectoryForXYData(x->GetName()));
}

BatchActions::BatchActions(Kind kind, int D)
    : sizes(&check, 1.1), moments(&sizes, &check, 4), correl(&check, 4, 200000)
{
    if (kind == ONE_RUN)
        mofh = std::make_unique<MofHRealAction>(&check, 1000);
    actions.push_back(&check);
    if (mofh)
        actions.push_back(mofh.get());
    actions.insert(actions.end(), {&sizes, &moments, &correl});

    if (kind == ONE_RUN) {
        series = {mofh.get(), mofh->GetDMdHData(), mofh->GetLowerData(), mofh->GetUpperData(),
                  &sizes, &correl};
        for (int d = 0; d <= D; ++d)
            series.push_back(sizes.GetSizeData(d));
    }
    series.insert(series.end(), {correl.GetMomentsData(), &moments, moments.GetAllSpanningData()});
    for (int d = 0; d <= D; ++d)
        series.push_back(moments.GetMomentData(d));
}

int RunProgram(const std::function<int()>& body)
{
    int status;
    try {
        status = body();
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: not enough memory for this lattice\n",
                     program_invocation_short_name);
        status = EXIT_USAGE;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, e.what());
        status = EXIT_USAGE;
    }
    const int output = FinishOutput();
    return status != EXIT_OK ? status : output;
}

Progress::Progress(int total_) : total(total_), shown(total_ > 1 && isatty(STDERR_FILENO)) {}

Progress::~Progress()
{
    if (shown)
        std::fprintf(stderr, "\r%*s\r", 40, "");
}

void Progress::Done(int runs)
{
    if (shown)
        std::fprintf(stderr, "\r%s: run %d of %d", program_invocation_short_name, runs, total);
}
