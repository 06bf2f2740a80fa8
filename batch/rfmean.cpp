// rfmean: upward sweeps at one disorder with consecutive seeds; every series
// averaged over the runs and written to data/<series>. The runs are spread over
// the processors (and MPI ranks) and averaged in seed order.
#include <cstdio>

#include "HysteresisFiles/Format.h"
#include "HysteresisFiles/XYAverage.h"
#include "HysteresisFiles/XYData.h"
#include "batch/AveragingProgram.h"

using namespace rfim;

namespace {

class SeedAverage : public AveragingProgram {
public:
    SeedAverage()
        : AveragingProgram("Usage: rfmean R [disorder] D [dimension] L [length of side]",
                           " seed [random number seed] runs [runs per disorder]",
                           BatchActions::ONE_RUN)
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
        std::printf("rfmean run with  R = %g D = %d, L = %d, initial seed = %d, %d runs per value,\n",
                    R, D, L, seed, runs);
    }
    int Dimension() const override { return D; }
    int Side() const override { return L; }
    int TotalRuns() const override { return runs; }
    int FirstSeed() const override { return seed; }
    double Disorder(int) const override { return R; }
    // The last seed is seed - 1 when there is no run.
    std::string Details() const override
    {
        return AverageDetails(D, L, R, seed, static_cast<long long>(seed) + runs - 1);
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

    double R = 2.16;
    int D = 3, L = 25, seed = 1, runs = 10;
};

}  // namespace

int main(int argc, char** argv)
{
    SeedAverage program;
    return RunAveragingProgram(argc, argv, program);
}
