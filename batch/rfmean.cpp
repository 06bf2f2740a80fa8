// rfmean: upward sweeps at one disorder with consecutive seeds; every series
// averaged over the runs and written to data/<series>. The runs are spread over
// the processors (and MPI ranks) and averaged in seed order.
#include "batch/AveragingProgram.h"

using namespace rfim;

int main(int argc, char** argv)
{
    SeedAverageProgram program("rfmean",
                               "Usage: rfmean R [disorder] D [dimension] L [length of side]",
                               " seed [random number seed] runs [runs per disorder]",
                               BatchActions::ONE_RUN, {2.16, 3, 25, 1, 10});
    return RunAveragingProgram(argc, argv, program);
}
