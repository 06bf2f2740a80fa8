// rfdynamics: upward sweeps at one disorder with consecutive seeds, measuring
// how the avalanches unfold in time (AvalancheDynamicsAction): durations, mean
// size at given duration and mean duration at given size, pulse shapes at given
// duration and size, and the power spectrum of the sweep's signal. Every series
// is averaged over the runs, with its standard error, and written to
// data/<series> as rfmean writes its averages.
#include <cstdio>

#include "HysteresisFiles/Format.h"
#include "HysteresisFiles/XYAverage.h"
#include "HysteresisFiles/XYData.h"
#include "batch/AveragingProgram.h"

using namespace rfim;

namespace {

class DynamicsAverage : public AveragingProgram {
public:
    DynamicsAverage()
        : AveragingProgram("Usage: rfdynamics R [disorder] D [dimension] L [length of side]",
                           " seed [random number seed] runs [runs per disorder]",
                           BatchActions::DYNAMICS)
    {
    }

private:
    bool ReadArguments(int argc, char** argv) override
    {
        line.Real("R", R);
        line.Int("D", D);
        line.Int("L", L);
        line.Int("seed", seed);
        line.Int("runs", runs);
        return line.Parse(argc, argv) && line.CheckLattice(D, L) && line.CheckDisorder(R) &&
               line.CheckRuns(runs) && line.CheckSeeds(seed, runs);
    }
    void PrintBanner() const override
    {
        std::printf("rfdynamics run with  R = %g D = %d, L = %d, initial seed = %d, %d runs per value,\n",
                    R, D, L, seed, runs);
    }
    int Dimension() const override { return D; }
    int Side() const override { return L; }
    int TotalRuns() const override { return runs; }
    int FirstSeed() const override { return seed; }
    double Disorder(int) const override { return R; }
    std::string Details() const override
    {
        return Format("D%d_L%d_R%.3lf_seed%d_seed%lld", D, L, R, seed,
                      static_cast<long long>(seed) + runs - 1);
    }
    std::vector<std::string> ResultPaths(const std::string& details) const override
    {
        std::vector<std::string> paths;
        for (const auto& average : averages)
            paths.push_back(average->FileName(average->GetData()->GetDirectory(), details.c_str()));
        return paths;
    }
    void Write(const std::string& details) override
    {
        for (auto& average : averages)
            average->FileOut(details.c_str(), true);
    }

    double R = 2.25;
    int D = 3, L = 32, seed = 1, runs = 10;
};

}  // namespace

int main(int argc, char** argv)
{
    DynamicsAverage program;
    return RunAveragingProgram(argc, argv, program);
}
