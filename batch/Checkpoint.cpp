// Checkpoint files of the averaging programs, and stop requests by signal.
#include "batch/Checkpoint.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include "HysteresisFiles/Format.h"
#include "HysteresisFiles/OutputFile.h"
#include "HysteresisFiles/XYAverage.h"
#include "HysteresisFiles/XYRange.h"
#include "common/Fatal.h"

namespace rfim {

namespace {

// The first line of every checkpoint; the number changes with the layout.
const char* const FORMAT_LINE = "rfim checkpoint 1\n";

// 64-bit FNV-1a of the text.
std::uint64_t Hash(const std::string& text)
{
    // The multiplication wraps modulo 2^64 by design. Bytes are taken as unsigned char, so those
    // above 127 are not sign-extended and the hash is the same on every platform.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// A double exactly, as a hex float that strtod reads back bit for bit.
void Put(std::string& text, double value)
{
    // 40 characters are enough: the longest finite double, such as -0x1.fffffffffffffp+1023, takes
    // 24, plus the blank and the terminator.
    char number[40];
    std::snprintf(number, sizeof number, " %a", value);
    text += number;
}

void PutCount(std::string& text, long long value) { text += " " + std::to_string(value); }

void PutAll(std::string& text, const char* label, const std::vector<double>& values)
{
    // The label is written even when there are no values, because Load expects it in every range.
    text += label;
    for (double v : values)
        Put(text, v);
    text += "\n";
}

// The words of a checkpoint, read in order; any word that is not what is
// asked for makes the whole reading fail.
class Words {
public:
    explicit Words(const std::string& text) : in(text) {}

    // Once false, this stays false, so a caller may read several words and test once at the end.
    bool Ok() const { return ok; }
    void Expect(const char* word)
    {
        if (Word() != word)
            ok = false;
    }
    std::string Word()
    {
        // At the end of the text the word comes back empty and the reading counts as failed. Load
        // uses the empty word to see that nothing is left over.
        std::string w;
        if (!(in >> w))
            ok = false;
        return w;
    }
    long long Int(long long least, long long most)
    {
        const std::string w = Word();
        char* end = nullptr;
        // strtoll reports overflow only through errno and leaves it alone on success, so an older
        // error must be cleared first.
        errno = 0;
        const long long value = std::strtoll(w.c_str(), &end, 10);
        if (w.empty() || *end != '\0' || errno != 0 || value < least || value > most)
            ok = false;
        // After any failure, even of an earlier word, the lower bound is returned. A count read
        // from damaged text is then 0 and sizes no large vector.
        return ok ? value : least;
    }
    double Real()
    {
        const std::string w = Word();
        char* end = nullptr;
        const double value = std::strtod(w.c_str(), &end);
        if (w.empty() || *end != '\0')
            ok = false;
        return value;
    }
    std::vector<double> Reals(size_t count)
    {
        std::vector<double> values;
        // The values are appended one by one and the loop ends at the first bad word, so a wrong
        // count does not allocate or loop to its full size.
        for (size_t i = 0; i < count && ok; ++i)
            values.push_back(Real());
        return values;
    }
    // The rest of the current line, without its leading blank.
    std::string Line()
    {
        std::string rest;
        std::getline(in, rest);
        // Expect leaves the stream just before the blank that follows the label. Only that one
        // blank goes, so the rest compares equal to the string Save wrote.
        if (!rest.empty() && rest[0] == ' ')
            rest.erase(0, 1);
        return rest;
    }

private:
    std::istringstream in;
    bool ok = true;
};

// The largest count a checkpoint may give for points or values: any more
// could not have come from a run.
constexpr long long MOST_ENTRIES = 1 << 28;

std::chrono::steady_clock::duration PeriodFromEnvironment()
{
    double seconds = 60;
    if (const char* setting = std::getenv("RFIM_CHECKPOINT_SECONDS")) {
        char* end = nullptr;
        const double value = std::strtod(setting, &end);
        // Text after the number is ignored, so "30s" gives 30 seconds. No number, a negative one,
        // NaN or 1e9 and more keep the default. The upper bound also keeps the conversion in
        // range: 1e9 seconds are 1e18 nanoseconds, which fit in 64 bits.
        if (end != setting && value >= 0 && value < 1e9)
            seconds = value;
    }
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

// False when no process pid runs here: none, or one that has ended and not
// yet been waited for.
bool Alive(pid_t pid)
{
    // Signal 0 sends nothing and only tests whether the process exists. A process of another user
    // gives EPERM, not ESRCH, and so counts as alive.
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    // "pid (name) state ...": the state follows the last parenthesis.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const std::string::size_type close = line.rfind(')');
    // State Z is a process that has ended but has not been waited for. When the stat file cannot
    // be read there is no parenthesis, and the process is taken as alive, so its file is kept.
    return close == std::string::npos || line.compare(close, 3, ") Z") != 0;
}

// The temporary files beside path that writers of path killed while they
// wrote it left behind (".<name>.<pid>.<n>.tmp", as OutputFile names them,
// of a pid that no process has here), removed.
void RemoveLeftovers(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    // The slash stays with the directory: "data/run.ck" gives "data/" and the prefix ".run.ck.".
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string prefix =
        "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr)
        return;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        unsigned long n;
        int used = 0;
        // For ".run.ck.4711.2.tmp" the pid is 4711 and end points at ".2.tmp", where used becomes
        // 6, the end of the name. If ".tmp" does not match, used stays 0 and end[0] is the dot, so
        // the name is passed over.
        if (pid <= 0 || *end != '.' || std::sscanf(end, ".%lu.tmp%n", &n, &used) != 1 ||
            end[used] != '\0')
            continue;
        if (!Alive(static_cast<pid_t>(pid)))
            unlink((slash == std::string::npos ? name : dir + name).c_str());
    }
    closedir(listing);
}

// The identity of the program that writes and reads a checkpoint.
std::string ProgramIdentity() { return std::string(ProgramName()) + " " RFIM_VERSION; }

}  // namespace

Checkpoint::Checkpoint(std::string path_, std::string settings_)
    : path(std::move(path_)),
      program(ProgramIdentity()),
      settings(std::move(settings_)),
      period(PeriodFromEnvironment()),
      lastSave(std::chrono::steady_clock::now())
{
}

int Checkpoint::Load(const Accumulators& state, int totalRuns) const
{
    RemoveLeftovers(path);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // No file is the ordinary first start. Any other failure to open must not look like one,
        // or the job would begin again from run 0.
        if (errno == ENOENT)
            return 0;
        Report("cannot read checkpoint %s: %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    std::ostringstream whole;
    whole << file.rdbuf();
    const std::string text = whole.str();
    if (file.bad()) {
        Report("cannot read checkpoint %s: %s", path.c_str(), std::strerror(EIO));
        return -1;
    }
    auto damaged = [&] {
        Report("%s is not a complete checkpoint; it was left as it is", path.c_str());
        return -1;
    };
    // The hash covers everything before the last line.
    const size_t last = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string::npos;
    // The search for last skips the final newline, so last is the newline before the "end" line. A
    // file cut short fails one of these tests. Their order matters: text.back() is reached only
    // when the text is known not to be empty.
    if (text.compare(0, std::strlen(FORMAT_LINE), FORMAT_LINE) != 0 || last == std::string::npos ||
        text.back() != '\n' ||
        text.compare(last + 1, std::string::npos,
                     Format("end %016" PRIx64 "\n", Hash(text.substr(0, last + 1)))) != 0)
        return damaged();

    // The first line and the "end" line are left out, so after the last range no word may remain.
    Words words(text.substr(std::strlen(FORMAT_LINE), last + 1 - std::strlen(FORMAT_LINE)));
    words.Expect("program");
    const std::string writer = words.Line();
    if (writer != program) {
        Report("checkpoint %s was written by %s, not by %s", path.c_str(), writer.c_str(),
               program.c_str());
        return -1;
    }
    words.Expect("settings");
    const std::string theirs = words.Line();
    if (theirs != settings) {
        Report("checkpoint %s belongs to other arguments (%s), not to %s", path.c_str(),
               theirs.c_str(), settings.c_str());
        return -1;
    }
    words.Expect("runs");
    // A file that holds more runs than totalRuns fails here and is reported as damaged.
    const int runs = static_cast<int>(words.Int(0, totalRuns));

    words.Expect("averages");
    // Accumulators are matched by position alone, so their number must be the same as when the
    // file was saved.
    if (words.Int(0, MOST_ENTRIES) != static_cast<long long>(state.averages.size()))
        return damaged();
    // Everything is read into local copies first. The state is touched only after the whole text
    // has proved readable.
    std::vector<std::pair<int, std::vector<XYAverage::Point>>> averages;
    for (size_t a = 0; a < state.averages.size() && words.Ok(); ++a) {
        words.Expect("average");
        const int sets = static_cast<int>(words.Int(0, INT32_MAX));
        std::vector<XYAverage::Point> points(words.Int(0, MOST_ENTRIES));
        for (XYAverage::Point& p : points) {
            p.x = words.Real();
            p.sum = words.Real();
            p.sumSquares = words.Real();
            p.samples = static_cast<int>(words.Int(0, INT32_MAX));
        }
        averages.emplace_back(sets, std::move(points));
    }
    words.Expect("ranges");
    if (words.Int(0, MOST_ENTRIES) != static_cast<long long>(state.ranges.size()))
        return damaged();
    std::vector<XYRange::State> ranges;
    for (size_t r = 0; r < state.ranges.size() && words.Ok(); ++r) {
        words.Expect("range");
        XYRange::State s;
        s.numPoints = static_cast<int>(words.Int(-1, MOST_ENTRIES));
        s.count = static_cast<int>(words.Int(0, MOST_ENTRIES));
        const long long slots = words.Int(0, MOST_ENTRIES);
        // The means and uncertainties hold one cell per point and slot: 5 points and 3 slots give
        // 15. With numPoints at 0 or -1 there are none. Each factor may pass its own limit while
        // the product does not, hence the test that follows.
        const long long cells = s.numPoints > 0 ? s.numPoints * slots : 0;
        if (cells > MOST_ENTRIES)
            return damaged();
        words.Expect("values");
        s.values = words.Reals(slots);
        words.Expect("means");
        s.means = words.Reals(cells);
        words.Expect("uncertainties");
        s.uncertainties = words.Reals(cells);
        ranges.push_back(std::move(s));
    }
    // Ok must be asked first, because reading past the end, as is expected here, makes it false.
    if (!words.Ok() || !words.Word().empty())
        return damaged();
    // Restore can refuse a range, and by then earlier ranges may already be replaced. That is why
    // the state is unusable after -1.
    for (size_t r = 0; r < ranges.size(); ++r)
        if (!state.ranges[r]->Restore(std::move(ranges[r])))
            return damaged();
    for (size_t a = 0; a < averages.size(); ++a)
        state.averages[a]->Restore(averages[a].first, std::move(averages[a].second));
    return runs;
}

bool Checkpoint::Save(int runsDone, const Accumulators& state)
{
    // The order and the labels written here must match what Load reads; a change to either goes
    // with a new number in FORMAT_LINE.
    std::string text = FORMAT_LINE;
    text += "program " + program + "\n";
    text += "settings " + settings + "\n";
    text += "runs " + std::to_string(runsDone) + "\n";
    text += "averages " + std::to_string(state.averages.size()) + "\n";
    for (const XYAverage* average : state.averages) {
        const std::vector<XYAverage::Point>& points = average->GetPoints();
        text += "average";
        PutCount(text, average->GetNumSets());
        PutCount(text, static_cast<long long>(points.size()));
        text += "\n";
        for (const XYAverage::Point& p : points) {
            Put(text, p.x);
            Put(text, p.sum);
            Put(text, p.sumSquares);
            PutCount(text, p.samples);
            text += "\n";
        }
    }
    text += "ranges " + std::to_string(state.ranges.size()) + "\n";
    for (const XYRange* range : state.ranges) {
        const XYRange::State s = range->GetState();
        text += "range";
        PutCount(text, s.numPoints);
        PutCount(text, s.count);
        PutCount(text, static_cast<long long>(s.values.size()));
        text += "\n";
        PutAll(text, "values", s.values);
        PutAll(text, "means", s.means);
        PutAll(text, "uncertainties", s.uncertainties);
    }
    // Hash(text) is evaluated before the line is appended, so it covers exactly what Load hashes
    // again. The zero padding to 16 digits lets Load compare the line as text.
    text += Format("end %016" PRIx64 "\n", Hash(text));
    OutputFile file(path);
    file.Text(text);
    // The time is set whether or not Close succeeds, so after a failed save the next one also
    // waits a full period.
    lastSave = std::chrono::steady_clock::now();
    return file.Close();
}

bool Checkpoint::Due() const { return std::chrono::steady_clock::now() - lastSave >= period; }

void Checkpoint::Remove() const
{
    // A file that is not there, as when no save was ever due, is no failure.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        ReportOutputFailure("cannot remove checkpoint", path, errno);
}

namespace {

// The length must agree with saved[3] and with the loops of StopSignals.
const int STOP_SIGNALS[] = {SIGUSR1, SIGTERM, SIGINT};
// A signal handler may portably write little else than a volatile sig_atomic_t. Nothing here sets
// it back to 0, so a request outlives the StopSignals object.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void NoteStop(int sig)
{
    if (stopSignal == 0)
        stopSignal = sig;
}

}  // namespace

StopSignals::StopSignals()
{
    struct sigaction note {};
    note.sa_handler = NoteStop;
    sigemptyset(&note.sa_mask);
    // With SA_RESTART, a read or write interrupted by one of these signals is resumed instead of
    // failing with EINTR.
    note.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        sigaction(STOP_SIGNALS[i], &note, &saved[i]);
}

StopSignals::~StopSignals()
{
    for (int i = 0; i < 3; ++i)
        sigaction(STOP_SIGNALS[i], &saved[i], nullptr);
}

bool StopSignals::Requested() { return stopSignal != 0; }

int StopSignals::Signal() { return stopSignal; }

}  // namespace rfim
