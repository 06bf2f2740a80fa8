// Durations, sizes, pulse shapes and the power spectrum of a run's avalanches.
#include "HysteresisFiles/AvalancheDynamicsAction.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <functional>
#include <string>

#include "HysteresisFiles/CheckSpanningAction.h"
#include "HysteresisFiles/HysteresisSimulation.h"

namespace rfim {

LogBins::LogBins(int perOctave, std::int64_t largest)
{
    assert(perOctave >= 1 && largest >= 1);
    for (int j = 0;; ++j) {
        const auto edge = static_cast<std::int64_t>(std::llround(std::exp2(double(j) / perOctave)));
        if (!lower.empty() && edge == lower.back())
            continue;
        lower.push_back(edge);
        if (edge > largest)
            return;
    }
}

int LogBins::Find(std::int64_t value) const
{
    assert(value >= 1 && value < lower.back());
    return static_cast<int>(std::upper_bound(lower.begin(), lower.end(), value) - lower.begin()) -
           1;
}

// What the run has gathered, per bin.
class AvalancheDynamicsAction::Sums {
public:
    Sums(int durations, int sizes, int shapeDurations, int shapeSizes)
        : durationCount(durations),
          sizeByDuration(durations),
          sizeCount(sizes),
          durationBySize(sizes),
          shapeDurationCount(shapeDurations),
          durationByShape(shapeDurations),
          shapeByDuration(shapeDurations * SHAPE_POINTS),
          shapeSizeCount(shapeSizes),
          shapeBySize(shapeSizes),
          power(SPECTRUM_WINDOW / 2)
    {
    }

    void Clear()
    {
        for (auto* counts : {&durationCount, &sizeCount, &shapeDurationCount, &shapeSizeCount})
            std::fill(counts->begin(), counts->end(), 0);
        for (auto* values :
             {&sizeByDuration, &durationBySize, &durationByShape, &shapeByDuration, &power})
            std::fill(values->begin(), values->end(), 0.0);
        for (auto& shape : shapeBySize)
            shape.clear();
        windows = 0;
    }

