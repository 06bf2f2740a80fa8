// rfmean: upward sweeps at one disorder with consecutive seeds; every series
// averaged over the runs and written to data/<series>. The runs are spread over
// the processors (and MPI ranks) and averaged in seed order.
#include <cstdio>
#include <memory>

#include "HysteresisFiles/DirectoryManager.h"
#include "HysteresisFiles/XYAverage.h"
#include "HysteresisFiles/XYData.h"
#include "batch/FrontEnd.h"
#include "batch/ParallelRuns.h"

int main(int argc, char** argv)
{
    if (!StartProcesses(&argc, &argv))
        return EXIT_USAGE;
    const int status = RunProgram([&] {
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
        if (!line.CheckLattice(D, L) || !line.CheckDisorder(R) || !line.CheckRuns(runs) ||
            !line.CheckSeeds(seed, runs))
            return int(EXIT_USAGE);

        std::printf("rfmean run with  R = %g D = %d, L = %d, initial seed = %d, %d runs per value,\n",
                    R, D, L, seed, runs);
        BatchActions measured(BatchActions::ONE_RUN, D);
        std::vector<std::unique_ptr<XYAverage>> averages;
        for (XYData* x : measured.series)
            averages.push_back(std::make_unique<XYAverage>(x));
        const EngineKind kind = ChooseEngine(D, L);
        AnnounceEngine(kind);
        const Workers workers = ChooseWorkers(runs, RunMemory(kind, D, L));
        // The last seed is seed - 1 when there is no run.
        const std::string details =
            Format("D%d_L%d_R%.3lf_seed%d_seed%lld", D, L, R, seed,
                   static_cast<long long>(seed) + runs - 1);
        bool writable = true;
        if (workers.IsMain()) {
            HierarchicalDirectoryManager directories;
            writable = AssignDirectories(measured.series, directories);
            std::vector<std::string> paths;
            for (const auto& average : averages)
                paths.push_back(average->FileName(average->GetData()->GetDirectory(), details.c_str()));
            writable = writable && CheckResultPaths(paths);
        }
        std::fflush(stdout);
        Progress progress(workers.IsMain() ? runs : 0);
        // Every process goes on, or none: the first one's output check and a
        // failure of any one while it prepared stop them all.
        if (const int refused = AgreeBeforeRuns(writable ? EXIT_OK : EXIT_OUTPUT_FAILED))
            return refused;

        RunInOrder(
            runs, workers, [&] { return std::make_unique<BatchActions>(BatchActions::ONE_RUN, D); },
            [&](int j, BatchActions& run) {
                RunSweep(*MakeEngine(kind, R, D, L, seed + j), run.actions);
            },
            [&](int j, const RunPoints& points) {
                for (size_t s = 0; s < averages.size(); ++s)
                    averages[s]->AddDataSet(points[s]);
                progress.Done(j + 1);
            });
        if (!workers.IsMain())
            return int(EXIT_OK);

        for (auto& average : averages)
            average->FileOut(details.c_str(), true);
        return int(EXIT_OK);
    });
    EndProcesses();
    return status;
}
