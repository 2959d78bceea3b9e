// VoltageVibrato ("qt3_voltage_vibrato"): a sine vibrato added to a control signal, faded in
// after a delay from each rising gate, over a depth that is present all the time.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"

#include <cstdint>
#include <iosfwd>

namespace qel {

// Input 1 the gate (high from 0.1), input 2 the signal; output 1 the signal plus the vibrato.
class VoltageVibrato : public StandardModule {
public:
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 1;

    enum Stage : int32_t { kDelay = 0, kFade = 1, kFull = 2 };

    DirectParameter delay;                             // id 1, 0 .. 5 s
    DirectParameter fade;                              // id 2, 0 .. 5 s
    ModulatableParameter<DirectSmoothParameter> rate;  // id 3, 0.25 .. 10 Hz
    DirectSmoothParameter amount;                      // id 4, the depth the fade brings in
    ModulatableParameter<DirectSmoothParameter> depth; // id 5, the depth present all the time

    int32_t stage = kFull;
    bool lastGate = false;
    float fadeLevel = 0.0f;
    float fadeTarget = 0.0f;
    float fadeIncrement = 0.0f;
    int32_t remaining = 0;
    float phase = 0.0f;
    bool snapPending = false; // the next block starts with every ramp on its target

    void setUp(std::istream& in) override;
    void process(int n) override;
    void reset() override;

private:
    float increment() const noexcept;
    float constantDepth() const noexcept;
    float startFade(float& increment) noexcept;
    void snapRamps() noexcept;
    void stepRamps() noexcept;
};

// Line: sample rate, buffer size, instance name.
CModule* create_qt3_voltage_vibrato(const char* line) noexcept;

} // namespace qel