    int numSpins = 0;
    std::vector<std::int64_t> durationCount;
    std::vector<double> sizeByDuration;
    std::vector<std::int64_t> sizeCount;
    std::vector<double> durationBySize;
    std::vector<std::int64_t> shapeDurationCount;
    std::vector<double> durationByShape;
    std::vector<double> shapeByDuration;  // SHAPE_POINTS cells per bin
    std::vector<std::int64_t> shapeSizeCount;
    std::vector<std::vector<double>> shapeBySize;
    std::vector<double> power;
    std::int64_t windows = 0;
};

// A series computed from the sums on demand. A point absent from a run is
// skipped when runs are averaged (a mean), or counts as 0 (a count).
class AvalancheDynamicsAction::MeanSeries : public XYData {
public:
    MeanSeries(const std::string& name, bool isCount_, std::function<int()> count_,
               std::function<double(int)> x_, std::function<double(int)> y_)
        : XYData(name.c_str()),
          isCount(isCount_),
          count(std::move(count_)),
          x(std::move(x_)),
          y(std::move(y_))
    {
    }
    int GetNumPoints() const override { return count(); }
    double GetX(int i) const override { return x(i); }
    double GetY(int i) const override { return y(i); }
    bool AbsentEqualsSomething() override { return isCount; }

private:
    bool isCount;
    std::function<int()> count;
    std::function<double(int)> x, y;
};

namespace {

// Bins from the first up to the first without an avalanche.
int Filled(const std::vector<std::int64_t>& counts)
{
    return static_cast<int>(std::find(counts.begin(), counts.end(), 0) - counts.begin());
}

// Bins from the first up to the last with an avalanche.
int Used(const std::vector<std::int64_t>& counts)
{
    for (int k = static_cast<int>(counts.size()) - 1; k >= 0; --k)
        if (counts[k] > 0)
            return k + 1;
    return 0;
}

// Adds the pulse's mean over each of `cells` equal parts of its duration T:
// step i is the interval [i, i + 1), cell j the interval [j T / cells,
// (j + 1) T / cells), and each step adds its flips times the part of the
// cell it covers.
void AddCellMeans(const std::vector<std::int64_t>& pulse, std::int64_t T, int cells, double* out)
{
    // In units of 1 / cells of a step, step k covers [k cells, (k + 1) cells)
    // and cell j covers [j T, (j + 1) T): integers, so the overlaps are exact.
    for (int j = 0; j < cells; ++j) {
        const std::int64_t begin = j * T, end = (j + 1) * T;
        double sum = 0.0;
        for (std::int64_t k = begin / cells; k <= (end - 1) / cells; ++k) {
            const std::int64_t from = std::max(begin, k * cells),
                               to = std::min(end, (k + 1) * cells);
            sum += double(pulse[k]) * double(to - from);
        }
        out[j] += sum / double(T);
    }
}

}  // namespace

AvalancheDynamicsAction::AvalancheDynamicsAction(const CheckSpanningAction* check_, int maxSpins_)
    : XYData("DurationHisto"),
      check(check_),
      maxSpins(maxSpins_),
      durationBins(STATISTICS_BINS_PER_OCTAVE, maxSpins_),
      sizeBins(STATISTICS_BINS_PER_OCTAVE, maxSpins_),
      shapeDurationBins(SHAPE_BINS_PER_OCTAVE, maxSpins_),
      shapeSizeBins(1, maxSpins_),
      sums(std::make_unique<Sums>(durationBins.Count(), sizeBins.Count(), shapeDurationBins.Count(),
                                  shapeSizeBins.Count())),
      window(),
      transform(SPECTRUM_WINDOW),
      twiddle(SPECTRUM_WINDOW / 2),
      reversed(SPECTRUM_WINDOW)
{
    Sums& s = *sums;
    auto add = [this](const std::string& name, std::function<int()> count,
                      std::function<double(int)> x, std::function<double(int)> y,
                      bool isCount = false) {
        owned.push_back(std::make_unique<MeanSeries>(name, isCount, std::move(count), std::move(x),
                                                     std::move(y)));
        series.push_back(owned.back().get());
    };
    series.push_back(this);
    add(
        "SizeHisto", [&s] { return Used(s.sizeCount); },
        [this](int k) { return sizeBins.Centre(k); },
        [this, &s](int k) {
            return double(s.sizeCount[k]) / double(sizeBins.Width(k)) / double(s.numSpins);
        },
        true);
    add(
        "SizeGivenDuration", [&s] { return Filled(s.durationCount); },
        [this](int k) { return durationBins.Centre(k); },
        [&s](int k) { return s.sizeByDuration[k] / double(s.durationCount[k]); });
    add(
        "DurationGivenSize", [&s] { return Filled(s.sizeCount); },
        [this](int k) { return sizeBins.Centre(k); },
        [&s](int k) { return s.durationBySize[k] / double(s.sizeCount[k]); });
    add(
        "ShapeDurations", [&s] { return Filled(s.shapeDurationCount); },
        [this](int k) { return double(shapeDurationBins.Lower(k)); },
        [&s](int k) { return s.durationByShape[k] / double(s.shapeDurationCount[k]); });
    for (int b = 0; b < shapeDurationBins.Count(); ++b)
        add(
            "PulseShapeT" + std::to_string(shapeDurationBins.Lower(b)),
            [&s, b] { return s.shapeDurationCount[b] > 0 ? SHAPE_POINTS : 0; },
            [](int j) { return (j + 0.5) / SHAPE_POINTS; },
            [&s, b](int j) {
                return s.shapeByDuration[size_t(b) * SHAPE_POINTS + j] /
                       double(s.shapeDurationCount[b]);
            });
    for (int b = 0; b < shapeSizeBins.Count(); ++b)
        add(
            "PulseShapeS" + std::to_string(shapeSizeBins.Lower(b)),
            [&s, b] { return static_cast<int>(s.shapeBySize[b].size()); },
            [](int t) { return t + 0.5; },
            [&s, b](int t) { return s.shapeBySize[b][t] / double(s.shapeSizeCount[b]); });
    add(
        "PowerSpectrum", [&s] { return s.windows > 0 ? SPECTRUM_WINDOW / 2 : 0; },
        [](int k) { return double(k + 1) / SPECTRUM_WINDOW; },
        [&s](int k) { return s.power[k] / double(s.windows); });

    // The transform's tables: bit-reversed positions and e^(-2 pi i k / W).
    int bits = 0;
    while ((1 << bits) < SPECTRUM_WINDOW)
        ++bits;
    for (int k = 0; k < SPECTRUM_WINDOW; ++k) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((k >> b) & 1) << (bits - 1 - b);
        reversed[k] = r;
    }
    const double pi = std::acos(-1.0);
    for (int k = 0; k < SPECTRUM_WINDOW / 2; ++k)
        twiddle[k] = std::polar(1.0, -2.0 * pi * k / SPECTRUM_WINDOW);
    window.reserve(SPECTRUM_WINDOW);
}

