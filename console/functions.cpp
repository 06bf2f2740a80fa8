// Command handlers of the console: settings, switches, help, setup and run.
#include "console/functions.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "HysteresisFiles/BitsHysteresisSimulation.h"
#include "HysteresisFiles/BruteForceHysteresisSimulation.h"
#include "HysteresisFiles/CheckSpanningAction.h"
#include "HysteresisFiles/CorrelationFunctionAction.h"
#include "HysteresisFiles/Format.h"
#include "HysteresisFiles/OutputFile.h"
#include "HysteresisFiles/SizeDistributionAction.h"
#include "HysteresisFiles/SortedListHysteresisSimulation.h"
#include "HysteresisFiles/XYAverage.h"
#include "console/ConsoleActions.h"
#include "console/Graphs.h"
#include "console/MakeDirectories.h"

namespace {

const char* const HELP[] = {
    "",
    "------------------------------------------------------------------------",
    " COMMAND SYNTAX",
    "",
    "  \"d    #\"        ---      Set the number of dimensions",
    "  \"l    #\"        ---      Set the width",
    "  \"r    #\"        ---      Set the disorder",
    "  \"seed #\"        ---      Set the random number seed",
    "  \"algorithm #\"   ---      Choose an algorithm: 0=bits 1=Sorted List 2=Brute Force",
    "",
    "  \"display   +/-\" ---      Toggle all graph displays on or off",
    "  \"output    +/-\" ---      Toggle the output of all files",
    "  \"d_latice\", \"d_loop\", \"d_correl\", \"d_size\", \"d_time\", \"d_average\" +/-",
    "     Toggle display of lattice, hysteresis loop, correlation function,",
    "     avalanche size distribution, time series, and multi-run averages",
    "  \"o_loop\", \"o_correl\", \"o_size\", \"o_time\", \"o_average\" +/-",
    "     Toggle output of hysteresis loop, correlation function",
    "     avalanche size distribution, and time series, and multi-run averages",
    "",
    "  \"run #\"         ---      Run # simulations with different random seeds",
    "  \"setup\"         ---      Display the current configuration",
    "  \"quit\", \"q\"     ---      Quit the program",
    "  \"help\", \"?\"     ---      Display this help",
    "------------------------------------------------------------------------",
};

// Reads a number into value; a failed read leaves it unchanged (and the
// stream failed, which ends the command loop after this command).
template <class T>
void ReadInto(std::istream& in, T& value)
{
    T read;
    if (in >> read)
        value = read;
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

const char* Console::EngineName() const
{
    static const char* const names[] = {"bits", "sorted list", "brute force"};
    return names[algorithm];
}

void Console::help()
{
    for (const char* line : HELP)
        std::cout << line << '\n';
}

void Console::quit()
{
    std::cout << "Exiting" << std::endl;
    std::exit(FinishOutput());
}

// Reads a new value and reports "<what> changed from <old> to <new>.".
template <class T>
void Console::Set(const char* what, T& value)
{
    const T old = value;
    ReadInto(in, value);
    std::cout << what << " changed from " << old << " to " << value << "." << '\n';
}

void Console::setD() { Set("D", D); }
void Console::setL() { Set("L", L); }
void Console::setR() { Set("R", R); }
void Console::setSeed() { Set("Seed", seed); }

void Console::setAlgorithm()
{
    int chosen = -1;
    ReadInto(in, chosen);
    if (chosen >= 0 && chosen <= 2)
        algorithm = chosen;
    std::cout << "Algorithm set to " << EngineName() << '\n';
}

void Console::setup()
{
    std::cout << '\n'
              << "R = " << R << '\n'
              << "D = " << D << '\n'
              << "L = " << L << '\n'
              << "seed = " << seed << '\n'
              << "algorithm = " << EngineName() << '\n'
              << '\n'
              << std::string(28, ' ') << "display     output" << '\n';
    struct Row {
        const char* label;
        bool display;
        const bool* output;
    };
    const Row rows[] = {
        {"Lattice", latticeDisplayOn, nullptr},
        {"Size Distribution", sizeDistributionDisplayOn, &sizeDistributionOutputOn},
        {"Average Size Distribution", averageSizeDistributionDisplayOn,
         &averageSizeDistributionOutputOn},
        {"Correlation Function", correlationFunctionDisplayOn, &correlationFunctionOutputOn},
        {"Average Correlation Function", averageCorrelationFunctionDisplayOn,
         &averageCorrelationFunctionOutputOn},
        {"Hysteresis Loop", hysteresisLoopDisplayOn, &hysteresisLoopOutputOn},
        {"Time Series", timeSeriesDisplayOn, &timeSeriesOutputOn},
    };
    for (const Row& row : rows) {
        std::cout << std::left << std::setw(31) << row.label << std::right;
        if (row.output == nullptr) {
            std::cout << (row.display ? "X" : "");
        } else {
            std::cout << (row.display ? "X" : " ") << std::string(11, ' ')
                      << (*row.output ? "X" : "");
        }
        std::cout << '\n';
    }
}

bool Console::ReadToggle()
{
    char c = 0;
    in >> c;
    return c == '+';
}

void Console::Toggle(bool& value, const char* phrase)
{
    value = ReadToggle();
    std::cout << phrase << (value ? " On" : " Off") << '\n';
}

void Console::toggleLatticeDisplay() { Toggle(latticeDisplayOn, "Lattice Display"); }
void Console::toggleHysteresisLoopDisplay() { Toggle(hysteresisLoopDisplayOn, "Hysteresis Loop Display"); }
void Console::toggleTimeSeriesDisplay() { Toggle(timeSeriesDisplayOn, "Time Series Display"); }
void Console::toggleCorrelationFunctionDisplay()
{
    Toggle(correlationFunctionDisplayOn, "Correlation Function Display");
}
void Console::toggleSizeDistributionDisplay()
{
    Toggle(sizeDistributionDisplayOn, "Size Distribution Display");
}
void Console::toggleHysteresisLoopOutput() { Toggle(hysteresisLoopOutputOn, "Hysteresis Loop Output"); }
void Console::toggleTimeSeriesOutput() { Toggle(timeSeriesOutputOn, "Time Series Output"); }
void Console::toggleCorrelationFunctionOutput()
{
    Toggle(correlationFunctionOutputOn, "Correlation Function Output");
}
void Console::toggleSizeDistributionOutput()
{
    Toggle(sizeDistributionOutputOn, "Size Distribution Output");
}

void Console::toggleDisplay()
{
    const bool on = ReadToggle();
    latticeDisplayOn = hysteresisLoopDisplayOn = timeSeriesDisplayOn =
        correlationFunctionDisplayOn = sizeDistributionDisplayOn =
            averageCorrelationFunctionDisplayOn = averageSizeDistributionDisplayOn = on;
    for (const char* phrase :
         {"Lattice Display ", "Hysteresis Loop Display ", "Time Series Display ",
          "Correlation Function Display ", "Size Distribution Display ",
          "Average Correlation Function Display ", "Average Size Distribution Function Display "})
        std::cout << phrase << OnOff(on) << '\n';
}

void Console::toggleOutput()
{
    const bool on = ReadToggle();
    hysteresisLoopOutputOn = timeSeriesOutputOn = correlationFunctionOutputOn =
        sizeDistributionOutputOn = averageCorrelationFunctionOutputOn =
            averageSizeDistributionOutputOn = on;
    for (const char* phrase :
         {"Hysteresis Loop Output ", "Time Series Output ", "Correlation Function Output ",
          "Size Distribution Output ", "Average Correlation Function Output ",
          "Average Size Distribution Function Output "})
        std::cout << phrase << OnOff(on) << '\n';
}

void Console::toggleAverageDisplay()
{
    const bool on = ReadToggle();
    averageCorrelationFunctionDisplayOn = averageSizeDistributionDisplayOn = on;
    std::cout << "Average Correlation Function Display " << OnOff(on) << '\n'
              << "Average Size Distribution Function Display " << OnOff(on) << '\n';
}

void Console::toggleAverageOutput()
{
    const bool on = ReadToggle();
    averageCorrelationFunctionOutputOn = averageSizeDistributionOutputOn = on;
    std::cout << "Average Correlation Function Output " << OnOff(on) << '\n'
              << "Average Size Distribution Function Output " << OnOff(on) << '\n';
}

void Console::run()
{
    int n;
    if (!(in >> n))
        n = 1;
    RunSweeps(n);
}

void Console::RunSweeps(int n)
{
    XYAverage averageCorrelation(true, 0.0);
    XYAverage averageSize(true, 0.0);
    const bool wantSize = sizeDistributionDisplayOn || sizeDistributionOutputOn ||
                          averageSizeDistributionOutputOn || averageSizeDistributionDisplayOn;
    const bool wantCorrelation = correlationFunctionDisplayOn || correlationFunctionOutputOn ||
                                 averageCorrelationFunctionOutputOn ||
                                 averageCorrelationFunctionDisplayOn;

    for (int k = 0; k < n; ++k) {
        std::unique_ptr<HysteresisSimulation> engine;
        try {
            if (algorithm == 0)
                engine = std::make_unique<BitsHysteresisSimulation>(R, D, L, seed);
            else if (algorithm == 1)
                engine = std::make_unique<SortedListHysteresisSimulation>(R, D, L, seed);
            else if (algorithm == 2)
                engine = std::make_unique<BruteForceHysteresisSimulation>(R, D, L, seed);
        } catch (const std::bad_alloc&) {
            std::cout.flush();
            std::cerr << "rfshell: not enough memory for a " << EngineName()
                      << " engine with L = " << L << " in D = " << D << "; run skipped\n";
            return;
        } catch (const std::exception& e) {
            std::cout.flush();
            std::cerr << "rfshell: " << e.what() << "; run skipped\n";
            return;
        }
        if (!engine)
            return;
        const std::string details = Format("D=%d L=%d R=%.3lf seed=%d", D, L, R, seed);

        std::unique_ptr<CheckSpanningAction> check;
        std::unique_ptr<SizeDistributionAction> sizes;
        std::unique_ptr<CorrelationFunctionAction> correl;
        std::unique_ptr<MofHAction> mofh;
        std::unique_ptr<TimeSeriesAction> timeSeries;
        std::unique_ptr<LatticeDisplayAction> lattice;
        if (wantSize || wantCorrelation) {
            check = std::make_unique<CheckSpanningAction>();
            engine->AddAction(*check);
        }
        if (wantSize) {
            sizes = std::make_unique<SizeDistributionAction>(check.get(), 1.1);
            engine->AddAction(*sizes);
        }
        if (wantCorrelation) {
            correl = std::make_unique<CorrelationFunctionAction>(check.get(), 0, 200000);
            engine->AddAction(*correl);
        }
        if (hysteresisLoopDisplayOn || hysteresisLoopOutputOn) {
            mofh = std::make_unique<MofHAction>();
            engine->AddAction(*mofh);
        }
        if (timeSeriesDisplayOn || timeSeriesOutputOn) {
            timeSeries = std::make_unique<TimeSeriesAction>();
            engine->AddAction(*timeSeries);
        }
        if (latticeDisplayOn) {
            lattice = std::make_unique<LatticeDisplayAction>();
            engine->AddAction(*lattice);
        }

        std::cout << "Starting:" << '\n'
                  << "  R=" << R << '\n'
                  << "  D=" << D << '\n'
                  << "  L=" << L << '\n'
                  << "  seed=" << seed << '\n'
                  << '\n';
        std::cout.flush();
        MakeDirectories();

        const std::string runName = Format("_D%d_L%d_R%.3lf_seed%d", D, L, R, seed);
        std::unique_ptr<OutputFile> loopFile, sizeFile, correlFile;
        if (hysteresisLoopOutputOn) {
            // The loop file grows while the sweep runs.
            loopFile = std::make_unique<OutputFile>("data/MofH" + runName, OutputFile::IN_PLACE);
            std::cout << "Outputting MofH to " << loopFile->Path() << '\n';
        }
        if (sizeDistributionOutputOn) {
            sizeFile = std::make_unique<OutputFile>("data/Aval_histo" + runName);
            std::cout << "Outputting Avalanche Histogram to " << sizeFile->Path() << '\n';
        }
        if (correlationFunctionOutputOn) {
            correlFile = std::make_unique<OutputFile>("data/Correl" + runName);
            std::cout << "Outputting Correlation Function to " << correlFile->Path() << '\n';
        }
        std::cout << '\n';
        std::cout.flush();

        int written = 0;
        while (engine->M < engine->N) {
            const int before = engine->M;
            engine->FlipNext();
            if (loopFile) {
                for (; written < mofh->GetNumPoints(); ++written)
                    loopFile->Text(Format("%g %g\n", mofh->GetX(written), mofh->GetY(written)));
            }
            if (engine->M == before) {
                // Only the brute-force engine can stop short: it never picks a
                // trigger whose local field lies beyond 10000.
                std::cout.flush();
                std::cerr << "rfshell: no spin left that the " << EngineName()
                          << " engine can flip; sweep stopped with M = " << engine->M
                          << " of N = " << engine->N << '\n';
                break;
            }
        }

        std::cout << "Done." << '\n';
        if (check)
            std::cout << check->NumSpanning() << " spanning avalanches." << '\n';
        std::cout.flush();
        if (sizeFile) {
            std::ostringstream text;
            text << *sizes;
            sizeFile->Text(text.str());
        }
        if (correlFile) {
            for (int i = 0; i < correl->GetNumPoints(); ++i)
                correlFile->Row(correl->GetX(i), correl->GetY(i));
        }

        if (sizeDistributionDisplayOn)
            displayXYGraph(*sizes, "Avalanche Size Distribution", details, "Size", "Frequency",
                           true, 1, 0);
        if (correlationFunctionDisplayOn)
            displayXYGraph(*correl, "Correlation Function", details, "Distance", "Frequency",
                           true, 1, 0);
        if (hysteresisLoopDisplayOn)
            displayXYGraph(*mofh, "M vs H", details, "H", "M", false, 1, 0);
        if (timeSeriesDisplayOn) {
            double ymax = 0;
            for (int i = 0; i < timeSeries->GetNumPoints(); ++i)
                ymax = std::max(ymax, timeSeries->GetY(i));
            int first = -1, last = -1;
            for (int i = 0; i < timeSeries->GetNumPoints(); ++i) {
                if (!(timeSeries->GetY(i) < ymax / 10)) {
                    if (first < 0)
                        first = i;
                    last = i;
                }
            }
            displayXYGraph(*timeSeries, "Time Series", details, "time", "size", false, first,
                           last);
        }
        if (lattice)
            lattice->Detach();

        if (averageCorrelationFunctionOutputOn || averageCorrelationFunctionDisplayOn)
            averageCorrelation.AddDataSet(*correl);
        if (averageSizeDistributionOutputOn || averageSizeDistributionDisplayOn)
            averageSize.AddDataSet(*sizes);
        ++seed;
    }

    const int s = seed;
    const std::string subtitle =
        Format("D=%d L=%d R=%0.3lf Average over %d seeds from %d to %d", D, L, R, n, s - n, s - 1);
    if (averageCorrelationFunctionDisplayOn)
        displayXYSDGraph(averageCorrelation, "Average Correlation Function", subtitle, "Distance",
                         "Frequency", true, 1, 0);
    if (averageSizeDistributionDisplayOn)
        displayXYSDGraph(averageSize, "Average Avalanche Size Distribution", subtitle, "Size",
                         "Frequency", true, 1, 0);
    const std::string averageName = Format("_D%d_L%d_R%.3lf_seed%d_seed%d", D, L, R, s - n, s - 1);
    auto writeAverage = [](const XYAverage& average, const std::string& name) {
        OutputFile file(name);
        for (int i = 0; i < average.GetNumPoints(); ++i)
            file.Row(average.GetX(i), average.GetY(i), average.GetSD(i));
    };
    if (averageCorrelationFunctionOutputOn)
        writeAverage(averageCorrelation, "data/average/Average_Correl" + averageName);
    if (averageSizeDistributionOutputOn)
        writeAverage(averageSize, "data/average/Average_Aval_histo" + averageName);
}
