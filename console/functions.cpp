// Command handlers of the console: settings, switches, help, setup and run.
#include "console/functions.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <type_traits>
#include <vector>

#include "HysteresisFiles/CheckSpanningAction.h"
#include "HysteresisFiles/CorrelationFunctionAction.h"
#include "HysteresisFiles/EngineFactory.h"
#include "HysteresisFiles/Format.h"
#include "HysteresisFiles/Measurements.h"
#include "HysteresisFiles/OutputFile.h"
#include "HysteresisFiles/SizeDistributionAction.h"
#include "HysteresisFiles/SweepDriver.h"
#include "HysteresisFiles/XYAverage.h"
#include "common/Fatal.h"
#include "console/ConsoleActions.h"
#include "console/Graphs.h"
#include "console/MakeDirectories.h"

namespace rfim {

namespace {

// Implements the console commands on one shared set of settings and switches held in Console.
// Setters read an operand from the command stream through ReadWord and ReadNumber, print the
// resulting value, and then call Refuse if the operand could not be read. Toggle commands are
// looked up in the SWITCHES and GROUP_COMMANDS tables, which setup also prints from or relies on
// for its order. The run command builds an engine for each seed, attaches only the actions that
// some switch asks for, opens files, sweeps, writes results, starts graphs and feeds the averages.
// Later steps dereference actions without testing them, so the switch conditions in WireActions
// must cover those used afterwards.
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

// The type picks the wording of a refusal: int gives "an integer", double gives "a number". The
// result is a string literal, so unreadKind can keep the pointer after the call.
template <class T>
const char* NumberKind()
{
    return std::is_integral<T>::value ? "an integer" : "a number";
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

// The console's thirteen on/off switches, a row for each measurement: its
// label in the setup table, its name in the messages of the switch commands,
// its display and output switches with the commands that set each alone
// (none for the averages, which d_average and o_average set together), its
// place when a group is set, and whether it is one of the averages. The rows
// stand in the order of the setup table.
struct Switches {
    const char* label;
    const char* name;
    // A pointer to member rather than a plain pointer, so one constant table serves whichever
    // Console applies it with this->*.
    bool Console::*display;
    const char* displayCommand;
    bool Console::*output;  // none for the lattice
    const char* outputCommand;
    // The places must be distinct and run from 0 to the number of rows less one, because toggle
    // looks for exactly those values. A row with a larger place would be passed over by the group
    // commands.
    int groupOrder;
    bool average;
};

// A null command keeps a row out of the single-switch lookup, and a null output member keeps it
// out of output groups. The row order fixes the setup table, while groupOrder fixes the order of
// the messages, so rows can be moved without changing what "display +" prints.
const Switches SWITCHES[] = {
    {"Lattice", "Lattice", &Console::latticeDisplayOn, "d_lattice", nullptr, nullptr, 0, false},
    {"Size Distribution", "Size Distribution", &Console::sizeDistributionDisplayOn, "d_size",
     &Console::sizeDistributionOutputOn, "o_size", 4, false},
    {"Average Size Distribution", "Average Size Distribution Function",
     &Console::averageSizeDistributionDisplayOn, nullptr, &Console::averageSizeDistributionOutputOn,
     nullptr, 6, true},
    {"Correlation Function", "Correlation Function", &Console::correlationFunctionDisplayOn,
     "d_correl", &Console::correlationFunctionOutputOn, "o_correl", 3, false},
    {"Average Correlation Function", "Average Correlation Function",
     &Console::averageCorrelationFunctionDisplayOn, nullptr,
     &Console::averageCorrelationFunctionOutputOn, nullptr, 5, true},
    {"Hysteresis Loop", "Hysteresis Loop", &Console::hysteresisLoopDisplayOn, "d_loop",
     &Console::hysteresisLoopOutputOn, "o_loop", 1, false},
    {"Time Series", "Time Series", &Console::timeSeriesDisplayOn, "d_time",
     &Console::timeSeriesOutputOn, "o_time", 2, false},
};

// The commands that set a group of switches: all display or output switches,
// or those of the averages.
struct GroupCommand {
    const char* word;
    // True selects the display member of each row, false the output member.
    bool display;
    bool averagesOnly;
};

const GroupCommand GROUP_COMMANDS[] = {
    {"display", true, false},
    {"output", false, false},
    {"d_average", true, true},
    {"o_average", false, true},
};

}  // namespace

const char* Console::EngineName() const
{
    // The rfim:: is needed: inside the class the unqualified name would find this member instead
    // of the function in the namespace. The cast relies on algorithm holding a valid kind, which
    // setAlgorithm checks before it stores one.
    return rfim::EngineName(static_cast<EngineKind>(algorithm));
}

void Console::help()
{
    for (const char* line : HELP)
        std::cout << line << '\n';
}

void Console::quit()
{
    std::cout << "Exiting" << std::endl;
    quitting = true;
}

int Console::ExitStatus() const
{
    // This comes first so that an output failure decides the status even when commands were
    // refused as well.
    const int output = FinishOutput();
    if (output != 0)
        return output;
    // Refusals count only away from a terminal, where nobody is there to retype the command.
    return refusals > 0 && !fromTerminal ? 1 : 0;
}

WordRead ReadWord(std::istream& in, std::string& word)
{
    word.clear();
    // The sentry skips leading whitespace. If the input ends first it sets the fail state, which
    // is the END case, so once past it there is at least one character to read.
    const std::istream::sentry ready(in);
    if (!ready)
        return WordRead::END;
    using Traits = std::istream::traits_type;
    // Taking the character classes from the stream's own locale makes a word end where the
    // stream's string extraction would end it.
    const auto& ctype = std::use_facet<std::ctype<char>>(in.getloc());
    std::streambuf& source = *in.rdbuf();
    // sgetc looks at a character without consuming it and snextc moves on to the next, so the
    // character that ends the word stays in the stream. Refuse depends on this: a newline right
    // after a bad operand is still there to stop its skipping.
    for (Traits::int_type c = source.sgetc();; c = source.snextc()) {
        if (Traits::eq_int_type(c, Traits::eof())) {
            // Only eofbit is set, not failbit, because a word was read. The next call then finds
            // the stream no longer good and returns END.
            in.setstate(std::ios::eofbit);
            return WordRead::WORD;
        }
        const char letter = Traits::to_char_type(c);
        if (ctype.is(std::ctype_base::space, letter))
            return WordRead::WORD;
        // The limit is tested after the space test, so a word of exactly MAX_WORD characters
        // followed by a space is accepted. Only one more non-space character makes it TOO_LONG,
        // and that character is left unread.
        if (word.size() == MAX_WORD) {
            word.clear();
            return WordRead::TOO_LONG;
        }
        word.push_back(letter);
    }
}

template <class T>
bool Console::ReadNumber(T& value)
{
    std::string word;
    const WordRead got = ReadWord(in, word);
    if (got != WordRead::WORD) {
        // An empty unreadWord covers both the end of the commands and a word that is too long;
        // unreadTooLong tells Refuse which of them it was.
        unreadWord.clear();
        unreadTooLong = got == WordRead::TOO_LONG;
        unreadKind = NumberKind<T>();
        return false;
    }
    // The word is parsed from a stream of its own, so a failed conversion does not put the command
    // stream into a fail state.
    std::istringstream text(word);
    // The number goes into a local first, since a failed extraction can overwrite its target, for
    // example with the largest int on overflow. The caller's value changes only on success.
    T read;
    if (!(text >> read)) {
        unreadWord = word;
        unreadTooLong = false;
        unreadKind = NumberKind<T>();
        return false;
    }
    value = read;
    // The rest of the word ("x" of "12x") goes back to be read next.
    if (!text.eof()) {
        // For an int, "12.5" gives 12 with the read position at 2, so the rest is ".5". The
        // position is asked for only when the end was not reached, since tellg would otherwise
        // give -1.
        const std::string rest = word.substr(static_cast<std::size_t>(text.tellg()));
        // Characters go back last first, so that they come out again in their original order,
        // directly before the whitespace that ended the word.
        for (auto c = rest.rbegin(); c != rest.rend(); ++c)
            in.putback(*c);
    }
    return true;
}

// Relies on the unread fields set by the last failed ReadNumber, so it must be called only after
// one, with no other read between.
void Console::Refuse(const char* command)
{
    ++refusals;
    // Standard output is flushed before the message goes out, so that the setter's own line
    // appears ahead of the refusal when both go to the same place.
    std::cout.flush();
    // At the end of the commands there is no line left to skip, so this case returns early. It
    // still counts as a refusal.
    if (unreadWord.empty() && !unreadTooLong) {
        Report("the commands ended before %s for %s", unreadKind, command);
        return;
    }
    const std::string unread =
        unreadTooLong ? Format("cannot read a word of more than %zu characters", MAX_WORD)
                      : "cannot read \"" + unreadWord + '"';
    ReportMessage(unread + " as " + unreadKind + " for " + command +
                  "; the rest of the line is skipped");
    // The largest streamsize means no limit on the count, so skipping stops only at the newline,
    // which is consumed, or at the end of input.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

void Console::RefuseLongWord()
{
    ++refusals;
    std::cout.flush();
    Report("a word of more than %zu characters is no command; the rest of the line is skipped",
           MAX_WORD);
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

// Reads a new value and reports "<what> changed from <old> to <new>.".
template <class T>
void Console::Set(const char* command, const char* what, T& value)
{
    // The old value is kept for the message. After a failed read, value is unchanged, so the line
    // shows the same number twice and the refusal follows it.
    const T old = value;
    const bool read = ReadNumber(value);
    std::cout << what << " changed from " << old << " to " << value << "." << '\n';
    if (!read)
        Refuse(command);
}

// No range is checked here. A D or L that the engines cannot take comes to light in
// MakeSweepEngine, when a run is started.
void Console::setD() { Set("d", "D", D); }
void Console::setL() { Set("l", "L", L); }
void Console::setR() { Set("r", "R", R); }
void Console::setSeed() { Set("seed", "Seed", seed); }

void Console::setAlgorithm()
{
    // Starting at -1 lets a failed read fall through the range test below. An unreadable or
    // out-of-range choice therefore keeps the current algorithm, and the message names that one.
    int chosen = -1;
    const bool read = ReadNumber(chosen);
    // The kinds of the engine table are numbered from 0.
    if (chosen >= 0 && chosen < static_cast<int>(EngineKinds().size()))
        algorithm = chosen;
    std::cout << "Algorithm set to " << EngineName() << '\n';
    if (!read)
        Refuse("algorithm");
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
    // The label fills 31 columns, so the display mark stands under the middle of "display", and
    // the 11 spaces after it bring the output mark to column 43, under "output", counting from 0.
    // A row without an output switch stops after its first mark.
    for (const Switches& row : SWITCHES) {
        const bool display = this->*row.display;
        std::cout << std::left << std::setw(31) << row.label << std::right;
        if (row.output == nullptr) {
            std::cout << (display ? "X" : "");
        } else {
            std::cout << (display ? "X" : " ") << std::string(11, ' ')
                      << (this->*row.output ? "X" : "");
        }
        std::cout << '\n';
    }
}

bool Console::ReadToggle()
{
    // Takes a single non-space character, so in "+x" the "x" is left as the next word. If the
    // input has ended, c stays 0 and the answer is off, as it is for every character but '+'.
    char c = 0;
    in >> c;
    return c == '+';
}

// Collects the words toggle knows from the same two tables, so a command added to a table appears
// here without further change. The averages contribute no words of their own, as both their
// commands are null.
std::vector<std::string> Console::SwitchCommands()
{
    std::vector<std::string> commands;
    for (const GroupCommand& group : GROUP_COMMANDS)
        commands.push_back(group.word);
    for (const Switches& row : SWITCHES)
        for (const char* command : {row.displayCommand, row.outputCommand})
            if (command != nullptr)
                commands.push_back(command);
    return commands;
}

void Console::toggle(const std::string& command)
{
    // The operand is consumed before the lookup, so it is taken from the stream whichever table
    // the command turns out to be in.
    const bool on = ReadToggle();
    // One switch: "<name> Display On".
    for (const Switches& row : SWITCHES) {
        if (row.displayCommand != nullptr && command == row.displayCommand) {
            this->*row.display = on;
            std::cout << row.name << " Display" << (on ? " On" : " Off") << '\n';
            return;
        }
        if (row.outputCommand != nullptr && command == row.outputCommand) {
            this->*row.output = on;
            std::cout << row.name << " Output" << (on ? " On" : " Off") << '\n';
            return;
        }
    }
    // A group: "<name> Display on" for each of its switches, in group order.
    for (const GroupCommand& group : GROUP_COMMANDS) {
        if (command != group.word)
            continue;
        // Walks the places in order and finds the row for each. "display" therefore reports the
        // lattice, then the loop, time series, correlation and sizes, and the averages last;
        // "d_average" passes over all but places 5 and 6.
        for (int place = 0; place < static_cast<int>(std::size(SWITCHES)); ++place)
            for (const Switches& row : SWITCHES) {
                if (row.groupOrder != place || (group.averagesOnly && !row.average))
                    continue;
                bool Console::*value = group.display ? row.display : row.output;
                // The lattice has no output switch, so "output" leaves it out.
                if (value == nullptr)
                    continue;
                this->*value = on;
                std::cout << row.name << (group.display ? " Display " : " Output ") << OnOff(on)
                          << '\n';
            }
        return;
    }
}

void Console::run()
{
    // A count that cannot be read makes no run.
    int n = 0;
    // Returning here matters: RunSweeps with a count of 0 makes no sweep but still goes on to
    // FinishAverages, which can start graphs and write files.
    if (!ReadNumber(n)) {
        Refuse("run");
        return;
    }
    RunSweeps(n);
}

// The objects of one sweep, all released when it ends.
struct Console::SweepActions {
    // Registered in this order; each is absent when nothing asks for it.
    std::unique_ptr<CheckSpanningAction> check;
    // This and the correlation action are built with a pointer to check. Members are destroyed in
    // reverse order, so check, declared first, outlives both.
    std::unique_ptr<SizeDistributionAction> sizes;
    std::unique_ptr<CorrelationFunctionAction> correl;
    std::unique_ptr<MofHAction> mofh;
    std::unique_ptr<TimeSeriesAction> timeSeries;
    std::unique_ptr<LatticeDisplayAction> lattice;
};

// The per-run files, created and announced before the sweep, complete when it ends.
struct Console::SweepFiles {
    // A null pointer means that the output is switched off; Sweep and WriteSweepFiles test these
    // pointers instead of the switches.
    std::unique_ptr<OutputFile> loop;
    std::unique_ptr<OutputFile> sizes;
    std::unique_ptr<OutputFile> correl;
};

void Console::RunSweeps(int n)
{
    if (!SeedsAvailable(n))
        return;
    // Both averages live outside the loop, because they gather data from every sweep while the
    // actions are released at the end of each.
    XYAverage averageCorrelation(true, 0.0);
    XYAverage averageSize(true, 0.0);
    // With seed 5 and n = 3 the sweeps use 5, 6 and 7 and leave seed at 8 for the next run. If an
    // engine cannot be made, the command ends there: seed stays at the value that failed and no
    // averages are finished.
    for (int k = 0; k < n; ++k) {
        const std::unique_ptr<HysteresisSimulation> engine = MakeSweepEngine();
        if (!engine)
            return;
        // Declared after the engine, so the actions are destroyed before it. They must last
        // through the whole pass, since files, graphs and averages all read their results from
        // them.
        SweepActions actions;
        WireActions(*engine, actions);
        AnnounceSweep();
        // The directories must exist before OpenSweepFiles creates files under data/.
        MakeDirectories();
        SweepFiles files;
        OpenSweepFiles(files);
        Sweep(*engine, actions, files);
        WriteSweepFiles(actions, files);
        StartSweepGraphs(actions);
        if (actions.lattice)
            actions.lattice->Detach();
        AddToAverages(actions, averageCorrelation, averageSize);
        ++seed;
    }
    FinishAverages(n, averageCorrelation, averageSize);
}

// Testing n <= 0 first keeps INT_MAX - n from overflowing on a negative count. For n = 10 the
// largest first seed is 2147483637: the sweeps end at 2147483646 and the last increment reaches
// INT_MAX exactly.
bool Console::SeedsAvailable(int n) const
{
    // Seeds s .. s+n-1, and s+n left for the next run, must all be ints.
    if (n <= 0 || seed <= INT_MAX - n)
        return true;
    std::cout.flush();
    // The sums are done in 64 bits because the seeds reported here can lie beyond an int.
    Report("seeds %d to %lld and the next seed %lld pass the largest seed %d; the largest first "
           "seed allowed for %d runs is %d; run skipped",
           seed, seed + (n - 1LL), seed + static_cast<long long>(n), INT_MAX, n, INT_MAX - n);
    return false;
}

// Returns null once the reason has been printed, which tells RunSweeps to stop.
std::unique_ptr<HysteresisSimulation> Console::MakeSweepEngine() const
{
    // The memory a run takes is known before the engine allocates any of it
    // (for a lattice the engines refuse, their own reason is given below).
    const EngineKind kind = static_cast<EngineKind>(algorithm);
    if (EngineLatticeProblem(kind, D, L).empty()) {
        const MemoryCheck memory = CheckMemory(kind, D, L);
        if (!memory.fits) {
            std::cout.flush();
            // The byte counts are divided by 1e9, so 2500000000 bytes are shown as 2.5 GB.
            std::cerr << "rfshell: a " << EngineName() << " engine with L = " << L
                      << " in D = " << D
                      << Format(" needs about %.1f GB, more than the %.1f GB of memory available",
                                memory.needed / 1e9, memory.available / 1e9)
                      << "; run skipped\n";
            return nullptr;
        }
    }
    // The memory check is only an estimate made beforehand, so an allocation can still fail.
    // bad_alloc derives from std::exception and has to be caught first to get its own message.
    try {
        return MakeEngine(kind, R, D, L, seed);
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::cerr << "rfshell: not enough memory for a " << EngineName() << " engine with L = " << L
                  << " in D = " << D << "; run skipped\n";
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "rfshell: " << e.what() << "; run skipped\n";
    }
    return nullptr;
}

void Console::WireActions(HysteresisSimulation& engine, SweepActions& actions) const
{
    // The averages draw on the same per-run action as the display and file, so any one of the four
    // switches is enough to need it. Dropping one would leave AddToAverages, or another later
    // step, with a null pointer.
    const bool wantSize = sizeDistributionDisplayOn || sizeDistributionOutputOn ||
                          averageSizeDistributionOutputOn || averageSizeDistributionDisplayOn;
    const bool wantCorrelation = correlationFunctionDisplayOn || correlationFunctionOutputOn ||
                                 averageCorrelationFunctionOutputOn ||
                                 averageCorrelationFunctionDisplayOn;
    // The check action is made and registered before the two that receive its pointer, and exists
    // only if at least one of them does.
    if (wantSize || wantCorrelation) {
        actions.check = std::make_unique<CheckSpanningAction>();
        engine.AddAction(*actions.check);
    }
    if (wantSize) {
        actions.sizes =
            std::make_unique<SizeDistributionAction>(actions.check.get(), SIZE_BIN_FACTOR);
        engine.AddAction(*actions.sizes);
    }
    if (wantCorrelation) {
        actions.correl = std::make_unique<CorrelationFunctionAction>(actions.check.get(), 0,
                                                                     CORRELATION_DISTANCE_BINS);
        engine.AddAction(*actions.correl);
    }
    // Sweep uses this action whenever the loop file is open, and StartSweepGraphs whenever its
    // display is on, so both switches belong in the condition.
    if (hysteresisLoopDisplayOn || hysteresisLoopOutputOn) {
        actions.mofh = std::make_unique<MofHAction>();
        engine.AddAction(*actions.mofh);
    }
    if (timeSeriesDisplayOn || timeSeriesOutputOn) {
        actions.timeSeries = std::make_unique<TimeSeriesAction>();
        engine.AddAction(*actions.timeSeries);
    }
    if (latticeDisplayOn) {
        actions.lattice = std::make_unique<LatticeDisplayAction>();
        engine.AddAction(*actions.lattice);
    }
}

void Console::AnnounceSweep() const
{
    std::cout << "Starting:" << '\n'
              << "  R=" << R << '\n'
              << "  D=" << D << '\n'
              << "  L=" << L << '\n'
              << "  seed=" << seed << '\n'
              << '\n';
    // Flushed so that the settings can be seen before the sweep, which may take long, gets under
    // way.
    std::cout.flush();
}

void Console::OpenSweepFiles(SweepFiles& files) const
{
    // The seed is part of the details, which is what tells the files of one run command apart.
    const std::string runName = "_" + RunDetails(D, L, R, seed);
    auto open = [&](bool on, const char* name, const char* message, OutputFile::Mode mode) {
        // The empty pointer is spelled out with its type because both returns of the lambda must
        // deduce the same one; a bare nullptr would not compile.
        if (!on)
            return std::unique_ptr<OutputFile>();
        auto file = std::make_unique<OutputFile>("data/" + (name + runName), mode);
        std::cout << message << file->Path() << '\n';
        return file;
    };
    // The loop file grows while the sweep runs.
    files.loop = open(hysteresisLoopOutputOn, "MofH", "Outputting MofH to ", OutputFile::IN_PLACE);
    files.sizes = open(sizeDistributionOutputOn, "Aval_histo", "Outputting Avalanche Histogram to ",
                       OutputFile::REPLACE);
    files.correl = open(correlationFunctionOutputOn, "Correl",
                        "Outputting Correlation Function to ", OutputFile::REPLACE);
    std::cout << '\n';
    std::cout.flush();
}

void Console::Sweep(HysteresisSimulation& engine, const SweepActions& actions,
                    SweepFiles& files) const
{
    // Counts the points already in the loop file. If 40 were written and the action now holds 55,
    // the callback writes from 40 up to, but not including, 55, so no point is repeated or left
    // out.
    int written = 0;
    SweepDriver(engine).RunToEnd([&] {
        if (files.loop) {
            const int reached = actions.mofh->GetNumPoints();
            actions.mofh->WritePoints(*files.loop, written, reached, XYData::SIX_DIGITS);
            written = reached;
        }
    });
    std::cout << "Done." << '\n';
    // The check action is absent when neither sizes nor correlations were wanted, and then no
    // count is printed.
    if (actions.check)
        std::cout << actions.check->NumSpanning() << " spanning avalanches." << '\n';
    std::cout.flush();
}

void Console::WriteSweepFiles(const SweepActions& actions, SweepFiles& files) const
{
    // An open sizes file implies that its output switch is on, and WireActions then made the
    // action dereferenced here. The same holds for the correlation file below.
    if (files.sizes) {
        std::ostringstream text;
        text << *actions.sizes;
        files.sizes->Text(text.str());
    }
    if (files.correl)
        actions.correl->WritePoints(*files.correl, 0, actions.correl->GetNumPoints());
}

namespace {

// The stretch of the time series worth plotting: from the first to the last
// avalanche of at least a tenth of the largest size (first -1 when empty).
void TimeSeriesRange(const TimeSeriesAction& series, int& first, int& last)
{
    // With sizes 2, 50, 3, 8, 40, 1 the largest is 50 and the threshold 5, so the range is 1 to 4.
    // The 3 at index 2 stays inside, as only the two ends are trimmed.
    double ymax = 0;
    for (int i = 0; i < series.GetNumPoints(); ++i)
        ymax = std::max(ymax, series.GetY(i));
    first = last = -1;
    for (int i = 0; i < series.GetNumPoints(); ++i) {
        // Written as "not less than" so that a series of zeros, whose threshold is 0 too, keeps
        // its full range.
        if (!(series.GetY(i) < ymax / 10)) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
}

}  // namespace

void Console::StartSweepGraphs(const SweepActions& actions) const
{
    const std::string details = Format("D=%d L=%d R=%.3lf seed=%d", D, L, R, seed);
    StartGraphGroup(GraphGroup::SWEEP);
    // Each display switch tested here also made WireActions create the matching action, so the
    // pointers need no test of their own.
    if (sizeDistributionDisplayOn)
        displayXYGraph(*actions.sizes, "Avalanche Size Distribution", details, "Size", "Frequency",
                       true, 1, 0);
    if (correlationFunctionDisplayOn)
        displayXYGraph(*actions.correl, "Correlation Function", details, "Distance", "Frequency",
                       true, 1, 0);
    if (hysteresisLoopDisplayOn)
        displayXYGraph(*actions.mofh, "M vs H", details, "H", "M", false, 1, 0);
    if (timeSeriesDisplayOn) {
        // Left unset because TimeSeriesRange assigns both on every path.
        int first, last;
        TimeSeriesRange(*actions.timeSeries, first, last);
        displayXYGraph(*actions.timeSeries, "Time Series", details, "time", "size", false, first,
                       last);
    }
}

void Console::AddToAverages(const SweepActions& actions, XYAverage& correlation,
                            XYAverage& size) const
{
    // Either switch is enough, since the graph and the file of an average are both made from the
    // same collected data.
    if (averageCorrelationFunctionOutputOn || averageCorrelationFunctionDisplayOn)
        correlation.AddDataSet(*actions.correl);
    if (averageSizeDistributionOutputOn || averageSizeDistributionDisplayOn)
        size.AddDataSet(*actions.sizes);
}

void Console::FinishAverages(int n, const XYAverage& correlation, const XYAverage& size) const
{
    // The seeds of the run command: seed - n .. seed - 1, in 64 bits so that
    // no count of runs can wrap them.
    const long long first = seed - static_cast<long long>(n);
    // The 1LL makes the subtraction 64-bit. For a count of 0 the last seed comes out one below the
    // first, which marks an empty range.
    const long long last = seed - 1LL;
    const std::string subtitle = Format(
        "D=%d L=%d R=%0.3lf Average over %d seeds from %lld to %lld", D, L, R, n, first, last);
    StartGraphGroup(GraphGroup::AVERAGES);
    if (averageCorrelationFunctionDisplayOn)
        displayXYSDGraph(correlation, "Average Correlation Function", subtitle, "Distance",
                         "Frequency", true, 1, 0);
    if (averageSizeDistributionDisplayOn)
        displayXYSDGraph(size, "Average Avalanche Size Distribution", subtitle, "Size", "Frequency",
                         true, 1, 0);
    // Leaving here when no average goes to a file avoids making directories for nothing.
    if (!averageCorrelationFunctionOutputOn && !averageSizeDistributionOutputOn)
        return;
    // Without a sweep nothing has made the directories yet.
    if (n <= 0)
        MakeDirectories();
    // Named by the first and last seed rather than one seed, so averages over different seed
    // ranges get different details.
    const std::string averageName = "_" + AverageDetails(D, L, R, first, last);
    if (averageCorrelationFunctionOutputOn) {
        OutputFile file("data/average/Average_Correl" + averageName);
        correlation.WritePoints(file);
    }
    if (averageSizeDistributionOutputOn) {
        OutputFile file("data/average/Average_Aval_histo" + averageName);
        size.WritePoints(file);
    }
}

}  // namespace rfim
