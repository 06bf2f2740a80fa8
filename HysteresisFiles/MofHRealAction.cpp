// Magnetization loop on an automatic field grid.
#include "HysteresisFiles/MofHRealAction.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "HysteresisFiles/CheckSpanningAction.h"
#include "HysteresisFiles/HysteresisSimulation.h"

namespace rfim {

MofHRealAction::DMdHData::DMdHData(const MofHRealAction* owner_) : XYData("DMdH"), owner(owner_) {}

int MofHRealAction::DMdHData::GetNumPoints() const { return std::max(owner->pointsDone - 1, 0); }

double MofHRealAction::DMdHData::GetX(int i) const
{
    return (owner->fieldGrid[i] + owner->fieldGrid[i + 1]) * 0.5;
}

double MofHRealAction::DMdHData::GetY(int i) const { return owner->GetDMdH(i, i + 1); }

MofHRealAction::MLowerData::MLowerData(const MofHRealAction* owner_)
    : XYData("M_Lower"), owner(owner_)
{
}

int MofHRealAction::MLowerData::GetNumPoints() const { return owner->GetFirstSpanning(); }

MofHRealAction::MUpperData::MUpperData(const MofHRealAction* owner_)
    : XYData("M_Upper"), owner(owner_)
{
}

int MofHRealAction::MUpperData::GetNumPoints() const
{
    return owner->GetTotalPoints() - owner->GetLastSpanning() - 1;
}

// The upper branch runs downwards from the top of the grid to just above the
// last spanning avalanche.
double MofHRealAction::MUpperData::GetX(int i) const
{
    return owner->GetH(owner->numPoints - i - 1);
}

double MofHRealAction::MUpperData::GetY(int i) const
{
    // The text of an assertion is part of its message.
    // clang-format off
    assert(i<GetNumPoints()&&(i>=0));
    // clang-format on
    const int j = owner->numPoints - i - 1;
    // A field the sweep never reached: every spin was already up.
    return j >= owner->pointsDone ? 1.0 : owner->GetM(j);
}

MofHRealAction::MofHRealAction(CheckSpanningAction* check_, int numPoints_)
    : XYData("MofHReal"),
      dMdHData(std::make_unique<DMdHData>(this)),
      lowerData(std::make_unique<MLowerData>(this)),
      upperData(std::make_unique<MUpperData>(this)),
      fieldGrid(numPoints_ + 1, 0.0),
      magnetization(numPoints_ + 1, 0.0),
      numPoints(numPoints_),
      check(check_)
{
}

void MofHRealAction::SetGrid(double Hmin, double Hmax)
{
    for (int i = 0; i <= numPoints; ++i)
        fieldGrid[i] = Hmin + (Hmax - Hmin) * i / numPoints;
}

void MofHRealAction::SetUpAction()
{
    pointsDone = 0;
    lastSpanning = numPoints - 1;
    lastM = -simulation->N;
    anySpanning = false;
    if (simulation->D == dimension)
        return;
    dimension = simulation->D;
    const double R = simulation->R;
    if (dimension == 2) {
        // In two dimensions the loop's big jump narrows quickly with disorder.
        const double t = -2.89 / (R * R);
        const double c = 1.31 + 0.05 * R;
        const double h = 8.299999999999999 * std::exp(t);
        SetGrid(c - h, c + h);
        return;
    }
    // Centre on the field of the big avalanches, which moves linearly with the
    // distance from the critical disorder Rc; the window widens as a power of it.
    struct Critical {
        double Rc, Hc, s, a;
    };
    Critical k{dimension + 1.0, 1.0, 0.0, 1.5};
    if (dimension == 3)
        k = {2.16, 1.435, 0.39, 1.81};
    else if (dimension == 4)
        k = {4.1, 1.265, 0.46, 1.73};
    else if (dimension == 5)
        k = {5.96, 1.175, 0.32, 1.57};
    const double r = R - k.Rc;
    const double p = R == k.Rc ? 0.5 : std::pow(std::fabs(r), k.a);
    const double w = std::max(p, 0.5);
    const double c = k.Hc - k.s * r;
    SetGrid(c - 2 * w, c + 2 * w);
}

void MofHRealAction::endAvalanche(double H)
{
    const bool spans = check->IsSpanning();
    if (spans && !anySpanning) {
        anySpanning = true;
        firstSpanning = pointsDone;
    }
    // Grid fields reached or passed get the plateau before this avalanche.
    while (pointsDone <= numPoints && fieldGrid[pointsDone] - 1e-14 <= H) {
        magnetization[pointsDone] = lastM / simulation->N;
        ++pointsDone;
    }
    lastM = simulation->M;
    if (spans)
        lastSpanning = pointsDone;
}

double MofHRealAction::GetDMdH(int i, int j) const
{
    if (i >= pointsDone - 1)
        return 0;
    return (magnetization[j] - magnetization[i]) / (fieldGrid[j] - fieldGrid[i]);
}

}  // namespace rfim
