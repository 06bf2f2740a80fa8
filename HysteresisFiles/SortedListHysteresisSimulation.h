// SortedListHysteresisSimulation: the fast engine. All sites are kept in one list
// ordered by random field; for every up-neighbour count k a position in that list
// marks the next candidate of class k, whose threshold is Z - 2k - field.
#pragma once

#include <vector>

#include "HysteresisFiles/Prefetch.h"
#include "HysteresisFiles/StoredFieldHysteresisSimulation.h"

namespace rfim {

class SortedListHysteresisSimulation : public StoredFieldHysteresisSimulation {
public:
    SortedListHysteresisSimulation(double R, int D, int L, int seed);


    // The next trigger in direction dir, or -1 when every class is exhausted;
    // sets H to the trigger's threshold.
    int FindNext(DIR dir) override;
    void SortFields();
    // All sites by decreasing random field.
    const SiteVector<int>& SortedSites() const { return sortedSites; }

    // Orders site a before site b exactly when field(a) > field(b).
    struct OrderByFields {
        SiteFields fields;
        bool operator()(int a, int b) const { return fields[a] > fields[b]; }
    };

private:
    SiteVector<int> sortedSites;  // all sites by decreasing random field
    int lowestClass;
    int highestClass;
    // Per class k = 0..Z: sweeping up the first position not yet passed,
    // sweeping down the last position not yet passed.
    std::vector<int> nextInClass;
    // Threshold Z - 2k - field of the site at nextInClass[k], kept in step with
    // the positions so that a search reads the lattice only for the class it
    // consumes.
    std::vector<double> classThreshold;
    void RefreshThreshold(int k);
    static constexpr int PREFETCH_DISTANCE = 16;
    // Direction of this engine's previous search; a change is a turnaround.
    DIR lastDirection = UP;

protected:
    // Steps the trigger's class back, so that the next search finds it again
    // (the candidates passed over before it stay consumed, as FindNext left
    // them).
    void GiveBack(int trigger, DIR dir) override;
};

// Called for every candidate a search consumes: inlined into the search.
inline void SortedListHysteresisSimulation::RefreshThreshold(int k)
{
    const int p = nextInClass[k];
    if (p >= 0 && p < N)
        classThreshold[k] = (Z - 2 * k) - fields[sortedSites[p]];
    // The sites a class will offer next are known: fetch their state early,
    // since they lie anywhere in the lattice.
    const int ahead = p + PREFETCH_DISTANCE * lastDirection;
    if (ahead >= 0 && ahead < N) {
        const int site = sortedSites[ahead];
        fields.PrefetchRecord(site);
    }
}

}  // namespace rfim
