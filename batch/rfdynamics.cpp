// rfdynamics: upward sweeps at one disorder with consecutive seeds, measuring
// how the avalanches unfold in time (AvalancheDynamicsAction): durations, mean
// size at given duration and mean duration at given size, pulse shapes at given
// duration and size, and the power spectrum of the sweep's signal. Every series
// is averaged over the runs, with its standard error, and written to
// data/<series> as rfmean writes its averages.
#include "batch/AveragingProgram.h"

using namespace rfim;

int main(int argc, char** argv)
{
    SeedAverageProgram program("rfdynamics",
                               "Usage: rfdynamics R [disorder] D [dimension] L [length of side]",
                               " seed [random number seed] runs [runs per disorder]",
                               BatchActions::DYNAMICS, {2.25, 3, 32, 1, 10});
    return RunAveragingProgram(argc, argv, program);
}
