// SpinFlipAction: the observer interface through which engines report every
// spin flip and every avalanche end to the measurements.
#pragma once

namespace rfim {

class HysteresisSimulation;

class SpinFlipAction {
public:
    // The engine this action is registered with; set at registration, not owned.
    HysteresisSimulation* simulation = nullptr;

    // One call per flipped spin; coords holds D coordinates, axis 0 first, and
    // belongs to the engine: it is valid only during the call.
    virtual void flip(const int* coords) = 0;
    // One call when an avalanche is complete, with the field it happened at.
    virtual void endAvalanche(double H) = 0;
    // Called at registration, after simulation is set: size and clear tables.
    virtual void SetUpAction() {}

protected:
    // Actions are owned and destroyed through their concrete types.
    ~SpinFlipAction() = default;
};

}  // namespace rfim
