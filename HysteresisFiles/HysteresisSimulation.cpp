// Engine base: parameters, lattice size checks and action notification.
#include "HysteresisFiles/HysteresisSimulation.h"

#include <cmath>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "HysteresisFiles/SpinFlipAction.h"

namespace rfim {

namespace {

// Why L^D passes most, or an empty text; D and L are at least 1.
std::string SitesProblem(int D, int L, long long most, const std::string& holder)
{
    long long n = 1;
    for (int i = 0; i < D; ++i) {
        if (n > most / L)
            return "the lattice has L^D = " + std::to_string(L) + "^" + std::to_string(D) +
                   " sites, more than the " + std::to_string(most) + " " + holder + " can hold";
        n *= L;
    }
    return {};
}

}  // namespace

std::string LatticeProblem(int D, int L)
{
    if (D < 1)
        return "the dimension D must be at least 1 (got " + std::to_string(D) + ")";
    if (D > 64)
        return "the dimension D must be at most 64 (got " + std::to_string(D) + ")";
    if (L < 1)
        return "the side length L must be at least 1 (got " + std::to_string(L) + ")";
    return SitesProblem(D, L, MAX_SITES, "an engine");
}

std::string StoredFieldLatticeProblem(int D, int L)
{
    const std::string problem = LatticeProblem(D, L);
    if (!problem.empty())
        return problem;
    return SitesProblem(D, L, MAX_STORED_FIELD_SITES, "the sorted list and brute force engines");
}

std::string DisorderProblem(double R)
{
    // A NaN fails this comparison too and so gets the message.
    if (std::fabs(R) <= MAX_DISORDER)
        return {};
    std::ostringstream message;
    message << "the disorder R must be a finite number between -1e15 and 1e15 (got " << R << ")";
    return message.str();
}

namespace {

// D once D, L and R are known to be sound: nothing is computed from them before
// (2D does not fit an int for the largest D).
int CheckedDimension(double R, int D, int L)
{
    std::string problem = LatticeProblem(D, L);
    if (problem.empty())
        problem = DisorderProblem(R);
    if (!problem.empty())
        throw std::invalid_argument(problem);
    return D;
}

}  // namespace

HysteresisSimulation::HysteresisSimulation(double R_, int D_, int L_)
    : R(R_), D(CheckedDimension(R_, D_, L_)), L(L_), N(1), Z(2 * D), H(0.0), M(0), shells(0)
{
    for (int i = 0; i < D; ++i)
        N *= L;
    M = -N;
    avalancheStartM = M;
}

HysteresisSimulation::~HysteresisSimulation() = default;

bool HysteresisSimulation::PeekNext(double*)
{
    throw std::logic_error("this engine cannot look at its next avalanche");
}

void HysteresisSimulation::AddAction(SpinFlipAction& action)
{
    actions.push_back(&action);
    // Set before SetUpAction so that the set-up can already read the engine.
    action.simulation = this;
    action.SetUpAction();
}

void HysteresisSimulation::RemoveAction(SpinFlipAction& action)
{
    for (auto a = actions.rbegin(); a != actions.rend(); ++a)
        if (*a == &action) {
            actions.erase(std::next(a).base());
            return;
        }
}

void HysteresisSimulation::NotifyFlip(const int* coords) const
{
    for (SpinFlipAction* action : actions)
        action->flip(coords);
}

void HysteresisSimulation::NotifyEndAvalanche() const
{
    for (SpinFlipAction* action : actions)
        action->endAvalanche(H);
}

}  // namespace rfim
