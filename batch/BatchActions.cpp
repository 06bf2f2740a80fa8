// The batch programs' measurements.
#include "batch/BatchActions.h"

#include <cmath>

#include "HysteresisFiles/Measurements.h"

namespace rfim {

// The members are built in header order, so check exists before the actions that are given its
// address, and sizes before moments.
BatchActions::BatchActions(Kind kind, int D, int L)
    : sizes(&check, SIZE_BIN_FACTOR),
      moments(&sizes, &check, HIGHEST_MOMENT),
      correl(&check, HIGHEST_MOMENT, CORRELATION_DISTANCE_BINS)
{
    if (kind == DYNAMICS) {
        // llround keeps a pow result just under the whole number from being truncated: L = 32 and
        // D = 3 give 32768 sites.
        dynamics = std::make_unique<AvalancheDynamicsAction>(
            &check, static_cast<int>(std::llround(std::pow(double(L), D))));
        actions = {&check, dynamics.get()};
        series = dynamics->Series();
        return;
    }
    if (kind == ONE_RUN)
        mofh = std::make_unique<MofHRealAction>(&check, LOOP_FIELD_INTERVALS);
    actions.push_back(&check);
    if (mofh)
        actions.push_back(mofh.get());
    actions.insert(actions.end(), {&sizes, &moments, &correl});

    if (kind == ONE_RUN) {
        // mofh is created for ONE_RUN alone, so it may be dereferenced only under this test.
        series = {
            mofh.get(), mofh->GetDMdHData(), mofh->GetLowerData(), mofh->GetUpperData(), &sizes,
            &correl};
        // Both ends count: D = 3 adds four series, d = 0 to 3.
        for (int d = 0; d <= D; ++d)
            series.push_back(sizes.GetSizeData(d));
    }
    series.insert(series.end(), {correl.GetMomentsData(), &moments, moments.GetAllSpanningData()});
    for (int d = 0; d <= D; ++d)
        series.push_back(moments.GetMomentData(d));
}

}  // namespace rfim
