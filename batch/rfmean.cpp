// rfmean: upward sweeps at one disorder with consecutive seeds; every series
// averaged over the runs and written to data/<series>.
#include <cstdio>
#include <memory>

#include "HysteresisFiles/DirectoryManager.h"
#include "HysteresisFiles/XYAverage.h"
#include "HysteresisFiles/XYData.h"
#include "batch/FrontEnd.h"

int main(int argc, char** argv)
{
    return RunProgram([&] {
        double R = 2.16;
        int D = 3, L = 25, seed = 1, runs = 10;
        CommandLine line("Usage: rfmean R [disorder] D [dimension] L [length of side]",
                         " seed [random number seed] runs [runs per disorder]");
        line.Real("R", R);
        line.Int("D", D);
        line.Int("L", L);
        line.Int("seed", seed);
        line.Int("runs", runs);
        if (!line.Parse(argc, argv))
            return int(EXIT_USAGE);
        if (!line.CheckLattice(D, L))
            return int(EXIT_USAGE);

        std::printf("rfmean run with  R = %g D = %d, L = %d, initial seed = %d, %d runs per value,\n",
                    R, D, L, seed, runs);
        BatchActions measured(BatchActions::ONE_RUN, D);
        std::vector<std::unique_ptr<XYAverage>> averages;
        for (XYData* x : measured.series)
            averages.push_back(std::make_unique<XYAverage>(x));
        const bool sortedList = UseSortedList(D, L);
        AnnounceEngine(sortedList);
        HierarchicalDirectoryManager directories;
        AssignDirectories(measured.series, directories);
        std::fflush(stdout);

        Progress progress(runs);
        for (int k = 0; k < runs; ++k) {
            RunSweep(*MakeEngine(sortedList, R, D, L, seed + k), measured.actions);
            for (auto& average : averages)
                average->AddDataSet();
            progress.Done(k + 1);
        }

        const std::string details =
            Format("D%d_L%d_R%.3lf_seed%d_seed%d", D, L, R, seed, seed + runs - 1);
        for (auto& average : averages)
            average->FileOut(details.c_str(), true);
        return int(EXIT_OK);
    });
}
