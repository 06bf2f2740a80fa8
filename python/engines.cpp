// rfim._engines: the avalanche engines for Python. A Simulation holds one engine
// and any history of the field; a sweep runs in C++ with the GIL released and
// records its avalanches through an observer into arrays that numpy takes over
// without a copy. The package's Python (rfim/simulation.py, rfim/avalanches.py)
// wraps what this module returns in the public classes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HysteresisFiles/BitsHysteresisSimulation.h"
#include "HysteresisFiles/CheckSpanningAction.h"
#include "HysteresisFiles/EngineFactory.h"
#include "HysteresisFiles/Format.h"
#include "HysteresisFiles/HysteresisSimulation.h"
#include "HysteresisFiles/SpinFlipAction.h"
#include "HysteresisFiles/StoredFieldHysteresisSimulation.h"
#include "HysteresisFiles/SweepDriver.h"
#include "built_for.h"  // RFIM_BUILT_FOR: the interpreter of the build

using namespace rfim;

namespace py = pybind11;

namespace {

using DIR = HysteresisSimulation::DIR;

// Counts, magnetizations, sites and profile entries reach numpy as int64,
// numpy's own integer for counts, whatever integer the engine counts in.
using Count = std::int64_t;

// Brute force scans every site before each avalanche, and a sweep has up to N
// avalanches: up to N^2 site reads, at about 4e8 a second. At this many sites
// that is about 45 minutes; beyond, a sweep would take hours to years.
constexpr long long BRUTE_FORCE_MAX_SITES = 1LL << 20;
constexpr double BRUTE_FORCE_READS_PER_SECOND = 4e8;

std::string TypeName(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

// An integer argument within [low, high]: a non-integer is a TypeError (as the
// batch programs refuse one; so is a bool, which Python counts among the
// integers: True is no lattice side), an integer outside the range a ValueError.
long long IntegerArgument(py::handle value, const char* name, long long low, long long high)
{
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        throw py::type_error(
            Format("%s must be an integer, not %s", name, TypeName(value).c_str()));
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index)
        throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || v < low || v > high)
        throw py::value_error(Format("%s %s: out of range, integers run from %lld to %lld", name,
                                     std::string(py::str(index)).c_str(), low, high));
    return v;
}

int IntArgument(py::handle value, const char* name)
{
    return static_cast<int>(IntegerArgument(value, name, std::numeric_limits<int>::min(),
                                            std::numeric_limits<int>::max()));
}

// A real argument: any number but a complex one; text is a TypeError.
double RealArgument(py::handle value, const char* name)
{
    PyNumberMethods* number = Py_TYPE(value.ptr())->tp_as_number;
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || number == nullptr ||
        (number->nb_float == nullptr && number->nb_index == nullptr))
        throw py::type_error(
            Format("%s must be a real number, not %s", name, TypeName(value).c_str()));
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred())
        throw py::error_already_set();
    return v;
}

// True or False (Python's or numpy's); anything else is a TypeError, so that
// profile="no" is not taken for True.
bool BoolArgument(py::handle value, const char* name)
{
    if (PyBool_Check(value.ptr()))
        return value.ptr() == Py_True;
    if (py::isinstance(value, py::module_::import("numpy").attr("bool_")))
        return value.cast<bool>();
    throw py::type_error(Format("%s must be True or False, not %s", name, TypeName(value).c_str()));
}

std::string StringArgument(py::handle value, const char* name, const char* choices)
{
    if (!PyUnicode_Check(value.ptr()))
        throw py::type_error(
            Format("%s must be %s, not %s", name, choices, TypeName(value).c_str()));
    return py::str(value);
}

