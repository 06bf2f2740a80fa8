// rfsweep: for every disorder of a fixed table within [rMin, rMax], upward
// sweeps with consecutive seeds; the averaged moments collected over the
// disorders into one range file per point, in data/<series>. The runs are
// spread over the processors (and MPI ranks) and averaged in seed order.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "HysteresisFiles/DirectoryManager.h"
#include "HysteresisFiles/XYAverage.h"
#include "HysteresisFiles/XYData.h"
#include "HysteresisFiles/XYRange.h"
#include "batch/FrontEnd.h"
#include "batch/ParallelRuns.h"

namespace {

const double DISORDERS[] = {1.8,  1.9,  2.0,  2.05, 2.08, 2.1, 2.12, 2.14, 2.15,
                            2.16, 2.17, 2.18, 2.2,  2.22, 2.25, 2.3, 2.35, 2.45,
                            2.6,  2.8,  3.0,  3.5,  4.0,  5.0,  6.0, 8.0};

}  // namespace

int main(int argc, char** argv)
{
    if (!StartProcesses(&argc, &argv))
        return EXIT_USAGE;
    const int status = RunProgram([&] {
        int D = 3, L = 5, seed = 1, runs = 10;
        double rMin = 0.0, rMax = 100.0;
        CommandLine line("Usage: rfsweep D [dimension] L [length of side] seed [random number seed]",
                         " runs [runs per disorder] rMin [minimum disorder] rMax [maximum disorder]");
        line.Int("D", D);
        line.Int("L", L);
        line.Int("seed", seed);
        line.Int("runs", runs);
        line.Real("rMin", rMin);
        line.Real("rMax", rMax);
        if (!line.Parse(argc, argv))
            return int(EXIT_USAGE);
        if (!line.CheckLattice(D, L) || !line.CheckRuns(runs))
            return int(EXIT_USAGE);

        std::vector<double> disorders;
        for (double r : DISORDERS)
            if (rMin <= r && r <= rMax)
                disorders.push_back(r);
        // Seeds are never reused: run k of disorder i has seed + i * runs + k.
        if (!line.CheckSeeds(seed, static_cast<long long>(disorders.size()) * runs))
            return int(EXIT_USAGE);
        std::printf("rfsweep run with  D = %d, L = %d, initial seed = %d, %d runs per value,\n", D,
                    L, seed, runs);
        std::printf("Run at R values of ");
        for (size_t i = 0; i < disorders.size(); ++i)
            std::printf(i ? ", %g" : "%g", disorders[i]);
        std::printf("\n");

        BatchActions measured(BatchActions::MOMENTS_ONLY, D);
        std::vector<std::unique_ptr<XYAverage>> averages;
        for (XYData* x : measured.series)
            averages.push_back(std::make_unique<XYAverage>(x));
        std::vector<std::unique_ptr<XYRange>> ranges;
        for (auto& average : averages)
            ranges.push_back(
                std::make_unique<XYRange>("R", static_cast<int>(disorders.size()), average.get()));
        const EngineKind kind = ChooseEngine(D, L);
        AnnounceEngine(kind);
        const int perDisorder = runs;
        const int total = static_cast<int>(disorders.size()) * perDisorder;
        const Workers workers = ChooseWorkers(total, RunMemory(kind, D, L));
        const std::string details =
            Format("D%d_L%d_seed%d_seed%lld", D, L, seed, static_cast<long long>(seed) + total - 1);
        bool writable = true;
        if (workers.IsMain()) {
            HierarchicalDirectoryManager directories;
            writable = AssignDirectories(measured.series, directories);
            // One range file per point of each series.
            std::vector<std::string> paths;
            for (std::size_t i = 0; i < ranges.size(); ++i) {
                const XYData* x = measured.series[i];
                for (int point = 0; point < std::max(x->GetNumPoints(), 1); ++point)
                    paths.push_back(ranges[i]->FileName(x->GetDirectory(), point, details.c_str()));
            }
            writable = writable && CheckResultPaths(paths);
        }
        std::fflush(stdout);
        Progress progress(workers.IsMain() ? total : 0);
        // Every process goes on, or none: the first one's output check and a
        // failure of any one while it prepared stop them all.
        if (const int refused = AgreeBeforeRuns(writable ? EXIT_OK : EXIT_OUTPUT_FAILED))
            return refused;

        // The averages of one disorder go to the ranges, then start afresh.
        auto finishDisorder = [&](double R) {
            for (auto& range : ranges)
                range->AddDataSet(R);
            for (auto& average : averages)
                average->Reset();
        };
        RunInOrder(
            total, workers,
            [&] { return std::make_unique<BatchActions>(BatchActions::MOMENTS_ONLY, D); },
            [&](int j, BatchActions& run) {
                RunSweep(*MakeEngine(kind, disorders[j / perDisorder], D, L, seed + j),
                         run.actions);
            },
            [&](int j, const RunPoints& points) {
                for (size_t s = 0; s < averages.size(); ++s)
                    averages[s]->AddDataSet(points[s]);
                progress.Done(j + 1);
                if (j % perDisorder == perDisorder - 1)
                    finishDisorder(disorders[j / perDisorder]);
            });
        if (!workers.IsMain())
            return int(EXIT_OK);
        if (perDisorder == 0)
            for (double R : disorders)
                finishDisorder(R);

        for (auto& range : ranges)
            range->FilesOut(details.c_str(), true);
        return int(EXIT_OK);
    });
    EndProcesses();
    return status;
}
