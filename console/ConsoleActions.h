// The console's own actions: the magnetization loop as the field at which each
// magnetization level is first reached, the avalanche time series, and the
// live lattice stream to the display program.
#pragma once

#include <cstdio>
#include <vector>

#include "HysteresisFiles/SpinFlipAction.h"
#include "HysteresisFiles/XYData.h"

namespace rfim {

// "MofH": x = H at which M per spin first reached each of 1001 levels -1..1.
class MofHAction : public SpinFlipAction, public XYData {
public:
    MofHAction();
    void flip(const int*) override {}
    void endAvalanche(double H) override;
    void SetUpAction() override { pointsDone = 0; }

    int GetNumPoints() const override { return pointsDone; }
    double GetX(int i) const override { return fieldValues[i]; }
    double GetY(int i) const override { return levels[i]; }

private:
    std::vector<double> fieldValues;
    std::vector<double> levels;
    int pointsDone = 0;
};

// "TimeSeries": the field and the size of every avalanche, in order.
class TimeSeriesAction : public SpinFlipAction, public XYData {
public:
    TimeSeriesAction() : XYData("TimeSeries") {}
    void flip(const int*) override {}
    void endAvalanche(double H) override;
    void SetUpAction() override;

    int GetNumPoints() const override { return static_cast<int>(avalancheFields.size()); }
    double GetX(int i) const override { return avalancheFields[i]; }
    double GetY(int i) const override { return double(avalancheSizes[i]); }

private:
    std::vector<double> avalancheFields;
    std::vector<long long> avalancheSizes;
    long long lastM = 0;
};

// Streams the flipped sites of the first two lattice axes to the lattice
// display program, one colour per avalanche, asking for a redraw after every
// N/200 flips and at the end of the sweep. Lattices wider than 500 are
// coarse-grained to every blockSize-th site.
class LatticeDisplayAction : public SpinFlipAction {
public:
    LatticeDisplayAction() = default;
    ~LatticeDisplayAction();
    LatticeDisplayAction(const LatticeDisplayAction&) = delete;
    LatticeDisplayAction& operator=(const LatticeDisplayAction&) = delete;

    void flip(const int* coords) override;
    void endAvalanche(double H) override;
    void SetUpAction() override;

    // At the end of a run: the display keeps the last picture, so the console
    // keeps its end of the pipe (see MAX_LIVE_DISPLAYS).
    void Detach();

    // Displays the console keeps alive at once, the newest included: before
    // another one starts, the oldest is sent "#quit" and its pipe is closed.
    static constexpr int MAX_LIVE_DISPLAYS = 4;

private:
    void Send(const char* text, bool flush = false);
    // Stops writing to the display and keeps its pipe with the other
    // finished displays.
    void LetGo();

    std::FILE* pipe = nullptr;
    int colour = 25;
    long long flipsSinceDraw = 0;
    long long drawThreshold = 0;
    int blockSize = 1;
};

}  // namespace rfim