EngineKind EngineArgument(py::handle value, int D, int L, bool& automatic)
{
    const std::string name = StringArgument(value, "engine", "a string");
    automatic = name == "auto";
    if (automatic)
        return ChooseEngine(D, L);
    // The notebook's short names, and the programs' names as they print them.
    std::string choices = "'auto'";
    for (EngineKind kind : EngineKinds()) {
        if (name == EngineShortName(kind) || name == EngineName(kind))
            return kind;
        choices += Format(", '%s'", EngineShortName(kind));
    }
    throw py::value_error("engine must be one of " + choices + " (got '" + name + "')");
}

DIR DirectionArgument(py::handle value)
{
    const std::string direction = StringArgument(value, "direction", "'up' or 'down'");
    if (direction == "up")
        return HysteresisSimulation::UP;
    if (direction == "down")
        return HysteresisSimulation::DOWN;
    throw py::value_error("direction must be 'up' or 'down' (got '" + direction + "')");
}

// Why engine="auto" chose the engine it chose, in one line.
std::string ChoiceReason(EngineKind kind, int D, int L)
{
    const double sorted = RunMemory(EngineKind::SORTED_LIST, D, L);
    if (kind == EngineKind::SORTED_LIST)
        return Format("engine='auto' chose the sorted list for D = %d, L = %d: it needs about "
                      "%.3g MB, within its limit of %.0f MB",
                      D, L, sorted / 1e6, SORTED_LIST_MEMORY_LIMIT / 1e6);
    return Format("engine='auto' chose the bits engine for D = %d, L = %d: the sorted list would "
                  "need about %.3g MB, beyond its limit of %.0f MB; the bits engine sweeps up "
                  "only (engine='sorted' goes both ways where the memory allows)",
                  D, L, sorted / 1e6, SORTED_LIST_MEMORY_LIMIT / 1e6);
}

// A vector handed to numpy as the memory of an array of the given shape: the
// array's base owns it, nothing is copied.
template <class T>
py::array VectorArray(std::vector<T>&& values, const std::vector<py::ssize_t>& shape,
                      const py::dtype& dtype)
{
    if (values.empty())
        return py::array(dtype, shape);
    auto owner = std::make_unique<std::vector<T>>(std::move(values));
    const T* data = owner->data();
    py::capsule base(owner.get(), [](void* p) { delete static_cast<std::vector<T>*>(p); });
    owner.release();
    return py::array(dtype, shape, data, base);
}

py::array CountArray(std::vector<Count>&& values, const std::vector<py::ssize_t>& shape)
{
    return VectorArray(std::move(values), shape, py::dtype::of<Count>());
}

// Records the avalanches of a sweep of at least minSize spins, one entry per
// avalanche in each array; with profile the spins flipped in each time step,
// with extent the rows each avalanche covers along every axis. A spanning test
// that also records: registered with the engine for one sweep, it asks the
// engine for each avalanche's size and trigger, and its per-flip work is the
// spanning test and, with profile, the count of the time step.
class AvalancheRecorder : public CheckSpanningAction {
public:
    AvalancheRecorder(Count minSize, bool profile, bool extent)
        : minSize(minSize), profiling(profile), extents(extent)
    {
        if (profiling)
            profileStart.push_back(0);
    }

    void flip(const int* coords) override
    {
        CheckSpanningAction::flip(coords);
        if (profiling) {
            const std::size_t step = profileBegin + static_cast<std::size_t>(simulation->shells);
            if (step >= profile.size())
                profile.resize(step + 1, 0);
            ++profile[step];
        }
    }

    void endAvalanche(double H) override
    {
        CheckSpanningAction::endAvalanche(H);
        const HysteresisSimulation& engine = *simulation;
        const Count size = engine.AvalancheSize();
        ++run;
        if (size < minSize) {
            if (profiling)
                profile.resize(profileBegin);
            return;
        }
        fields.push_back(H);
        sizes.push_back(size);
        shells.push_back(engine.shells);
        const bool spans = IsSpanning();
        for (int d = 0; d < engine.D; ++d)
            spanning.push_back(spans && SpatialExtent(d) == engine.L);
        if (extents)
            for (int d = 0; d < engine.D; ++d)
                extent.push_back(SpatialExtent(d));
        magnetizations.push_back(engine.M);
        sites.push_back(engine.AvalancheTrigger());
        if (profiling) {
            // Every time step counts, also one made only of sites already flipped.
            profile.resize(profileBegin + static_cast<std::size_t>(engine.shells), 0);
            profileBegin = profile.size();
            profileStart.push_back(static_cast<Count>(profileBegin));
        }
    }

