// The console's settings, switches and command handlers.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace rfim {

class HysteresisSimulation;
class XYAverage;

// The longest word the console reads, a command or an operand: the rest of a
// longer one is skipped unread, so that no input makes the console grow.
constexpr std::size_t MAX_WORD = 1000;

enum class WordRead { WORD, END, TOO_LONG };

// Reads the next whitespace-separated word as the stream reads a string (end
// of input before a word fails the stream). A word longer than MAX_WORD is
// TOO_LONG once MAX_WORD of its characters are read; nothing of it is kept, and
// the rest of it is left to be skipped.
WordRead ReadWord(std::istream& in, std::string& word);

class Console {
public:
    explicit Console(std::istream& commands) : in(commands) {}

    // Whether the commands come from a terminal; a session read from a file or
    // a pipe ends with status 1 once a command was refused for an operand it
    // could not read.
    bool fromTerminal = false;
    // The status the console ends with: 1 after an output failure, or after a
    // refused operand in a session that is not at a terminal; else 0.
    int ExitStatus() const;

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

    // Set by quit: the session ends after it, with ExitStatus().
    bool quitting = false;

    // Command handlers; each reads its own operands from the command stream.
    void help();
    void quit();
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
    // A word too long to be a command: said on standard error, and the rest of
    // its line skipped, as for an operand that cannot be read.
    void RefuseLongWord();

private:
    template <class T>
    void Set(const char* command, const char* what, T& value);
    // Reads the number operand of a command into value, as the stream reads a
    // number from the front of the next word; what follows it in that word is
    // the next word read. When no number can be read, value is unchanged,
    // false is returned, and the caller, after its own message, calls Refuse.
    template <class T>
    bool ReadNumber(T& value);
    // Says on standard error which word of the command could not be read (or
    // that the commands ended), and skips the rest of its line.
    void Refuse(const char* command);
    bool ReadToggle();
    const char* EngineName() const;

    // The run command, step by step.
    struct SweepActions;
    struct SweepFiles;
    void RunSweeps(int n);
    bool SeedsAvailable(int n) const;
    std::unique_ptr<HysteresisSimulation> MakeSweepEngine() const;
    void WireActions(HysteresisSimulation& engine, SweepActions& actions) const;
    void AnnounceSweep() const;
    void OpenSweepFiles(SweepFiles& files) const;
    void Sweep(HysteresisSimulation& engine, const SweepActions& actions, SweepFiles& files) const;
    void WriteSweepFiles(const SweepActions& actions, SweepFiles& files) const;
    void StartSweepGraphs(const SweepActions& actions) const;
    void AddToAverages(const SweepActions& actions, XYAverage& correlation, XYAverage& size) const;
    void FinishAverages(int n, const XYAverage& correlation, const XYAverage& size) const;

    std::istream& in;
    // The word the last failed ReadNumber could not read (empty at the end
    // of the commands, or when it was longer than MAX_WORD), what it should
    // have been, and the refusals so far.
    std::string unreadWord;
    bool unreadTooLong = false;
    const char* unreadKind = "";
    int refusals = 0;
};

}  // namespace rfim
