// The console's settings, switches and command handlers.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace rfim {
class HysteresisSimulation;
class XYAverage;
}  // namespace rfim

class Console {
public:
    explicit Console(std::istream& commands) : in(commands) {}

    // Simulation settings.
    int D = 2;
    int L = 100;
    double R = 1.0;
    int seed = 1;
    int algorithm = 0;  // 0 bits, 1 sorted list, 2 brute force

    // Display switches (each one's commands and messages: SWITCHES in functions.cpp).
    bool latticeDisplayOn = true;
    bool hysteresisLoopDisplayOn = true;
    bool timeSeriesDisplayOn = false;
    bool sizeDistributionDisplayOn = false;
    bool correlationFunctionDisplayOn = false;
    bool averageCorrelationFunctionDisplayOn = true;
    bool averageSizeDistributionDisplayOn = true;
    // Output switches.
    bool hysteresisLoopOutputOn = true;
    bool timeSeriesOutputOn = true;
    bool sizeDistributionOutputOn = true;
    bool correlationFunctionOutputOn = true;
    bool averageSizeDistributionOutputOn = true;
    bool averageCorrelationFunctionOutputOn = true;

    // Command handlers; each reads its own operands from the command stream.
    void help();
    [[noreturn]] void quit();
    void setD();
    void setL();
    void setR();
    void setSeed();
    void setAlgorithm();
    void setup();
    void run();
    // The switch commands: "d_loop" and the like turn one switch on or off,
    // "display", "output", "d_average" and "o_average" a group of them.
    static std::vector<std::string> SwitchCommands();
    // Reads the +/- operand of a switch command and sets its switches.
    void toggle(const std::string& command);

private:
    template <class T>
    void Set(const char* what, T& value);
    bool ReadToggle();
    const char* EngineName() const;

    // The run command, step by step.
    struct SweepActions;
    struct SweepFiles;
    void RunSweeps(int n);
    bool SeedsAvailable(int n) const;
    std::unique_ptr<rfim::HysteresisSimulation> MakeSweepEngine() const;
    void WireActions(rfim::HysteresisSimulation& engine, SweepActions& actions) const;
    void AnnounceSweep() const;
    void OpenSweepFiles(SweepFiles& files) const;
    void Sweep(rfim::HysteresisSimulation& engine, const SweepActions& actions, SweepFiles& files) const;
    void WriteSweepFiles(const SweepActions& actions, SweepFiles& files) const;
    void StartSweepGraphs(const SweepActions& actions) const;
    void AddToAverages(const SweepActions& actions, rfim::XYAverage& correlation, rfim::XYAverage& size) const;
    void FinishAverages(int n, const rfim::XYAverage& correlation, const rfim::XYAverage& size) const;

    std::istream& in;
};
