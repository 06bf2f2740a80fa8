// rfim._engines: the avalanche engines for Python. A Simulation holds one engine
// and any history of the field; a sweep runs in C++ with the GIL released and
// records its avalanches through an observer into arrays that numpy takes over
// without a copy.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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

using namespace rfim;

namespace py = pybind11;

namespace {

using DIR = HysteresisSimulation::DIR;

// The names a notebook uses for the engines, in the order of EngineKind.
const char* ShortName(EngineKind kind)
{
    switch (kind) {
    case EngineKind::BITS:
        return "bits";
    case EngineKind::SORTED_LIST:
        return "sorted";
    case EngineKind::BRUTE_FORCE:
        return "brute";
    }
    return "unknown";
}

std::string TypeName(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

// An int argument, refused as the batch programs refuse it: a non-integer is a
// TypeError, an integer outside the range of int a ValueError.
int IntArgument(py::handle value, const char* name)
{
    if (!PyIndex_Check(value.ptr()))
        throw py::type_error(Format("%s must be an integer, not %s", name, TypeName(value).c_str()));
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index)
        throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || v < INT_MIN || v > INT_MAX)
        throw py::value_error(Format("%s %s: out of range, integers run from %d to %d", name,
                                     std::string(py::str(index)).c_str(), INT_MIN, INT_MAX));
    return static_cast<int>(v);
}

// A real argument: any number but a complex one; text is a TypeError.
double RealArgument(py::handle value, const char* name)
{
    PyNumberMethods* number = Py_TYPE(value.ptr())->tp_as_number;
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || number == nullptr ||
        (number->nb_float == nullptr && number->nb_index == nullptr))
        throw py::type_error(Format("%s must be a real number, not %s", name, TypeName(value).c_str()));
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred())
        throw py::error_already_set();
    return v;
}

EngineKind EngineArgument(py::handle value, int D, int L)
{
    if (!PyUnicode_Check(value.ptr()))
        throw py::type_error("engine must be a string, not " + TypeName(value));
    const std::string name = py::str(value);
    if (name == "auto")
        return ChooseEngine(D, L);
    // The notebook's short names, and the programs' names as they print them.
    for (EngineKind kind : {EngineKind::SORTED_LIST, EngineKind::BRUTE_FORCE, EngineKind::BITS})
        if (name == ShortName(kind) || name == EngineName(kind))
            return kind;
    throw py::value_error("engine must be one of 'auto', 'sorted', 'brute', 'bits' (got '" + name +
                          "')");
}