AvalancheDynamicsAction::~AvalancheDynamicsAction() = default;

void AvalancheDynamicsAction::SetUpAction()
{
    assert(simulation->N <= maxSpins);
    sums->Clear();
    sums->numSpins = simulation->N;
    pulse.clear();
    window.clear();
    newAvalanche = true;
}

void AvalancheDynamicsAction::flip(const int*)
{
    if (newAvalanche) {
        newAvalanche = false;
        pulse.clear();
    }
    Count(simulation->shells);
}

void AvalancheDynamicsAction::Count(int step)
{
    if (size_t(step) >= pulse.size())
        pulse.resize(size_t(step) + 1, 0);
    ++pulse[step];
}

void AvalancheDynamicsAction::endAvalanche(double)
{
    newAvalanche = true;
    // The duration is the number of steps up to the last one that flipped a
    // spin: an engine may count one more step, made only of sites queued twice
    // and already flipped, which is no part of the avalanche's motion.
    const auto T = static_cast<std::int64_t>(pulse.size());
    std::int64_t S = 0;
    for (std::int64_t v : pulse) {
        S += v;
        AddToSpectrum(double(v));
    }
    if (S == 0 || check->IsSpanning())
        return;
    Sums& s = *sums;
    const int kT = durationBins.Find(T);
    ++s.durationCount[kT];
    s.sizeByDuration[kT] += double(S);
    const int kS = sizeBins.Find(S);
    ++s.sizeCount[kS];
    s.durationBySize[kS] += double(T);
    const int shape = shapeDurationBins.Find(T);
    ++s.shapeDurationCount[shape];
    s.durationByShape[shape] += double(T);
    AddCellMeans(pulse, T, SHAPE_POINTS, &s.shapeByDuration[size_t(shape) * SHAPE_POINTS]);
    const int bySize = shapeSizeBins.Find(S);
    ++s.shapeSizeCount[bySize];
    std::vector<double>& mean = s.shapeBySize[bySize];
    if (mean.size() < pulse.size())
        mean.resize(pulse.size(), 0.0);
    for (size_t t = 0; t < pulse.size(); ++t)
        mean[t] += double(pulse[t]);
}

void AvalancheDynamicsAction::AddToSpectrum(double value)
{
    window.push_back(value);
    if (window.size() < size_t(SPECTRUM_WINDOW))
        return;
    // Iterative radix-2 transform of the window.
    for (int k = 0; k < SPECTRUM_WINDOW; ++k)
        transform[reversed[k]] = window[k];
    for (int half = 1; half < SPECTRUM_WINDOW; half *= 2) {
        const int stride = SPECTRUM_WINDOW / (2 * half);
        for (int start = 0; start < SPECTRUM_WINDOW; start += 2 * half)
            for (int k = 0; k < half; ++k) {
                const std::complex<double> a = transform[start + k];
                const std::complex<double> b =
                    transform[start + k + half] * twiddle[size_t(k) * stride];
                transform[start + k] = a + b;
                transform[start + k + half] = a - b;
            }
    }
    for (int k = 1; k <= SPECTRUM_WINDOW / 2; ++k)
        sums->power[k - 1] += std::norm(transform[k]) / SPECTRUM_WINDOW;
    ++sums->windows;
    window.clear();
}

int AvalancheDynamicsAction::GetNumPoints() const { return Used(sums->durationCount); }

double AvalancheDynamicsAction::GetX(int i) const { return durationBins.Centre(i); }

double AvalancheDynamicsAction::GetY(int i) const
{
    return double(sums->durationCount[i]) / double(durationBins.Width(i)) / double(sums->numSpins);
}

}  // namespace rfim
