// MofHRealAction: the magnetization per spin M(H) on a fixed grid of fields,
// centred automatically where the spanning avalanches are expected for the
// run's dimension and disorder. Derived series: "DMdH" (the slope),
// "M_Lower" (the loop below the first spanning avalanche) and "M_Upper" (above
// the last one). The action itself is the series "MofHReal".
#pragma once

#include <memory>
#include <vector>

#include "HysteresisFiles/SpinFlipAction.h"
#include "HysteresisFiles/XYData.h"

namespace rfim {

class CheckSpanningAction;

class MofHRealAction : public SpinFlipAction, public XYData {
public:
    class DMdHData : public XYData {
    public:
        explicit DMdHData(const MofHRealAction* owner);
        int GetNumPoints() const override;
        double GetX(int i) const override;
        double GetY(int i) const override;

    private:
        const MofHRealAction* owner;
    };

    class MLowerData : public XYData {
    public:
        explicit MLowerData(const MofHRealAction* owner);
        int GetNumPoints() const override;
        double GetX(int i) const override { return owner->GetH(i); }
        double GetY(int i) const override { return owner->GetM(i); }

    private:
        const MofHRealAction* owner;
    };

    class MUpperData : public XYData {
    public:
        explicit MUpperData(const MofHRealAction* owner);
        int GetNumPoints() const override;
        double GetX(int i) const override;
        double GetY(int i) const override;

    private:
        const MofHRealAction* owner;
    };

    // numPoints grid intervals, numPoints + 1 grid fields.
    MofHRealAction(CheckSpanningAction* check, int numPoints);

    void flip(const int*) override {}
    void endAvalanche(double H) override;
    void SetUpAction() override;

    int GetTotalPoints() const { return numPoints; }
    // Grid fields recorded before the first spanning avalanche; every recorded
    // field when none has spanned in this run.
    int GetFirstSpanning() const { return anySpanning ? firstSpanning : pointsDone; }
    int GetLastSpanning() const { return lastSpanning; }
    bool AnySpanning() const { return anySpanning; }
    double GetH(int i) const { return fieldGrid[i]; }
    double GetM(int i) const { return magnetization[i]; }
    double GetDMdH(int i, int j) const;

    XYData* GetDMdHData() { return dMdHData.get(); }
    XYData* GetLowerData() { return lowerData.get(); }
    XYData* GetUpperData() { return upperData.get(); }

    int GetNumPoints() const override { return pointsDone; }
    double GetX(int i) const override { return fieldGrid[i]; }
    double GetY(int i) const override { return magnetization[i]; }

private:
    void SetGrid(double Hmin, double Hmax);

    std::unique_ptr<DMdHData> dMdHData;
    std::unique_ptr<MLowerData> lowerData;
    std::unique_ptr<MUpperData> upperData;
    std::vector<double> fieldGrid;      // numPoints + 1 fields, ascending
    std::vector<double> magnetization;  // M per spin at each grid field
    int numPoints;
    int pointsDone = 0;
    int firstSpanning = 0;
    int lastSpanning = 0;
    bool anySpanning = false;
    double lastM = 0.0;
    CheckSpanningAction* check;
    int dimension = 0;
};

}  // namespace rfim