DIR DirectionArgument(const std::string& direction)
{
    if (direction == "up")
        return HysteresisSimulation::UP;
    if (direction == "down")
        return HysteresisSimulation::DOWN;
    throw py::value_error("direction must be 'up' or 'down' (got '" + direction + "')");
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

// Records the avalanches of a sweep of at least minSize spins, one entry per
// avalanche in each array, and with profile the spins flipped in each time
// step. Registered with the engine for one sweep; the per-flip work is the
// spanning test and, for the first flip, the trigger's site.
class AvalancheRecorder : public SpinFlipAction {
public:
    AvalancheRecorder(HysteresisSimulation& engine, long long minSize, bool profile)
        : engine(engine),
          minSize(minSize),
          profiling(profile),
          lastM(engine.M),
          strides(engine.D, 1)
    {
        for (int i = engine.D - 2; i >= 0; --i)
            strides[i] = strides[i + 1] * engine.L;
        check.simulation = &engine;
        check.SetUpAction();
        if (profiling)
            profileStart.push_back(0);
    }

    void flip(const int* coords) override
    {
        check.flip(coords);
        if (first) {
            first = false;
            std::int64_t site = 0;
            for (int i = 0; i < engine.D; ++i)
                site += strides[i] * coords[i];
            trigger = site;
        }
        if (profiling) {
            const std::size_t step = profileBegin + static_cast<std::size_t>(engine.shells);
            if (step >= profile.size())
                profile.resize(step + 1, 0);
            ++profile[step];
        }
    }

    void endAvalanche(double H) override
    {
        check.endAvalanche(H);
        first = true;
        const long long size = std::llabs(static_cast<long long>(engine.M) - lastM) / 2;
        lastM = engine.M;
        ++run;
        if (size < minSize) {
            if (profiling)
                profile.resize(profileBegin);
            return;
        }
        fields.push_back(H);
        sizes.push_back(size);
        shells.push_back(engine.shells);
        const bool spans = check.IsSpanning();
        for (int d = 0; d < engine.D; ++d)
            spanning.push_back(spans && check.SpatialExtent(d) == engine.L);
        magnetizations.push_back(engine.M);
        sites.push_back(trigger);
        if (profiling) {
            // Every time step counts, also one made only of sites already flipped.
            profile.resize(profileBegin + static_cast<std::size_t>(engine.shells), 0);
            profileBegin = profile.size();
            profileStart.push_back(static_cast<std::int64_t>(profileBegin));
        }
    }

    std::size_t Recorded() const { return fields.size(); }
    long long Run() const { return run; }

    HysteresisSimulation& engine;
    const long long minSize;
    const bool profiling;
    CheckSpanningAction check;
    long long lastM;
    std::vector<std::int64_t> strides;
    bool first = true;
    std::int64_t trigger = -1;
    long long run = 0;
    std::vector<double> fields;
    // Counts and site numbers pass 2^31 on the bits engine's largest lattices.
    std::vector<std::int64_t> sizes;
    std::vector<std::int64_t> shells;
    std::vector<std::uint8_t> spanning;  // D entries an avalanche
    std::vector<std::int64_t> magnetizations;
    std::vector<std::int64_t> sites;
    std::vector<std::int64_t> profile;
    std::vector<std::int64_t> profileStart;
    std::size_t profileBegin = 0;  // where the avalanche in progress starts in profile
};

// The recorder is an action of the engine for the duration of one sweep only.
class Registration {
public:
    Registration(HysteresisSimulation& engine, SpinFlipAction& action) : engine(engine)
    {
        engine.AddAction(action);
    }
    ~Registration() { engine.actions.pop_back(); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    HysteresisSimulation& engine;
};

// Looks for Ctrl-C now and then during a sweep that runs without the GIL: every
// CHECK_EVERY avalanches it reads the clock, and once INTERVAL has passed it
// takes the GIL and lets Python run its signal handlers. A KeyboardInterrupt
// (or any error they raise) then leaves the sweep at an avalanche boundary.
class InterruptCheck {
public:
    static constexpr int CHECK_EVERY = 32;
    static constexpr std::chrono::milliseconds INTERVAL{20};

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
    }

private:
    int count = 0;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

// The avalanches of one sweep, as numpy arrays (one entry per avalanche).
struct Avalanches {
    py::array H, size, shells, spanning, M, site;
    py::object profile, profileStart;  // None unless the sweep recorded profiles
    long long run = 0;                 // avalanches run, recorded or not
    bool more = false;                 // stopped at the chunk limit
    int direction = 1;
    long long N = 0;
    double startH = 0.0, endH = 0.0;  // the field before and after the sweep
    long long startM = 0;              // M before the sweep

    py::ssize_t Length() const { return size.shape(0); }
};

// Marks a simulation as in use by one call for as long as the call runs,
// GIL or not: a second thread that calls it meanwhile gets an error instead
// of sharing the engine. Set and cleared with the GIL held.
class InUse {
public:
    explicit InUse(bool& busy) : busy(busy)
    {
        if (busy)
            throw std::runtime_error("this simulation is busy in another thread: one call at a time");
        busy = true;
    }
    ~InUse() { busy = false; }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;

private:
    bool& busy;
};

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
        kind = EngineArgument(engineArg, D, L);
        // The engines that store their fields hold fewer sites than the bits engine.
        if (kind != EngineKind::BITS) {
            problem = StoredFieldLatticeProblem(D, L);
            if (!problem.empty())
                throw py::value_error(problem);
        }
        const double needed = RunMemory(kind, D, L);
        const double available = MemoryAvailable();
        if (available > 0 && needed > available) {
            PyErr_SetString(PyExc_MemoryError,
                            Format("the %s engine needs about %.4g bytes for D = %d, L = %d; "
                                   "%.4g are available",
                                   EngineName(kind), needed, D, L, available)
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

    Avalanches Sweep(py::object until, const std::string& direction, long long minSize,
                     bool profile, long long limit)
    {
        const DIR dir = DirectionArgument(direction);
        if (dir == HysteresisSimulation::DOWN && !both)
            throw py::value_error("the bits engine sweeps up only: it cannot lower the field");
        if (minSize < 1)
            throw py::value_error(Format("min_size must be at least 1 (got %lld)", minSize));
        const InUse inUse(busy);
        const bool bounded = !until.is_none();
        double stop = 0.0;
        if (bounded) {
            stop = RealArgument(until, "until");
            if (std::isnan(stop))
                throw py::value_error("until must be a field, not nan");
            if (stop * dir < field * dir)
                throw py::value_error(Format("until = %.17g lies %s the field H = %.17g: a sweep %s "
                                             "can only %s it",
                                             stop, dir > 0 ? "below" : "above", field,
                                             direction.c_str(), dir > 0 ? "raise" : "lower"));
        }

        AvalancheRecorder recorder(*engine, minSize, profile);
        bool more = false;
        const double startH = field;
        const long long startM = engine->M;
        {
            Registration registration(*engine, recorder);
            py::gil_scoped_release release;
            InterruptCheck interrupts;
            const long long target = dir * engine->N;
            for (;;) {
                if (limit > 0 && recorder.Recorded() >= static_cast<std::size_t>(limit)) {
                    more = true;
                    break;
                }
                if (bounded) {
                    double next;
                    const bool any = both ? both->PeekNext(dir, &next) : engine->PeekNext(&next);
                    if (!any || next * dir > stop * dir)
                        break;
                } else if (engine->M == target) {
                    break;
                }
                const long long before = engine->M;
                if (both)
                    both->FlipNext(dir);
                else
                    engine->FlipNext();
                // No spin left that the engine's search can find.
                if (engine->M == before)
                    break;
                field = engine->H;
                interrupts.AfterAvalanche();
            }
            if (bounded && !more) {
                field = stop;
                engine->H = stop;
            }
        }

        Avalanches result;
        const auto n = static_cast<py::ssize_t>(recorder.Recorded());
        result.H = VectorArray(std::move(recorder.fields), {n}, py::dtype::of<double>());
        result.size = VectorArray(std::move(recorder.sizes), {n}, py::dtype::of<std::int64_t>());
        result.shells = VectorArray(std::move(recorder.shells), {n}, py::dtype::of<std::int64_t>());
        result.spanning = VectorArray(std::move(recorder.spanning), {n, D}, py::dtype("bool"));
        result.M = VectorArray(std::move(recorder.magnetizations), {n}, py::dtype::of<std::int64_t>());
        result.site = VectorArray(std::move(recorder.sites), {n}, py::dtype::of<std::int64_t>());
        if (profile) {
            const auto steps = static_cast<py::ssize_t>(recorder.profile.size());
            result.profile = VectorArray(std::move(recorder.profile), {steps},
                                         py::dtype::of<std::int64_t>());
            result.profileStart = VectorArray(std::move(recorder.profileStart), {n + 1},
                                              py::dtype::of<std::int64_t>());
        } else {
            result.profile = py::none();
            result.profileStart = py::none();
        }
        result.run = recorder.Run();
        result.more = more;
        result.direction = dir;
        result.N = engine->N;
        result.startH = startH;
        result.startM = startM;
        result.endH = field;
        return result;
    }

    // The sweep to the end in C++ with no action at all: the measure of what
    // recording costs.
    void SweepBare()
    {
        const InUse inUse(busy);
        py::gil_scoped_release release;
        while (engine->M < engine->N) {
            const long long before = engine->M;
            engine->FlipNext();
            if (engine->M == before)
                break;
        }
        field = engine->H;
    }

    std::vector<py::ssize_t> Shape() const { return std::vector<py::ssize_t>(D, L); }

    py::array Spins()
    {
        const InUse inUse(busy);
        py::array_t<std::int8_t> spins(Shape());
        std::int8_t* out = spins.mutable_data();
        const long long N = engine->N;
        if (stored) {
            for (int site = 0; site < N; ++site)
                out[site] = static_cast<std::int8_t>(stored->Spin(site));
        } else {
            // The engine numbers the sites of a large lattice by blocks.
            std::vector<int> coords(D, 0);
            for (long long site = 0; site < N; ++site) {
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

    int D = 0, L = 0, seed = 0;
    double R = 0.0;
    EngineKind kind = EngineKind::SORTED_LIST;
    std::unique_ptr<HysteresisSimulation> engine;
    BiDirectionalHysteresisSimulation* both = nullptr;
    StoredFieldHysteresisSimulation* stored = nullptr;
    BitsHysteresisSimulation* bits = nullptr;
    double field = 0.0;  // the field the history has reached
    bool busy = false;   // a call is using the engine (InUse)
};

}  // namespace

PYBIND11_MODULE(_engines, m)
{
    m.doc() = "The avalanche engines of the random-field Ising model simulator.";

    py::class_<Avalanches>(m, "Avalanches", R"(The avalanches of one sweep, in order.

Arrays with one entry per recorded avalanche (len() is their number):
  H         float64  field at which the avalanche started
  size      int64    spins flipped
  shells    int64    duration in time steps
  spanning  bool     shape (n, D): the avalanche spans the lattice along axis d
  M         int64    magnetization (sum of spins, -N..N) after the avalanche
  site      int64    the site that triggered it (index into spins().ravel())
With profile=True, profile (int64, spins flipped in each time step of every
avalanche, one flat array) and profile_start (int64, n + 1 offsets into it);
otherwise both are None. run counts the avalanches run, recorded or not
(min_size); direction is +1 (up) or -1 (down); start_H and start_M are the
field and M before the sweep, end_H the field after it, N the number of spins.)")
        .def_readonly("H", &Avalanches::H)
        .def_readonly("size", &Avalanches::size)
        .def_readonly("shells", &Avalanches::shells)
        .def_readonly("spanning", &Avalanches::spanning)
        .def_readonly("M", &Avalanches::M)
        .def_readonly("site", &Avalanches::site)
        .def_readonly("profile", &Avalanches::profile)
        .def_readonly("profile_start", &Avalanches::profileStart)
        .def_readonly("run", &Avalanches::run)
        .def_readonly("direction", &Avalanches::direction)
        .def_readonly("N", &Avalanches::N)
        .def_readonly("start_H", &Avalanches::startH)
        .def_readonly("start_M", &Avalanches::startM)
        .def_readonly("end_H", &Avalanches::endH)
        .def_readonly("_more", &Avalanches::more)
        .def("__len__", &Avalanches::Length)
        .def("__repr__", [](const Avalanches& a) {
            return Format("<rfim.Avalanches: %lld recorded of %lld run, %s>",
                          static_cast<long long>(a.Length()), a.run,
                          a.direction > 0 ? "up" : "down");
        });

    py::class_<Simulation>(m, "Simulation", R"(One run of an avalanche engine.

Simulation(D, L, R, seed=1, engine="auto") builds the lattice of side L in D
dimensions with Gaussian random fields of width R drawn from seed, every spin
down. engine is "sorted", "brute", "bits" or "auto" (the sorted list while its
memory fits 256 MB, the bits engine beyond, as the batch programs choose).)")
        .def(py::init<py::object, py::object, py::object, py::object, py::object>(), py::arg("D"),
             py::arg("L"), py::arg("R"), py::arg("seed") = 1, py::arg("engine") = "auto")
        .def_readonly("D", &Simulation::D)
        .def_readonly("L", &Simulation::L)
        .def_readonly("R", &Simulation::R)
        .def_readonly("seed", &Simulation::seed)
        .def_property_readonly("N", [](const Simulation& s) { return s.engine->N; })
        .def_property_readonly("engine", [](const Simulation& s) { return ShortName(s.kind); })
        .def_property_readonly("H", [](const Simulation& s) { return s.field; },
                               "The field the history has reached (-inf before the first "
                               "avalanche of a stored-field engine).")
        .def_property_readonly("M", [](const Simulation& s) { return s.engine->M; },
                               "The magnetization: the sum of all spins, -N..N.")
        .def("sweep",
             [](Simulation& s, py::object until, const std::string& direction, long long minSize,
                bool profile) { return s.Sweep(until, direction, minSize, profile, 0); },
             py::arg("until") = py::none(), py::arg("direction") = "up", py::arg("min_size") = 1,
             py::arg("profile") = false,
             R"(Runs avalanches in order in the direction "up" or "down" until the next one
would start beyond until (or until no spin is left to flip), leaves H at until
(or at the last avalanche's field when until is None), and returns the
avalanches of at least min_size spins as an Avalanches object.)")
        .def("_sweep", &Simulation::Sweep, py::arg("until"), py::arg("direction"),
             py::arg("min_size"), py::arg("profile"), py::arg("limit"))
        .def("_sweep_bare", &Simulation::SweepBare)
        .def("spins", &Simulation::Spins,
             "A copy of the spins (+1 up, -1 down) as int8, shape (L,)*D.")
        .def("fields", &Simulation::Fields,
             "A copy of the random fields as float64, shape (L,)*D (not for the bits engine).");
}