    std::size_t Recorded() const { return fields.size(); }

    const Count minSize;
    const bool profiling;
    const bool extents;
    Count run = 0;
    std::vector<double> fields;
    std::vector<Count> sizes;
    std::vector<Count> shells;
    std::vector<std::uint8_t> spanning;  // D entries an avalanche
    std::vector<Count> extent;           // D entries an avalanche, when asked for
    std::vector<Count> magnetizations;
    std::vector<Count> sites;
    std::vector<Count> profile;
    std::vector<Count> profileStart;
    std::size_t profileBegin = 0;  // where the avalanche in progress starts in profile
};

// The recorder is an action of the engine for the duration of one sweep only.
class Registration {
public:
    Registration(HysteresisSimulation& engine, SpinFlipAction& action)
        : engine(engine), action(action)
    {
        engine.AddAction(action);
    }
    ~Registration() { engine.RemoveAction(action); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    HysteresisSimulation& engine;
    SpinFlipAction& action;
};

// Looks for Ctrl-C now and then during a sweep that runs without the GIL: every
// CHECK_EVERY avalanches it reads the clock, and once INTERVAL has passed it
// takes the GIL and lets Python run its signal handlers, and every
// PROGRESS_INTERVAL it calls the progress report, if any. A KeyboardInterrupt
// (or any error they raise) then leaves the sweep at an avalanche boundary.
class InterruptCheck {
public:
    static constexpr int CHECK_EVERY = 32;
    static constexpr std::chrono::milliseconds INTERVAL{20};
    static constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

    explicit InterruptCheck(std::function<void()> progress = {}) : progress(std::move(progress)) {}

    void AfterAvalanche()
    {
        if (++count < CHECK_EVERY)
            return;
        count = 0;
        const auto now = std::chrono::steady_clock::now();
        if (now - last < INTERVAL)
            return;
        last = now;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        if (progress && now - lastProgress >= PROGRESS_INTERVAL) {
            lastProgress = now;
            progress();
        }
    }

private:
    std::function<void()> progress;
    int count = 0;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastProgress = last;
};

// Marks a simulation as in use by one call for as long as the call runs,
// GIL or not: a second thread that calls it meanwhile gets an error instead
// of sharing the engine. Set and cleared with the GIL held.
class InUse {
public:
    explicit InUse(bool& busy) : busy(busy)
    {
        if (busy)
            throw std::runtime_error(
                "this simulation is busy in another thread: one call at a time");
        busy = true;
    }
    ~InUse() { busy = false; }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;

private:
    bool& busy;
};

// One call that moved the engine, as much as needed to make the same calls
// again: the engine's sweep is a function of its seed and of the calls made,
// so a simulation is saved as its arguments and these steps, and restored by
// running them on a new engine.
struct Step {
    DIR dir = HysteresisSimulation::UP;
    bool bounded = false;       // a look ahead (PeekNext) before every flip
    double stop = 0.0;          // the field it was bounded by
    long long flips = 0;        // FlipNext calls made
    bool trailingPeek = false;  // a last look ahead after the last flip
    bool setH = false;          // H was left at stop
};

// Adds the calls a sweep driver made to the step they belong to, when the
// driver's work ends, however it ends (an interrupt included). The step had
// no trailing look ahead before (NextStep), so the driver's last call says
// whether it has one now.
class StepCount {
public:
    StepCount(Step& step, const SweepDriver& sweep) : step(step), sweep(sweep) {}
    ~StepCount()
    {
        step.flips += sweep.Calls();
        step.trailingPeek = sweep.PeekedLast();
    }
    StepCount(const StepCount&) = delete;
    StepCount& operator=(const StepCount&) = delete;

