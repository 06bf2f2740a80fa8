// Engine base: parameters, lattice size checks and action notification.
#include "HysteresisFiles/HysteresisSimulation.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "HysteresisFiles/SpinFlipAction.h"

namespace rfim {

std::string LatticeProblem(int D, int L)
{
    if (D < 1)
        return "the dimension D must be at least 1 (got " + std::to_string(D) + ")";
    if (D > 64)
        return "the dimension D must be at most 64 (got " + std::to_string(D) + ")";
    if (L < 1)
        return "the side length L must be at least 1 (got " + std::to_string(L) + ")";
    long long n = 1;
    for (int i = 0; i < D; ++i) {
        n *= L;
        if (n > MAX_SITES)
            return "the lattice has L^D = " + std::to_string(L) + "^" + std::to_string(D) +
                   " sites, more than the 2147483647 an engine can hold";
    }
    return {};
}

std::string DisorderProblem(double R)
{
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
}

HysteresisSimulation::~HysteresisSimulation() = default;

bool HysteresisSimulation::PeekNext(double*)
{
    throw std::logic_error("this engine cannot look at its next avalanche");
}

void HysteresisSimulation::AddAction(SpinFlipAction& action)
{
    actions.push_back(&action);
    action.simulation = this;
    action.SetUpAction();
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
