// rfonce: one upward sweep of one lattice, every series written to data/average.
#include <cstdio>

#include "batch/BatchProgram.h"

using namespace rfim;

namespace {

// Holds no run logic of its own: it hands the usage text and defaults to the base class and
// overrides the banner, while RunOneRunProgram carries out the sweep.
class OneRun : public OneRunProgram {
public:
    OneRun()
        : OneRunProgram("Usage: rfonce R [disorder] D [dimension] L [length of side]",
                        " seed [random number seed] runs [runs per disorder]", {2.16, 3, 25, 1, 0})
    {
    }

private:
    void PrintBanner() const override
    {
        // For example, R = 2.16 and L = 25 print as "R = 2.16 D = 3, L = 25, seed = 1".
        std::printf("rfonce run with  R = %g D = %d, L = %d, seed = %d\n", run.R, run.D, run.L,
                    run.seed);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    OneRun program;
    return RunOneRunProgram(argc, argv, program);
}