    Step& step;

private:
    const SweepDriver& sweep;
};

// The version of the saved state this module reads and writes.
constexpr int STATE_FORMAT = 1;

class Simulation {
public:
    Simulation(py::object Darg, py::object Larg, py::object Rarg, py::object seedArg,
               py::object engineArg)
    {
        D = IntArgument(Darg, "D");
        L = IntArgument(Larg, "L");
        R = RealArgument(Rarg, "R");
        seed = IntArgument(seedArg, "seed");
        // The lattice and the disorder first, with the programs' reasons.
        std::string problem = LatticeProblem(D, L);
        if (problem.empty())
            problem = DisorderProblem(R);
        if (!problem.empty())
            throw py::value_error(problem);
        kind = EngineArgument(engineArg, D, L, automatic);
        // The engines that store their fields hold fewer sites than the bits engine.
        problem = EngineLatticeProblem(kind, D, L);
        if (!problem.empty())
            throw py::value_error(problem);
        Build();
    }

    // A simulation in the state saved by State().
    static std::unique_ptr<Simulation> Restore(const py::tuple& state)
    {
        if (state.size() != 10 || IntArgument(state[0], "state format") != STATE_FORMAT)
            throw py::value_error("not a saved rfim.Simulation of this version of the package");
        auto s = std::unique_ptr<Simulation>(new Simulation());
        s->D = state[1].cast<int>();
        s->L = state[2].cast<int>();
        s->R = state[3].cast<double>();
        s->seed = state[4].cast<int>();
        s->kind = static_cast<EngineKind>(state[5].cast<int>());
        s->automatic = state[6].cast<bool>();
        s->Build();
        std::vector<Step> steps;
        for (py::handle item : state[7].cast<py::list>()) {
            const auto t = item.cast<py::tuple>();
            Step step;
            step.dir = t[0].cast<int>() > 0 ? HysteresisSimulation::UP : HysteresisSimulation::DOWN;
            step.bounded = t[1].cast<bool>();
            step.stop = t[2].cast<double>();
            step.flips = t[3].cast<long long>();
            step.trailingPeek = t[4].cast<bool>();
            step.setH = t[5].cast<bool>();
            steps.push_back(step);
        }
        s->Replay(steps);
        const auto M = state[8].cast<Count>();
        const auto H = state[9].cast<double>();
        if (static_cast<Count>(s->engine->M) != M || !SameDouble(s->field, H))
            throw py::value_error(Format("the saved simulation does not come back to the state it "
                                         "was saved in (M %lld, H %.17g; saved M %lld, H %.17g)",
                                         static_cast<long long>(s->engine->M), s->field,
                                         static_cast<long long>(M), H));
        return s;
    }

    // Everything Restore needs: the arguments, the engine chosen, the calls
    // that moved it, and M and H to check the restored state by.
    py::tuple State()
    {
        const InUse inUse(busy);
        py::list steps;
        for (const Step& step : history)
            steps.append(py::make_tuple(int(step.dir), step.bounded, step.stop, step.flips,
                                        step.trailingPeek, step.setH));
        return py::make_tuple(STATE_FORMAT, D, L, R, seed, static_cast<int>(kind), automatic, steps,
                              static_cast<Count>(engine->M), field);
    }

