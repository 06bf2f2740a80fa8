// Fuzz target for the batch programs' command line: the input is an argument
// list (arguments ended by NUL bytes), read with the keywords of rfonce, rfmean
// and rfsweep together, then checked as the programs check it; a lattice that
// passes goes on to the choice of engine by memory.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "HysteresisFiles/EngineFactory.h"
#include "batch/FrontEnd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::vector<std::string> words{"rffuzz"};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (!word.empty())
        words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    int D = 3, L = 25, seed = 1, runs = 1;
    double R = 2.16, rMin = 0, rMax = 10;
    rfim::CommandLine line("usage one", "usage two");
    line.Int("D", D);
    line.Int("L", L);
    line.Int("seed", seed);
    line.Int("runs", runs);
    line.Real("R", R);
    line.Real("rMin", rMin);
    line.Real("rMax", rMax);
    if (!line.Parse(static_cast<int>(words.size()), argv.data()))
        return 0;
    if (line.CheckLattice(D, L)) {
        const rfim::EngineKind kind = rfim::ChooseEngine(D, L);
        volatile double memory = rfim::RunMemory(kind, D, L);
        (void)memory;
    }
    line.CheckDisorder(R);
    if (line.CheckRuns(runs))
        line.CheckSeeds(seed, 26LL * runs);
    return 0;
}
