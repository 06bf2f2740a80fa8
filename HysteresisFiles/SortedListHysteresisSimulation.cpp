// Sorted-list engine: next-trigger search over the up-neighbour classes.
#include "HysteresisFiles/SortedListHysteresisSimulation.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace rfim {

namespace {

// The bits an up-neighbour count 0..Z needs.
int BitsFor(int Z)
{
    int bits = 1;
    while ((Z >> bits) != 0)
        ++bits;
    return bits;
}

// A key whose unsigned order is the order of the doubles, largest first.
std::uint64_t DescendingKey(double field)
{
    std::uint64_t bits;
    std::memcpy(&bits, &field, sizeof bits);
    const std::uint64_t ascending = bits >> 63 ? ~bits : bits | (std::uint64_t(1) << 63);
    return ~ascending;
}

using FieldSite = std::pair<double, int>;

// The sort distributes the fields of lattices of more than 2^SORT_KEY_BITS
// sites into buckets by the top SORT_KEY_BITS bits of their keys.
constexpr int SORT_KEY_BITS = 16;

// Lattices of up to this many sites are put into their buckets from a copy of
// their fields (8 MB at most), larger ones in place.
constexpr int COPIED_SITES = 1 << 20;

// Buckets below this size are left to std::sort alone.
constexpr std::size_t RADIX_FROM = 64;

// Sorts of this many entries or more move fields and sites in their own
// arrays, fewer move each field's key with its site.
constexpr std::size_t SPLIT_FROM = 8192;

// The field a key was made from.
double FieldOfKey(std::uint64_t key)
{
    const std::uint64_t ascending = ~key;
    const std::uint64_t bits = ascending >> 63 ? ascending & ~(std::uint64_t(1) << 63) : ~ascending;
    double field;
    std::memcpy(&field, &bits, sizeof field);
    return field;
}

// Entries of the radix sort, in one of two layouts, each able to give its
// i-th field and site and to write its entries out in order. Split: the
// fields and sites in arrays of their own, each key worked out again from its
// field when a pass needs it, so that a sort needs one more copy of its
// entries (12 bytes a site) and no more: the sort of a small lattice is most
// of the memory its engine touches first, and each new page costs a fault.
struct SplitEntries {
    double* fields;
    int* sites;
    std::uint64_t Key(std::size_t i) const { return DescendingKey(fields[i]); }
    double Field(std::size_t i) const { return fields[i]; }
    void Move(std::size_t i, const SplitEntries& to, std::size_t at) const
    {
        to.fields[at] = fields[i];
        to.sites[at] = sites[i];
    }
    void CopyTo(double* toFields, int* toSites, std::size_t n) const
    {
        if (toFields != fields) {
            std::copy(fields, fields + n, toFields);
            std::copy(sites, sites + n, toSites);
        }
    }
};

// Keyed: each field's key with its site, 16 bytes an entry; faster while the
// entries fit the caches, as the buckets of a large lattice do.
struct KeySite {
    std::uint64_t key;
    int site;
};
struct KeyedEntries {
    KeySite* entries;
    std::uint64_t Key(std::size_t i) const { return entries[i].key; }
    double Field(std::size_t i) const { return FieldOfKey(entries[i].key); }
    void Move(std::size_t i, const KeyedEntries& to, std::size_t at) const
    {
        to.entries[at] = entries[i];
    }
    void CopyTo(double* toFields, int* toSites, std::size_t n) const
    {
        for (std::size_t i = 0; i < n; ++i) {
            toFields[i] = Field(i);
            toSites[i] = entries[i].site;
        }
    }
};

// Working space of the sort, kept from one bucket to the next.
struct SortSpace {
    std::vector<double> fields;
    std::vector<int> sites;
    std::vector<KeySite> keys, spareKeys;
    std::vector<std::uint32_t> counts;
    std::vector<FieldSite> pairs;
};

// Orders entries[0 .. n-1] by increasing key (decreasing field) with a radix
// sort on the low keyBits bits of their keys (the others are equal among
// them): a few stable passes, in place of comparisons, moving the entries
// between entries and spare (n entries each). True when the order ends in
// spare.
template <class Entries>
bool RadixSort(Entries entries, Entries spare, std::size_t n, int keyBits,
               std::vector<std::uint32_t>& counts)
{
    // Digits of 12 bits where the counts are few beside the keys, of 8 below;
    // the counts of every pass from one reading of the keys.
    const int digitBits = n >= 8192 ? 12 : 8;
    const std::size_t digits = std::size_t(1) << digitBits, mask = digits - 1;
    const int passes = (keyBits + digitBits - 1) / digitBits;
    counts.assign(std::size_t(passes) * (digits + 1), 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = entries.Key(i);
        for (int j = 0; j < passes; ++j)
            ++counts[j * (digits + 1) + ((key >> (j * digitBits)) & mask) + 1];
    }
    bool inSpare = false;
    for (int j = 0; j < passes; ++j) {
        const int shift = j * digitBits;
        std::uint32_t* count = &counts[j * (digits + 1)];
        if (count[((entries.Key(0) >> shift) & mask) + 1] == n)
            continue;  // one digit for all: the pass would change nothing
        for (std::size_t d = 1; d <= digits; ++d)
            count[d] += count[d - 1];
        for (std::size_t i = 0; i < n; ++i)
            entries.Move(i, spare, count[(entries.Key(i) >> shift) & mask]++);
        std::swap(entries, spare);
        inSpare = !inSpare;
    }
    return inSpare;
}

// The radix sort of the entries, written to fields and sites when no two
// fields are equal (distinct fields have one order, the one std::sort gives
// too); false, and nothing written, otherwise.
template <class Entries>
bool SortDistinct(Entries given, Entries spare, std::size_t n, int keyBits,
                  std::vector<std::uint32_t>& counts, double* fields, int* sites)
{
    const Entries sorted = RadixSort(given, spare, n, keyBits, counts) ? spare : given;
    for (std::size_t i = 1; i < n; ++i)
        if (sorted.Field(i - 1) == sorted.Field(i))
            return false;
    sorted.CopyTo(fields, sites, n);
    return true;
}

// Orders the entries fields[0 .. n-1] with their sites[0 .. n-1] by decreasing
// field, as std::sort with the comparator a.first > b.first orders their
// (field, site) pairs taken in site order, whatever order they are given in:
// by the radix sort when it can decide, by std::sort otherwise. When a split
// sort finds equal fields, fields and sites still hold every entry, in the
// order of one of its passes, which the fallback does not depend on.
void SortEntries(double* fields, int* sites, std::size_t n, int keyBits, SortSpace& space)
{
    if (n >= SPLIT_FROM) {
        space.fields.resize(n);
        space.sites.resize(n);
        if (SortDistinct(SplitEntries{fields, sites},
                         SplitEntries{space.fields.data(), space.sites.data()}, n, keyBits,
                         space.counts, fields, sites))
            return;
    } else if (n >= RADIX_FROM) {
        space.keys.resize(n);
        space.spareKeys.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            space.keys[i] = {DescendingKey(fields[i]), sites[i]};
        if (SortDistinct(KeyedEntries{space.keys.data()}, KeyedEntries{space.spareKeys.data()}, n,
                         keyBits, space.counts, fields, sites))
            return;
    }
    std::vector<FieldSite>& pairs = space.pairs;
    pairs.clear();
    for (std::size_t i = 0; i < n; ++i)
        pairs.emplace_back(fields[i], sites[i]);
    // Equal fields end in the order std::sort leaves them in, which depends on
    // the order it is given: always site order.
    std::sort(pairs.begin(), pairs.end(),
              [](const FieldSite& a, const FieldSite& b) { return a.second < b.second; });
    std::sort(pairs.begin(), pairs.end(),
              [](const FieldSite& a, const FieldSite& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < n; ++i) {
        fields[i] = pairs[i].first;
        sites[i] = pairs[i].second;
    }
}

// The class whose threshold comes first in direction dir, of the classes
// lowest .. highest (at least one), and its threshold: sweeping up the
// smallest, sweeping down the largest, on ties the lowest class.
[[gnu::always_inline]] inline double Lead(const double* threshold, int lowest, int highest,
                                          HysteresisSimulation::DIR dir, int& cls)
{
    double best = threshold[lowest];
    cls = lowest;
    // A strict comparison keeps the lowest class on ties; the sign of dir is
    // taken out of the loop.
    if (dir == HysteresisSimulation::UP) {
        for (int k = lowest + 1; k <= highest; ++k)
            if (threshold[k] < best) {
                best = threshold[k];
                cls = k;
            }
    } else {
        for (int k = lowest + 1; k <= highest; ++k)
            if (threshold[k] > best) {
                best = threshold[k];
                cls = k;
            }
    }
    return best;
}

}  // namespace

SortedListHysteresisSimulation::SortedListHysteresisSimulation(double R_, int D_, int L_, int seed)
    : StoredFieldHysteresisSimulation(R_, D_, L_, seed),
      block(std::size_t(N) * (sizeof(double) + sizeof(int) + sizeof(std::uint16_t))),
      sortedFields(reinterpret_cast<double*>(block.data())),
      sortedSites(reinterpret_cast<int*>(block.data() + std::size_t(N) * sizeof(double))),
      words(reinterpret_cast<std::uint16_t*>(block.data() +
                                             std::size_t(N) * (sizeof(double) + sizeof(int)))),
      spinBit(1u << BitsFor(Z)),
      nUpMask(spinBit - 1),
      stateBits(BitsFor(Z) + 1),
      bucketShift(0),
      lowestClass(0),
      highestClass(Z),
      nextInClass(Z + 1),
      classThreshold(Z + 1),
      scanEnd(Z + 1)
{
    // Up to 128 up neighbours (D = 64) take 8 bits: 7 remain for the bucket.
    while (((N - 1) >> bucketShift) >= (1 << (16 - stateBits)))
        ++bucketShift;
    bucketEnds.resize(2 * std::size_t(((N - 1) >> bucketShift) + 1));
    decisions.resize(bucketEnds.size() / 2 * std::size_t(Z + 1));
    for (int site = 0; site < N; ++site)
        sortedFields[site] = R * generator.Gaussian();
    Arrange();
}

void SortedListHysteresisSimulation::SetFields(const std::vector<double>& bySite)
{
    assert(bySite.size() == std::size_t(N));
    M = -N;
    lastDirection = UP;
    std::copy(bySite.begin(), bySite.end(), sortedFields);
    Arrange();
}

void SortedListHysteresisSimulation::Arrange()
{
    SortFields();
    H = Z - sortedFields[0];
    lowestClass = 0;
    highestClass = Z;
    // Thresholds Z - 2k - field grow along the list (fields decrease), so the
    // leading run below H is found by bisection, exactly as a scan would.
    for (int k = 0; k <= Z; ++k) {
        const double shift = Z - 2 * k;
        const double* end = std::partition_point(sortedFields, sortedFields + N,
                                                 [&](double f) { return shift - f < H; });
        nextInClass[k] = static_cast<int>(end - sortedFields);
        if (nextInClass[k] == N)
            --highestClass;
        RefreshThreshold(k);
    }
}

void SortedListHysteresisSimulation::GetFields(double* bySite) const
{
    for (int p = 0; p < N; ++p)
        bySite[sortedSites[p]] = sortedFields[p];
}

// Sorting indices with a comparator that looks each field up costs a cache miss
// per comparison on large lattices. Instead each field moves with its site
// into its bucket of the top bits of its key, and each bucket is then sorted
// in place, by the keys of its fields in a small buffer. Sites with equal
// fields may end up in any order, as with any unstable sort, but always in
// the same order for the same fields: the one of std::sort on the (field,
// site) pairs of each bucket in site order.
void SortedListHysteresisSimulation::SortFields()
{
    SortSpace space;
    for (int site = 0; site < N; ++site)
        sortedSites[site] = site;
    if (N <= (1 << SORT_KEY_BITS)) {
        // A small lattice is one bucket.
        SortEntries(sortedFields, sortedSites, N, 64, space);
    } else {
        constexpr int shift = 64 - SORT_KEY_BITS;
        const auto bucketOf = [](double field) {
            return static_cast<unsigned>(DescendingKey(field) >> shift);
        };
        const unsigned buckets = 1u << SORT_KEY_BITS;
        std::vector<int> start(buckets + 1, 0);
        for (int site = 0; site < N; ++site)
            ++start[bucketOf(sortedFields[site]) + 1];
        for (unsigned b = 1; b <= buckets; ++b)
            start[b] += start[b - 1];
        std::vector<int> next(start.begin(), start.end() - 1);
        if (N <= COPIED_SITES) {
            // Beside a lattice this small a copy of its fields is little
            // memory: each moves from it, with its site, into its bucket.
            const std::vector<double> bySite(sortedFields, sortedFields + N);
            for (int site = 0; site < N; ++site) {
                const int p = next[bucketOf(bySite[site])]++;
                sortedFields[p] = bySite[site];
                sortedSites[p] = site;
            }
        } else {
            // In place: the entry at a bucket's first open position goes to the
            // first open position of its own bucket, and the entry found there
            // goes on to its own, until one belongs where the chain began.
            // Every entry moves once; the buckets before b are full, so the
            // entries met while filling b belong to b or after it.
            for (unsigned b = 0; b < buckets; ++b) {
                for (int& open = next[b]; open < start[b + 1]; ++open) {
                    double field = sortedFields[open];
                    int site = sortedSites[open];
                    for (unsigned c = bucketOf(field); c != b; c = bucketOf(field)) {
                        const int p = next[c]++;
                        // Each move waits for the entry it displaces: the
                        // lines a bucket fills next are asked for early.
                        Prefetch(sortedFields + p + 16);
                        Prefetch(sortedSites + p + 32);
                        std::swap(field, sortedFields[p]);
                        std::swap(site, sortedSites[p]);
                    }
                    sortedFields[open] = field;
                    sortedSites[open] = site;
                }
            }
        }
        for (unsigned b = 0; b < buckets; ++b) {
            const int first = start[b], last = start[b + 1];
            if (last - first >= 2)
                SortEntries(sortedFields + first, sortedSites + first, last - first, shift, space);
        }
    }

    for (int p = 0; p < N; ++p)
        words[sortedSites[p]] = static_cast<std::uint16_t>((p >> bucketShift) << stateBits);
    const std::size_t buckets = bucketEnds.size() / 2;
    for (std::size_t b = 0; b < buckets; ++b) {
        bucketEnds[2 * b] = sortedFields[BucketStart(unsigned(b) + 1) - 1];
        bucketEnds[2 * b + 1] = sortedFields[BucketStart(unsigned(b))];
    }
}

int SortedListHysteresisSimulation::FindNext(DIR dir)
{
    if (dir != lastDirection) {
        // Shifting every position one step turns the first site not yet passed
        // into the last site passed, and back.
        lastDirection = dir;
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
    }
    const Search search = SearchIn(dir);
    int* const next = search.next;
    int lowest = lowestClass, highest = highestClass;
    // The search takes the candidates of all classes in the order of their
    // thresholds and stops at the first one in its class and not yet flipped.
    // Candidates that are not are used up: met again, they are found at their
    // position in their actual class.
    //
    // A short search goes one candidate at a time, the class of the next
    // always chosen anew.
    for (int step = 0; step < MERGED_STEPS; ++step) {
        if (lowest > search.z || highest < 0) {
            lowestClass = lowest;
            highestClass = highest;
            return -1;
        }
        int cls;
        const double t = Lead(search.threshold, lowest, highest, dir, cls);
        assert(next[cls] >= 0 && next[cls] < search.n);
        const int candidate = search.sites[next[cls]];
        const int p = next[cls] += dir;
        search.Refresh(cls);
        // The class that runs out is the highest one searched sweeping up and
        // the lowest one sweeping down.
        if (p >= search.n)
            --highest;
        else if (p < 0)
            ++lowest;
        if ((search.word[candidate] & search.stateMask) == (search.notAlong | unsigned(cls))) {
            lowestClass = lowest;
            highestClass = highest;
            H = t;
            return candidate;
        }
    }
    lowestClass = lowest;
    highestClass = highest;
    return FindInWindows(dir);
}

int SortedListHysteresisSimulation::FindInWindows(DIR dir)
{
    const Search search = SearchIn(dir);
    const int n = search.n, z = search.z;
    int* const next = search.next;
    const int* const sites = search.sites;
    int& lowest = lowestClass;
    int& highest = highestClass;
    // Position p of class k comes before the window's end or the best trigger
    // (t, c): sweeping up by a smaller threshold, sweeping down by a larger
    // one, on equal thresholds by the lower class.
    const auto before = [dir](double tp, int k, double t, int c) {
        return (dir == UP ? tp < t : tp > t) || (tp == t && k < c);
    };
    // A long search would wait on the choice of the next class at every
    // candidate. Nothing changes in the lattice meanwhile, so each class is
    // searched on its own instead, a window of thresholds at a time: each
    // class up to the window's end, or to its first trigger, which then ends
    // the window of the classes after it. The first trigger of all is the
    // one FindNext would meet first; the candidates of other classes the
    // window took beyond it are given back.
    for (long long span = WINDOW_SPAN;; span = std::min(2 * span, static_cast<long long>(n))) {
        if (lowest > z || highest < 0)
            return -1;
        int lead;
        Lead(search.threshold, lowest, highest, dir, lead);
        // The window ends span candidates on in the leading class, or just
        // after its last one.
        const long long far = next[lead] + span * dir;
        int last = static_cast<int>(far), bestClass = lead, bestPosition = -1;
        if (far < 0 || far >= n) {
            last = dir == UP ? n - 1 : 0;
            bestClass = lead + 1;
        }
        double best = search.Threshold(lead, last);
        for (int k = lowest; k <= highest; ++k) {
            const unsigned inClass = search.notAlong | unsigned(k);
            int p = next[k];
            for (; p >= 0 && p < n; p += dir) {
                const double t = search.Threshold(k, p);
                if (!before(t, k, best, bestClass))
                    break;
                search.Ahead(p, k);
                if ((search.word[sites[p]] & search.stateMask) == inClass) {
                    best = t;
                    bestClass = k;
                    bestPosition = p;
                    break;
                }
            }
            scanEnd[k] = p;
        }
        for (int k = lowest; k <= highest; ++k) {
            int p = scanEnd[k];
            if (bestPosition < 0) {
                // No trigger before the window's end: all it took is used up.
            } else if (k == bestClass) {
                p = bestPosition + dir;
            } else {
                // Back to the first candidate after the trigger.
                while (p != next[k] && !before(search.Threshold(k, p - dir), k, best, bestClass))
                    p -= dir;
            }
            search.MoveTo(k, p);
        }
        // The classes that ran out, as in FindNext.
        if (dir == UP)
            while (highest >= 0 && next[highest] >= n)
                --highest;
        else
            while (lowest <= z && next[lowest] < 0)
                ++lowest;
        if (bestPosition >= 0) {
            H = best;
            return sites[bestPosition];
        }
    }
}

void SortedListHysteresisSimulation::MakeDecisions(DIR dir)
{
    const std::size_t buckets = bucketEnds.size() / 2;
    for (std::size_t b = 0; b < buckets; ++b)
        for (int k = 0; k <= Z; ++k) {
            unsigned sure, maybe;
            Decide(k, unsigned(b), dir, sure, maybe);
            decisions[b * std::size_t(Z + 1) + std::size_t(k)] =
                static_cast<std::uint8_t>(sure + 2 * maybe);
        }
    decisionsReady = true;
}

void SortedListHysteresisSimulation::GiveBack(int trigger, DIR dir)
{
    // FindNext consumed the trigger last from its class: step the class back
    // so that the next search finds it again at the same position.
    const int cls = NumUp(trigger);
    if (nextInClass[cls] >= N)
        ++highestClass;
    else if (nextInClass[cls] < 0)
        --lowestClass;
    nextInClass[cls] -= dir;
    RefreshThreshold(cls);
    assert(lowestClass <= cls && cls <= highestClass && sortedSites[nextInClass[cls]] == trigger);
}

}  // namespace rfim
