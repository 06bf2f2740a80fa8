// AvalancheDynamicsAction: how avalanches unfold in time. Every avalanche is
// followed time step by time step (the engines' shells): its pulse V(t) is the
// number of spins flipped in step t, its duration T the number of steps up
// to the last one that flipped a spin, its size S the sum of the pulse. Over the non-spanning avalanches of a run the
// action measures
//   "DurationHisto"        the distribution of durations D(T) in logarithmic
//                          bins, avalanches per unit duration and per spin;
//   "SizeHisto"            the distribution of sizes D(S) in the same bins;
//   "SizeGivenDuration"    <S>(T), the mean size in each duration bin;
//   "DurationGivenSize"    <T>(S), the mean duration in each size bin;
//   "ShapeDurations"       the mean duration of each pulse-shape bin (x: the
//                          bin's shortest duration);
//   "PulseShapeT<T0>"      V(t | T): the mean pulse of the avalanches with
//                          durations from T0 to the next bin's shortest, each
//                          pulse averaged over SHAPE_POINTS equal cells of t/T
//                          (x: the cell centres);
//   "PulseShapeS<S0>"      V(t | S): the mean pulse of the avalanches with sizes
//                          from S0 to 2 S0 - 1 at t = 0.5, 1.5, ... time steps,
//                          0 after an avalanche's end, as far as its longest;
// and over the whole run, every avalanche's pulse placed one after the other
// (the field raised infinitely slowly):
//   "PowerSpectrum"        the mean of |X(f)|^2 / W over consecutive windows of
//                          W = SPECTRUM_WINDOW steps, at f = k / W, k = 1..W/2.
// The conditional means end at their first empty bin and skip absent points
// when averaged over runs: a run with no avalanche in a bin says nothing about
// that bin's mean.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "HysteresisFiles/SpinFlipAction.h"
#include "HysteresisFiles/XYData.h"

namespace rfim {

class CheckSpanningAction;

// Integer values in logarithmic bins: bin k holds lower[k] .. lower[k+1] - 1,
// the lower edges being the distinct values of round(2^(j / perOctave)),
// j = 0, 1, ..., up to the largest value to be binned.
class LogBins {
public:
    LogBins(int perOctave, std::int64_t largest);
    int Count() const { return static_cast<int>(lower.size()); }
    // The bin of a value from 1 to the largest.
    int Find(std::int64_t value) const;
    std::int64_t Lower(int k) const { return lower[k]; }
    std::int64_t Width(int k) const { return lower[k + 1] - lower[k]; }
    // The midpoint of the bin's integer range.
    double Centre(int k) const { return (lower[k] + lower[k + 1] - 1) * 0.5; }

private:
    std::vector<std::int64_t> lower;  // Count() + 1 edges, the last one past the largest
};

class AvalancheDynamicsAction : public SpinFlipAction, public XYData {
public:
    static constexpr int SHAPE_POINTS = 20;
    static constexpr int SPECTRUM_WINDOW = 1024;
    // Bins per octave of the duration and size statistics and of the
    // pulse-shape durations; the pulse-shape sizes are binned in octaves.
    static constexpr int STATISTICS_BINS_PER_OCTAVE = 4;
    static constexpr int SHAPE_BINS_PER_OCTAVE = 2;

    // For lattices of at most maxSpins spins (the series, one per shape bin,
    // are made here).
    AvalancheDynamicsAction(const CheckSpanningAction* check, int maxSpins);
    AvalancheDynamicsAction(const AvalancheDynamicsAction&) = delete;
    AvalancheDynamicsAction& operator=(const AvalancheDynamicsAction&) = delete;
    virtual ~AvalancheDynamicsAction();

    void flip(const int* coords) override;
    void endAvalanche(double H) override;
    void SetUpAction() override;

    // "DurationHisto": up to the longest duration's bin.
    int GetNumPoints() const override;
    double GetX(int i) const override;
    double GetY(int i) const override;

    // Every series in the order described above: this one first.
    const std::vector<XYData*>& Series() const { return series; }

private:
    class Sums;
    class MeanSeries;

    // The pulse's time step k (0 = the first) gained one flip.
    void Count(int step);
    void AddToSpectrum(double value);

    const CheckSpanningAction* check;
    const int maxSpins;
    LogBins durationBins, sizeBins, shapeDurationBins, shapeSizeBins;
    std::unique_ptr<Sums> sums;
    std::vector<std::unique_ptr<MeanSeries>> owned;
    std::vector<XYData*> series;

    std::vector<std::int64_t> pulse;  // flips per step of the avalanche in progress
    bool newAvalanche = true;
    std::vector<double> window;  // the run's signal since the last full window
    std::vector<std::complex<double>> transform, twiddle;
    std::vector<int> reversed;  // bit reversal of the window positions
};

}  // namespace rfim
