// rfsweep: for every disorder of a fixed table within [rMin, rMax], upward
// sweeps with consecutive seeds; the averaged moments collected over the
// disorders into one range file per point, in data/<series>. The runs are
// spread over the processors (and MPI ranks) and averaged in seed order.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "HysteresisFiles/Format.h"
#include "HysteresisFiles/XYAverage.h"
#include "HysteresisFiles/XYData.h"
#include "HysteresisFiles/XYRange.h"
#include "batch/AveragingProgram.h"

using namespace rfim;

namespace {

const double DISORDERS[] = {1.8,  1.9,  2.0,  2.05, 2.08, 2.1,  2.12, 2.14, 2.15,
                            2.16, 2.17, 2.18, 2.2,  2.22, 2.25, 2.3,  2.35, 2.45,
                            2.6,  2.8,  3.0,  3.5,  4.0,  5.0,  6.0,  8.0};

class DisorderSweep : public AveragingProgram {
public:
    DisorderSweep()
        : AveragingProgram(
              "Usage: rfsweep D [dimension] L [length of side] seed [random number seed]",
              " runs [runs per disorder] rMin [minimum disorder] rMax [maximum disorder]",
              BatchActions::MOMENTS_ONLY, RunKeywords::DISORDER_TABLE, {0.0, 3, 5, 1, 10})
    {
    }

private:
    void DeclareKeywords() override
    {
        line.Real("rMin", rMin);
        line.Real("rMax", rMax);
    }
    bool CheckArguments() override
    {
        for (double r : DISORDERS)
            if (rMin <= r && r <= rMax)
                disorders.push_back(r);
        return AveragingProgram::CheckArguments();
    }
    // Seeds are never reused: run k of disorder i has seed + i * runs + k.
    long long RunCount() const override
    {
        return static_cast<long long>(disorders.size()) * run.runs;
    }
    void PrintBanner() const override
    {
        std::printf("rfsweep run with  D = %d, L = %d, initial seed = %d, %d runs per value,\n",
                    run.D, run.L, run.seed, run.runs);
        std::printf("Run at R values of ");
        for (size_t i = 0; i < disorders.size(); ++i)
            std::printf(i ? ", %g" : "%g", disorders[i]);
        std::printf("\n");
    }
    // The one map from a run to its disorder.
    double Disorder(int j) const override { return disorders[j / run.runs]; }
    void MakeOutputs() override
    {
        for (auto& average : averages)
            ranges.push_back(
                std::make_unique<XYRange>("R", static_cast<int>(disorders.size()), average.get()));
    }
    std::string Details() const override
    {
        return Format("D%d_L%d_seed%d_seed%lld", run.D, run.L, run.seed,
                      static_cast<long long>(run.seed) + TotalRuns() - 1);
    }
    // One range file per point of each series.
    std::vector<std::string> ResultPaths(const std::string& details) const override
    {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const XYData* x = measured->series[i];
            for (int point = 0; point < std::max(x->GetNumPoints(), 1); ++point)
                paths.push_back(ranges[i]->FileName(x->GetDirectory(), point, details.c_str()));
        }
        return paths;
    }
    // The averages of one disorder go to the ranges, then start afresh.
    void FinishDisorder(double R)
    {
        for (auto& range : ranges)
            range->AddDataSet(R);
        for (auto& average : averages)
            average->Reset();
    }
    void RunAdded(int j) override
    {
        if (j % run.runs == run.runs - 1)
            FinishDisorder(Disorder(j));
    }
    std::vector<XYRange*> Ranges() const override
    {
        std::vector<XYRange*> kept;
        for (const auto& range : ranges)
            kept.push_back(range.get());
        return kept;
    }
    void Write(const std::string& details) override
    {
        if (run.runs == 0)
            for (double R : disorders)
                FinishDisorder(R);
        for (auto& range : ranges)
            range->FilesOut(details.c_str(), true);
    }

    double rMin = 0.0, rMax = 100.0;
    std::vector<double> disorders;
    std::vector<std::unique_ptr<XYRange>> ranges;
};

}  // namespace

int main(int argc, char** argv)
{
    DisorderSweep program;
    return RunAveragingProgram(argc, argv, program);
}
