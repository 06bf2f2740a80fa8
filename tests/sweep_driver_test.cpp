// The sweep driver and what every engine tells its observers of an avalanche:
// its size and its trigger against the flips the actions saw, the removal of
// an action, and the ways a sweep ends (the branch's end, a field, the
// caller's stop, an exception after an avalanche).
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HysteresisFiles/BitsHysteresisSimulation.h"
#include "HysteresisFiles/BruteForceHysteresisSimulation.h"
#include "HysteresisFiles/EngineFactory.h"
#include "HysteresisFiles/SortedListHysteresisSimulation.h"
#include "HysteresisFiles/SweepDriver.h"
#include "tests/TestSupport.h"

using namespace rfim;
using testing_support::RecordingAction;

namespace {

using DIR = HysteresisSimulation::DIR;

// What the engine says of each avalanche when it ends, and how often it was
// called: an action that only observes.
class EngineView : public SpinFlipAction {
public:
    std::vector<long long> sizes, triggers;
    int flips = 0;

    void flip(const int*) override { ++flips; }
    void endAvalanche(double) override
    {
        sizes.push_back(simulation->AvalancheSize());
        triggers.push_back(simulation->AvalancheTrigger());
    }
};

struct EngineCase {
    const char* name;
    std::unique_ptr<HysteresisSimulation> (*make)();
};

const EngineCase ENGINES[] = {
    {"sorted list", [] { return MakeEngine(EngineKind::SORTED_LIST, 2.5, 2, 9, 4); }},
    {"brute force", [] { return MakeEngine(EngineKind::BRUTE_FORCE, 2.5, 2, 9, 4); }},
    {"bits", [] { return MakeEngine(EngineKind::BITS, 3.0, 3, 6, 4); }},
    // Numbered by blocks: the trigger is still given in row order.
    {"bits by blocks",
     []() -> std::unique_ptr<HysteresisSimulation> {
         return std::make_unique<BitsHysteresisSimulation>(
             2.5, 2, 21, 4, BitsHysteresisSimulation::Numbering::BLOCKS);
     }},
};

// Size and trigger of every avalanche, up and (where the engine can) down,
// are the number of flips and the row index of the first flip.
TEST(SweepDriver, EveryEngineGivesTheSizeAndTriggerOfEachAvalanche)
{
    for (const EngineCase& c : ENGINES) {
        SCOPED_TRACE(c.name);
        const auto engine = c.make();
        EXPECT_EQ(engine->AvalancheSize(), 0);
        EXPECT_EQ(engine->AvalancheTrigger(), -1);
        RecordingAction flips;
        EngineView view;
        RunSweep(*engine, {&flips, &view});
        const bool both = dynamic_cast<BiDirectionalHysteresisSimulation*>(engine.get());
        if (both) {
            SweepDriver down(*engine, HysteresisSimulation::DOWN);
            down.RunToEnd();
            EXPECT_EQ(engine->M, -engine->N);
        }
        ASSERT_EQ(view.sizes.size(), flips.avalanches.size());
        ASSERT_GT(flips.avalanches.size(), 2u);
        long long flipped = 0;
        for (std::size_t a = 0; a < flips.avalanches.size(); ++a) {
            const std::vector<int>& sites = flips.avalanches[a].sites;
            ASSERT_EQ(view.sizes[a], static_cast<long long>(sites.size())) << "avalanche " << a;
            ASSERT_EQ(view.triggers[a], sites[0]) << "avalanche " << a;
            flipped += view.sizes[a];
        }
        EXPECT_EQ(flipped, (both ? 2 : 1) * engine->N);
    }
}

// A removed action hears nothing more; the others keep their order, and a
// second removal changes nothing.
TEST(SweepDriver, ARemovedActionHearsNoMore)
{
    const auto engine = MakeEngine(EngineKind::SORTED_LIST, 2.5, 2, 12, 3);
    EngineView first, removed, last;
    for (SpinFlipAction* a : {&first, &removed, &last})
        engine->AddAction(*a);
    SweepDriver sweep(*engine);
    ASSERT_EQ(sweep.Run([&] { return sweep.Avalanches() == 5; }, [] {}), SweepDriver::STOPPED);
    engine->RemoveAction(removed);
    engine->RemoveAction(removed);
    ASSERT_EQ(engine->actions.size(), 2u);
    EXPECT_EQ(engine->actions[0], &first);
    EXPECT_EQ(engine->actions[1], &last);
    sweep.RunToEnd();
    EXPECT_EQ(removed.sizes, std::vector<long long>(first.sizes.begin(), first.sizes.begin() + 5));
    EXPECT_EQ(removed.flips,
              first.sizes[0] + first.sizes[1] + first.sizes[2] + first.sizes[3] + first.sizes[4]);
    EXPECT_EQ(first.flips, engine->N);
    EXPECT_EQ(last.sizes, first.sizes);
}

// The fields of the avalanches of a whole upward sweep.
std::vector<double> Fields(HysteresisSimulation& engine)
{
    std::vector<double> fields;
    SweepDriver(engine).RunToEnd([&] { fields.push_back(engine.H); });
    return fields;
}

// A sweep bounded by a field stops before the first avalanche beyond it, and
// the rest of the sweep is the one an unbounded sweep has; so does a sweep
// stopped by the caller, and one left by an exception after an avalanche.
TEST(SweepDriver, BoundedStoppedAndInterruptedSweepsContinueAsOne)
{
    for (const EngineCase& c : ENGINES) {
        SCOPED_TRACE(c.name);
        const auto whole = c.make();
        const std::vector<double> all = Fields(*whole);
        const double bound = all[all.size() / 2];

        const auto engine = c.make();
        std::vector<double> fields;
        auto note = [&] { fields.push_back(engine->H); };
        SweepDriver bounded(*engine);
        bounded.StopBeyond(bound);
        EXPECT_EQ(bounded.Run([] { return false; }, note), SweepDriver::BEYOND);
        EXPECT_TRUE(bounded.PeekedLast());
        double next;
        ASSERT_TRUE(bounded.Peek(&next));
        EXPECT_GT(next, bound);
        EXPECT_LE(fields.back(), bound);
        EXPECT_EQ(bounded.Calls(), static_cast<long long>(fields.size()));

        SweepDriver stopped(*engine);
        EXPECT_EQ(stopped.Run([&] { return stopped.Calls() == 3; }, note), SweepDriver::STOPPED);
        EXPECT_FALSE(stopped.PeekedLast());

        SweepDriver interrupted(*engine);
        EXPECT_THROW(interrupted.Run([] { return false; },
                                     [&] {
                                         note();
                                         throw std::runtime_error("interrupt");
                                     }),
                     std::runtime_error);
        EXPECT_EQ(interrupted.Calls(), 1);

        SweepDriver rest(*engine);
        EXPECT_EQ(rest.Run([] { return false; }, note), SweepDriver::COMPLETE);
        EXPECT_EQ(fields, all);
        const long long calls = rest.Calls();
        EXPECT_EQ(rest.Run([] { return false; }, note), SweepDriver::COMPLETE);
        EXPECT_EQ(rest.Calls(), calls);
        // At the end of the branch nothing is left beyond any bound.
        SweepDriver beyondEnd(*engine);
        beyondEnd.StopBeyond(1e300);
        EXPECT_EQ(beyondEnd.Run([] { return false; }, note), SweepDriver::BEYOND);
        EXPECT_EQ(beyondEnd.Calls(), 0);
        EXPECT_EQ(engine->M, engine->N);
    }
}

TEST(SweepDriver, OnlyAnEngineThatSweepsBothWaysGoesDown)
{
    BitsHysteresisSimulation bits(1.0, 2, 5, 1);
    EXPECT_THROW(SweepDriver(bits, HysteresisSimulation::DOWN), std::invalid_argument);
    SortedListHysteresisSimulation sorted(1.0, 2, 5, 1);
    // Every spin is down already.
    EXPECT_TRUE(SweepDriver(sorted, HysteresisSimulation::DOWN).Complete());
    SweepDriver(sorted).RunToEnd();
    SweepDriver down(sorted, HysteresisSimulation::DOWN);
    EXPECT_FALSE(down.Complete());
    down.RunToEnd();
    EXPECT_EQ(sorted.M, -sorted.N);
}

}  // namespace