    py::dict Sweep(py::object until, py::object direction, py::object minSizeArg,
                   py::object profileArg, py::object extentArg, py::object limitArg,
                   py::object progress)
    {
        const DIR dir = DirectionArgument(direction);
        const Count minSize =
            IntegerArgument(minSizeArg, "min_size", std::numeric_limits<Count>::min(),
                            std::numeric_limits<Count>::max());
        const bool profile = BoolArgument(profileArg, "profile");
        const bool extent = BoolArgument(extentArg, "extent");
        const Count limit =
            IntegerArgument(limitArg, "chunk", 0, std::numeric_limits<Count>::max());
        if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
            throw py::type_error("progress must be callable, True, False or None, not " +
                                 TypeName(progress));
        if (dir == HysteresisSimulation::DOWN && !both)
            throw py::value_error("the bits engine sweeps up only: it cannot lower the field");
        if (minSize < 1)
            throw py::value_error(
                Format("min_size must be at least 1 (got %lld)", static_cast<long long>(minSize)));
        const InUse inUse(busy);
        const bool bounded = !until.is_none();
        double stop = 0.0;
        if (bounded) {
            stop = RealArgument(until, "until");
            if (std::isnan(stop))
                throw py::value_error("until must be a field, not nan");
            if (stop * dir < field * dir)
                throw py::value_error(
                    Format("until = %.17g lies %s the field H = %.17g: a sweep %s "
                           "can only %s it",
                           stop, dir > 0 ? "below" : "above", field, dir > 0 ? "up" : "down",
                           dir > 0 ? "raise" : "lower"));
        }

        AvalancheRecorder recorder(minSize, profile, extent);
        bool more = false;
        const double startH = field;
        const Count startM = engine->M;
        // Spins flipped so far, for the progress report.
        auto report = [&] { progress(std::llabs(Count(engine->M) - startM) / 2); };
        {
            Registration registration(*engine, recorder);
            py::gil_scoped_release release;
            InterruptCheck interrupts(progress.is_none() ? std::function<void()>() : report);
            SweepDriver sweep(*engine, dir);
            if (bounded)
                sweep.StopBeyond(stop);
            const StepCount count(NextStep(dir, bounded, stop), sweep);
            // A bounded sweep also ends when no spin is left that the engine's
            // search can find.
            more =
                sweep.Run(
                    [&] {
                        return limit > 0 && recorder.Recorded() >= static_cast<std::size_t>(limit);
                    },
                    [&] {
                        field = engine->H;
                        interrupts.AfterAvalanche();
                    }) == SweepDriver::STOPPED;
            if (bounded && !more) {
                field = stop;
                engine->HoldField(stop);
                count.step.setH = true;
            }
        }

        py::dict result;
        const auto n = static_cast<py::ssize_t>(recorder.Recorded());
        result["H"] = VectorArray(std::move(recorder.fields), {n}, py::dtype::of<double>());
        result["size"] = CountArray(std::move(recorder.sizes), {n});
        result["shells"] = CountArray(std::move(recorder.shells), {n});
        result["spanning"] = VectorArray(std::move(recorder.spanning), {n, D}, py::dtype("bool"));
        result["M"] = CountArray(std::move(recorder.magnetizations), {n});
        result["site"] = CountArray(std::move(recorder.sites), {n});
        if (profile) {
            const auto steps = static_cast<py::ssize_t>(recorder.profile.size());
            result["profile"] = CountArray(std::move(recorder.profile), {steps});
            result["profile_start"] = CountArray(std::move(recorder.profileStart), {n + 1});
        }
        if (extent)
            result["extent"] = CountArray(std::move(recorder.extent), {n, D});
        result["run"] = recorder.run;
        result["more"] = more;
        result["direction"] = int(dir);
        result["N"] = Count(engine->N);
        result["start_H"] = startH;
        result["start_M"] = startM;
        result["end_H"] = field;
        result["end_M"] = Count(engine->M);
        return result;
    }

    // The sweep to the end in C++ with no action at all: the measure of what
    // recording costs.
    void SweepBare()
    {
        const InUse inUse(busy);
        py::gil_scoped_release release;
        SweepDriver sweep(*engine);
        const StepCount count(NextStep(HysteresisSimulation::UP, false, 0.0), sweep);
        sweep.Run([] { return false; }, [&] { field = engine->H; });
    }

