// rfonce: one upward sweep of one lattice, every series written to data/average.
#include <cstdio>

#include "HysteresisFiles/DirectoryManager.h"
#include "HysteresisFiles/OutputFile.h"
#include "HysteresisFiles/XYData.h"
#include "batch/FrontEnd.h"

using namespace rfim;

int main(int argc, char** argv)
{
    return RunProgram([&] {
        double R = 2.16;
        int D = 3, L = 25, seed = 1;
        CommandLine line("Usage: rfonce R [disorder] D [dimension] L [length of side]",
                         " seed [random number seed] runs [runs per disorder]");
        line.Real("R", R);
        line.Int("D", D);
        line.Int("L", L);
        line.Int("seed", seed);
        if (!line.Parse(argc, argv))
            return int(EXIT_USAGE);
        if (!line.CheckLattice(D, L) || !line.CheckDisorder(R))
            return int(EXIT_USAGE);

        std::printf("rfonce run with  R = %g D = %d, L = %d, seed = %d\n", R, D, L, seed);
        BatchActions measured(BatchActions::ONE_RUN, D);
        FlatDirectoryManager directories;
        if (!AssignDirectories(measured.series, directories))
            return int(EXIT_OUTPUT_FAILED);
        // A file name the system refuses is found out before the sweep.
        const std::string details = RunDetails(D, L, R, seed);
        std::vector<std::string> paths;
        for (XYData* x : measured.series)
            paths.push_back(x->FileName(x->GetDirectory(), details.c_str()));
        if (!CheckResultPaths(paths))
            return int(EXIT_OUTPUT_FAILED);
        const EngineKind kind = ChooseEngine(D, L);
        AnnounceEngine(kind);
        std::fflush(stdout);
        const auto engine = MakeEngine(kind, R, D, L, seed);
        RunSweep(*engine, measured.actions);

        // The files wait for the disk together, not one after the other.
        CompleteTogether together;
        for (XYData* x : measured.series)
            x->FileOut(details.c_str(), true);
        return int(EXIT_OK);
    });
}
