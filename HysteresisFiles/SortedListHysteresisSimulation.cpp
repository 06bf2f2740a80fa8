// Sorted-list engine: next-trigger search over the up-neighbour classes.
#include "HysteresisFiles/SortedListHysteresisSimulation.h"

#include <algorithm>
#include <cassert>
#include <limits>

SortedListHysteresisSimulation::SortedListHysteresisSimulation(double R_, int D_, int L_,
                                                               int seed)
    : StoredFieldHysteresisSimulation(R_, D_, L_, seed),
      sortedSites(N),
      lowestClass(0),
      highestClass(Z),
      nextInClass(Z + 1)
{
    for (int i = 0; i < N; ++i)
        sortedSites[i] = i;
    SortFields();
    H = Z - fields[sortedSites[0]];
    // Thresholds Z - 2k - field grow along the list (fields decrease), so the
    // leading run below H is found by bisection, exactly as a scan would.
    for (int k = 0; k <= Z; ++k) {
        const double shift = Z - 2 * k;
        const auto end = std::partition_point(
            sortedSites.begin(), sortedSites.end(),
            [&](int s) { return shift - fields[s] < H; });
        nextInClass[k] = static_cast<int>(end - sortedSites.begin());
        if (nextInClass[k] == N)
            --highestClass;
    }
}

void SortedListHysteresisSimulation::SortFields()
{
    std::sort(sortedSites.begin(), sortedSites.end(), OrderByFields{fields.data()});
}

int SortedListHysteresisSimulation::FindNext(DIR dir)
{
    if (dir != lastDirection) {
        // Shifting every position one step turns the first site not yet passed
        // into the last site passed, and back.
        lowestClass = 0;
        highestClass = Z;
        for (int k = 0; k <= Z; ++k) {
            nextInClass[k] += dir;
            if (nextInClass[k] == N)
                --highestClass;
            if (nextInClass[k] < 0)
                ++lowestClass;
        }
        lastDirection = dir;
    }
    for (;;) {
        if (lowestClass > Z || highestClass < 0)
            return -1;
        // Larger than any threshold, in the direction of the sweep.
        double best = std::numeric_limits<double>::infinity() * dir;
        int candidate = -1;
        int cls = -1;
        for (int k = lowestClass; k <= highestClass; ++k) {
            assert(nextInClass[k] >= 0 && nextInClass[k] < N);
            const int s = sortedSites[nextInClass[k]];
            const double t = (Z - 2 * k) - fields[s];
            if (t * dir < best * dir) {
                best = t;
                candidate = s;
                cls = k;
            }
        }
        nextInClass[cls] += dir;
        // The class that runs out is the highest one searched sweeping up and
        // the lowest one sweeping down.
        if (nextInClass[cls] >= N)
            --highestClass;
        else if (nextInClass[cls] < 0)
            ++lowestClass;
        // Already flipped inside an avalanche, or not in class cls any more:
        // it will be met again at its position in its actual class.
        if (spins[candidate] == dir || nUp[candidate] != cls)
            continue;
        H = best;
        return candidate;
    }
}

void SortedListHysteresisSimulation::FlipNext(DIR dir)
{
    const int s0 = FindNext(dir);
    if (s0 < 0)
        return;
    Avalanche(s0, dir);
}