    std::vector<py::ssize_t> Shape() const { return std::vector<py::ssize_t>(D, L); }

    py::array Spins()
    {
        const InUse inUse(busy);
        py::array_t<std::int8_t> spins(Shape());
        std::int8_t* out = spins.mutable_data();
        const auto N = engine->N;
        if (stored) {
            for (decltype(engine->N) site = 0; site < N; ++site)
                out[site] = static_cast<std::int8_t>(stored->Spin(site));
        } else {
            // The engine numbers the sites of a large lattice by blocks.
            std::vector<int> coords(D, 0);
            for (decltype(engine->N) site = 0; site < N; ++site) {
                out[site] = (*bits)(coords.data()) ? 1 : -1;
                for (int i = D - 1; i >= 0 && ++coords[i] == L; --i)
                    coords[i] = 0;
            }
        }
        return std::move(spins);
    }

    py::array Fields()
    {
        const InUse inUse(busy);
        if (!stored)
            throw py::value_error("the bits engine stores no random fields: only the sorted and "
                                  "brute engines have them");
        py::array_t<double> fields(Shape());
        double* out = fields.mutable_data();
        stored->GetFields(out);
        return std::move(fields);
    }

    std::string Reason() const
    {
        if (automatic)
            return ChoiceReason(kind, D, L);
        return Format("engine='%s' was asked for", EngineShortName(kind));
    }

    int D = 0, L = 0, seed = 0;
    double R = 0.0;
    EngineKind kind = EngineKind::SORTED_LIST;
    bool automatic = false;  // chosen by engine="auto"
    std::unique_ptr<HysteresisSimulation> engine;
    BiDirectionalHysteresisSimulation* both = nullptr;
    StoredFieldHysteresisSimulation* stored = nullptr;
    BitsHysteresisSimulation* bits = nullptr;
    double field = 0.0;  // the field the history has reached
    bool busy = false;   // a call is using the engine (InUse)
    std::vector<Step> history;

private:
    Simulation() = default;

    static bool SameDouble(double a, double b)
    {
        return a == b || (std::isnan(a) && std::isnan(b));
    }

    // Refuses what cannot run, then makes the engine of kind, every spin down.
    void Build()
    {
        const double sites = std::pow(double(L), double(D));
        if (kind == EngineKind::BRUTE_FORCE && sites > double(BRUTE_FORCE_MAX_SITES))
            throw py::value_error(Format(
                "the brute force engine takes at most %lld sites, not %.4g (D = %d, L = %d): it "
                "scans every site before each avalanche, so this sweep could take %.2g hours; "
                "use engine='sorted', which gives the same avalanches",
                BRUTE_FORCE_MAX_SITES, sites, D, L,
                sites * sites / BRUTE_FORCE_READS_PER_SECOND / 3600));
        const MemoryCheck memory = CheckMemory(kind, D, L);
        if (!memory.fits) {
            PyErr_SetString(PyExc_MemoryError,
                            Format("the %s engine needs about %.4g bytes for D = %d, L = %d; "
                                   "%.4g are available",
                                   EngineName(kind), memory.needed, D, L, memory.available)
                                .c_str());
            throw py::error_already_set();
        }
        {
            py::gil_scoped_release release;
            engine = MakeEngine(kind, R, D, L, seed);
        }
        both = dynamic_cast<BiDirectionalHysteresisSimulation*>(engine.get());
        stored = dynamic_cast<StoredFieldHysteresisSimulation*>(engine.get());
        bits = dynamic_cast<BitsHysteresisSimulation*>(engine.get());
        // With every spin down the stored-field engines are at any field below
        // their first avalanche; the bits engine starts where its sweep starts.
        field = bits ? engine->H : -std::numeric_limits<double>::infinity();
    }

