// Sorted-list engine: next-trigger search over the up-neighbour classes.
#include "HysteresisFiles/SortedListHysteresisSimulation.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>

SortedListHysteresisSimulation::SortedListHysteresisSimulation(double R_, int D_, int L_,
                                                               int seed)
    : StoredFieldHysteresisSimulation(R_, D_, L_, seed),
      sortedSites(N),
      lowestClass(0),
      highestClass(Z),
      nextInClass(Z + 1),
      classThreshold(Z + 1)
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
        RefreshThreshold(k);
    }
}


namespace {

// A key whose unsigned order is the order of the doubles, largest first.
std::uint64_t DescendingKey(double field)
{
    std::uint64_t bits;
    std::memcpy(&bits, &field, sizeof bits);
    const std::uint64_t ascending = bits >> 63 ? ~bits : bits | (std::uint64_t(1) << 63);
    return ~ascending;
}

}  // namespace

// Sorting indices with a comparator that looks each field up costs a cache miss
// per comparison on large lattices. Instead the sites are first distributed
// into buckets by the top bits of their field (one pass over the fields in
// order), then each bucket is sorted as (field, site) pairs in a small buffer:
// about one lattice access per site. Sites with equal fields may end up in any
// order, as with any unstable sort.
void SortedListHysteresisSimulation::SortFields()
{
    constexpr int KEY_BITS = 16;
    auto byField = [](const std::pair<double, int>& a, const std::pair<double, int>& b) {
        return a.first > b.first;
    };
    std::vector<std::pair<double, int>> bucket;
    if (N <= (1 << KEY_BITS)) {
        // A small lattice is one bucket.
        for (int site = 0; site < N; ++site)
            bucket.emplace_back(fields[site], site);
        std::sort(bucket.begin(), bucket.end(), byField);
        for (int p = 0; p < N; ++p)
            sortedSites[p] = bucket[p].second;
        return;
    }
    std::vector<int> start((1 << KEY_BITS) + 1, 0);
    for (int site = 0; site < N; ++site)
        ++start[(DescendingKey(fields[site]) >> (64 - KEY_BITS)) + 1];
    for (size_t b = 1; b < start.size(); ++b)
        start[b] += start[b - 1];
    std::vector<int> next(start.begin(), start.end() - 1);
    for (int site = 0; site < N; ++site)
        sortedSites[next[DescendingKey(fields[site]) >> (64 - KEY_BITS)]++] = site;

    for (size_t b = 0; b + 1 < start.size(); ++b) {
        const int first = start[b], last = start[b + 1];
        if (last - first < 2)
            continue;
        bucket.clear();
        for (int p = first; p < last; ++p)
            bucket.emplace_back(fields[sortedSites[p]], sortedSites[p]);
        std::sort(bucket.begin(), bucket.end(), byField);
        for (int p = first; p < last; ++p)
            sortedSites[p] = bucket[p - first].second;
    }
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
            RefreshThreshold(k);
        }
        lastDirection = dir;
    }
    for (;;) {
        if (lowestClass > Z || highestClass < 0)
            return -1;
        // Larger than any threshold, in the direction of the sweep. Sweeping up
        // the smallest threshold wins, sweeping down the largest; on ties the
        // lowest class (t * dir < best * dir, with the sign taken out of the loop).
        double best = std::numeric_limits<double>::infinity() * dir;
        int cls = -1;
        const double* threshold = classThreshold.data();
        if (dir == UP) {
            for (int k = lowestClass; k <= highestClass; ++k)
                if (threshold[k] < best) {
                    best = threshold[k];
                    cls = k;
                }
        } else {
            for (int k = lowestClass; k <= highestClass; ++k)
                if (threshold[k] > best) {
                    best = threshold[k];
                    cls = k;
                }
        }
        assert(cls >= 0 && nextInClass[cls] >= 0 && nextInClass[cls] < N);
        const int candidate = sortedSites[nextInClass[cls]];
        nextInClass[cls] += dir;
        RefreshThreshold(cls);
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
