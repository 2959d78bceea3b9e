// ModulatableParameter<P>: a parameter with an auto-modulator companion that modulation sources set
// while the user's setting stays untouched; the module combines the two in its own processing.
#pragma once

#include "params/direct_parameter.h"
#include "params/parameter.h"

#include <string>

namespace qel {

// The modulation side that module records and module code see.
class ModulatableParameterInterface {
public:
    static constexpr int kCompanionIdOffset = 2743;
    static constexpr const char* kCompanionSuffix = "_auto_modulator";

    DirectSmoothParameter modulation; // the auto-modulator companion
    bool wrappedSmoothed = false;
    bool autoModulatorInstalled = false;

    virtual ~ModulatableParameterInterface() = default;

    virtual Parameter* getParameter() = 0;
    // 0 for an unsmoothed parameter; 1 for a smoothed one, 2 once its companion is installed.
    virtual int getModulationKind() const = 0;
    // The companion's ramp for true; for false the parameter's own ramp, or the companion's when the
    // parameter has none.
    virtual LinearRamp* getModulationTarget(bool wanted) = 0;

    // Prepares the companion when the parameter joins a module record: id + 2743, the name with the
    // suffix, at rest on 0, ramping over the parameter's own smoothing length, and wide open.
    void installAutoModulator();

protected:
    ModulatableParameterInterface() = default;
    ModulatableParameterInterface(const ModulatableParameterInterface&) = default;
    ModulatableParameterInterface& operator=(const ModulatableParameterInterface&) = default;
};

template <class P>
class ModulatableParameter : public ModulatableParameterInterface, public P {
public:
    Parameter* getParameter() override { return this; }

    int getModulationKind() const override
    {
        if (!isSmoothed())
            return 0;
        return autoModulatorInstalled ? 2 : 1;
    }

    LinearRamp* getModulationTarget(bool wanted) override
    {
        if (!isSmoothed() || wanted)
            return &modulation.ramp;
        return P::getSmoothingState(false);
    }

    int getSmoothingKind() const override { return getModulationKind(); }
    LinearRamp* getSmoothingState(bool second) override { return getModulationTarget(second); }

private:
    bool isSmoothed() const { return P::getSmoothingKind() != 0; }
};

} // namespace qel