    // The step a sweep's calls are counted in: the last one, when the sweep makes
    // the very calls it would have gone on with (same direction and bound, and it
    // ended with a flip, not a look ahead, leaving H where the flip left it: a
    // chunk or an interrupted sweep followed by the rest), else a new one. So a
    // sweep in a million chunks is saved as one step.
    Step& NextStep(DIR dir, bool bounded, double stop)
    {
        if (!history.empty()) {
            Step& last = history.back();
            if (last.dir == dir && last.bounded == bounded && (!bounded || last.stop == stop) &&
                !last.trailingPeek && !last.setH)
                return last;
        }
        Step& step = history.emplace_back();
        step.dir = dir;
        step.bounded = bounded;
        step.stop = stop;
        return step;
    }

    // Makes the calls of the steps again, in order, on this engine: the very
    // calls, whatever they find.
    void Replay(const std::vector<Step>& steps)
    {
        py::gil_scoped_release release;
        InterruptCheck interrupts;
        for (const Step& saved : steps) {
            Step& step = history.emplace_back();
            step.dir = saved.dir;
            step.bounded = saved.bounded;
            step.stop = saved.stop;
            {
                SweepDriver sweep(*engine, saved.dir);
                const StepCount count(step, sweep);
                double next;
                while (sweep.Calls() < saved.flips) {
                    if (saved.bounded)
                        sweep.Peek(&next);
                    if (sweep.Next())
                        field = engine->H;
                    interrupts.AfterAvalanche();
                }
                if (saved.trailingPeek)
                    sweep.Peek(&next);
            }
            if (saved.setH) {
                field = saved.stop;
                engine->HoldField(saved.stop);
                step.setH = true;
            }
        }
    }
};

}  // namespace

PYBIND11_MODULE(_engines, m)
{
    m.doc() = "The avalanche engines of the random-field Ising model simulator (the package's "
              "rfim.Simulation wraps them).";
    m.attr("BRUTE_FORCE_MAX_SITES") = BRUTE_FORCE_MAX_SITES;
    m.attr("BUILT_FOR") = RFIM_BUILT_FOR;
    m.def("choose", [](py::object Darg, py::object Larg) {
        const int D = IntArgument(Darg, "D"), L = IntArgument(Larg, "L");
        const std::string problem = LatticeProblem(D, L);
        if (!problem.empty())
            throw py::value_error(problem);
        const EngineKind kind = ChooseEngine(D, L);
        return py::make_tuple(EngineShortName(kind), ChoiceReason(kind, D, L));
    });

    py::class_<Simulation>(m, "Simulation")
        .def(py::init<py::object, py::object, py::object, py::object, py::object>(), py::arg("D"),
             py::arg("L"), py::arg("R"), py::arg("seed"), py::arg("engine"))
        .def_static("restore", &Simulation::Restore)
        .def("state", &Simulation::State)
        .def_readonly("D", &Simulation::D)
        .def_readonly("L", &Simulation::L)
        .def_readonly("R", &Simulation::R)
        .def_readonly("seed", &Simulation::seed)
        .def_readonly("automatic", &Simulation::automatic)
        .def_property_readonly("N", [](const Simulation& s) { return Count(s.engine->N); })
        .def_property_readonly("engine",
                               [](const Simulation& s) { return EngineShortName(s.kind); })
        .def_property_readonly("reason", &Simulation::Reason)
        .def_property_readonly("H", [](const Simulation& s) { return s.field; })
        .def_property_readonly("M", [](const Simulation& s) { return Count(s.engine->M); })
        .def("sweep", &Simulation::Sweep, py::arg("until"), py::arg("direction"),
             py::arg("min_size"), py::arg("profile"), py::arg("extent"), py::arg("chunk"),
             py::arg("progress"))
        .def("sweep_bare", &Simulation::SweepBare)
        .def("spins", &Simulation::Spins)
        .def("fields", &Simulation::Fields);
}
