// PeekNext: every engine tells the field of its next avalanche without flipping
// a spin, and the avalanches that follow are those of a run that never looked.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "HysteresisFiles/BitsHysteresisSimulation.h"
#include "HysteresisFiles/EngineFactory.h"
#include "tests/TestSupport.h"

using namespace rfim;

namespace {

using testing_support::Avalanche;
using testing_support::RecordingAction;
using DIR = HysteresisSimulation::DIR;
constexpr DIR UP = HysteresisSimulation::UP;
constexpr DIR DOWN = HysteresisSimulation::DOWN;

void ExpectSame(const std::vector<Avalanche>& a, const std::vector<Avalanche>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].H, b[i].H) << i;
        EXPECT_EQ(a[i].sites, b[i].sites) << i;
        EXPECT_EQ(a[i].shellOf, b[i].shellOf) << i;
    }
}

// Runs one avalanche in dir, looking first (twice) when peek is set: the look
// changes neither H nor M, and the avalanche starts at the field it gave.
bool Step(HysteresisSimulation& engine, DIR dir, bool peek)
{
    auto* both = dynamic_cast<BiDirectionalHysteresisSimulation*>(&engine);
    const int M = engine.M;
    if (peek) {
        const double H = engine.H;
        double next = 0, again = 0;
        const bool any = both ? both->PeekNext(dir, &next) : engine.PeekNext(&next);
        const bool anyAgain = both ? both->PeekNext(dir, &again) : engine.PeekNext(&again);
        EXPECT_EQ(any, anyAgain);
        EXPECT_EQ(engine.H, H);
        EXPECT_EQ(engine.M, M);
        if (!any)
            return false;
        EXPECT_EQ(next, again);
        if (both)
            both->FlipNext(dir);
        else
            engine.FlipNext();
        EXPECT_EQ(engine.H, next);
    } else if (both) {
        both->FlipNext(dir);
    } else {
        engine.FlipNext();
    }
    return engine.M != M;
}

struct PeekCase {
    EngineKind kind;
    int D, L;
    double R;
};

class PeekNext : public testing::TestWithParam<PeekCase> {};

TEST_P(PeekNext, LookingChangesNoAvalanche)
{
    const PeekCase c = GetParam();
    const bool both = c.kind != EngineKind::BITS;
    std::vector<DIR> branches = {UP};
    if (both)
        branches = {UP, DOWN, UP};
    for (int seed = 1; seed <= 3; ++seed) {
        auto looking = MakeEngine(c.kind, c.R, c.D, c.L, seed);
        auto plain = MakeEngine(c.kind, c.R, c.D, c.L, seed);
        RecordingAction lookingLog, plainLog;
        looking->AddAction(lookingLog);
        plain->AddAction(plainLog);
        for (DIR dir : branches) {
            int step = 0;
            while (Step(*looking, dir, true)) {
                // Now and then a look the other way, which the stored-field
                // engines must take back when the sweep goes on.
                double ignored;
                if (both && ++step % 5 == 0)
                    dynamic_cast<BiDirectionalHysteresisSimulation&>(*looking).PeekNext(DIR(-dir),
                                                                                        &ignored);
            }
            while (Step(*plain, dir, false)) {
            }
            EXPECT_EQ(looking->M, dir * looking->N);
            ExpectSame(lookingLog.avalanches, plainLog.avalanches);
            ASSERT_FALSE(HasFailure()) << "seed " << seed << (dir == UP ? " up" : " down");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, PeekNext,
                         testing::Values(PeekCase{EngineKind::SORTED_LIST, 1, 50, 1.0},
                                         PeekCase{EngineKind::SORTED_LIST, 2, 12, 0.9},
                                         PeekCase{EngineKind::SORTED_LIST, 3, 6, 2.5},
                                         PeekCase{EngineKind::BRUTE_FORCE, 2, 12, 0.9},
                                         PeekCase{EngineKind::BRUTE_FORCE, 3, 6, 2.5},
                                         PeekCase{EngineKind::BITS, 2, 12, 0.9},
                                         PeekCase{EngineKind::BITS, 3, 8, 2.5}));

}  // namespace
