// HvStereoLfoModule ("hv_stereo_lfo"): a waveform LFO with a left and a right output, the right
// one either a phase offset ahead ("Phase") or running faster ("Spin").
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "modular/sync_input_port.h"
#include "modules/lfos/tempo_lfo_common.h"
#include "dsp/lfo_waveform.h"

#include <iosfwd>

namespace qel {

// No inputs; output 1 left, output 2 right.
class HvStereoLfoModule : public StandardModule {
public:
    static constexpr int kInputs = 0;
    static constexpr int kOutputs = 2;
    enum Id { kStereoMode = 6, kRelativeSpin = 7, kRelativePhase = 8, kPhase = 9 };
    enum StereoMode { kSpin = 0, kPhaseMode = 1 };

    TempoLfoControls controls;
    EnumParameter stereoMode;
    Parameter_T<LinearDriver, ParameterFloatValue> relativeSpin;
    Parameter_T<LinearDriver, ParameterFloatValue> relativePhase;
    Parameter_T<LinearDriver, ParameterFloatValue> phaseOffset; // "phase"

    float leftPhase = 0.0f;
    float rightPhase = 0.0f;
    float leftIncrement = 0.0f;
    float rightIncrement = 0.0f;
    float rateScale = 1.0f;
    LfoWaveform left;
    LfoWaveform right;
    float lastPhaseValue = 0.0f;
    bool transportWasPlaying = false;
    CSyncInputPort* syncSource = nullptr; // not owned

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    int acceptsService(int kind) override;
    bool attachService(int kind, ServiceArguments& arguments) override;

private:
    bool linked() const noexcept;
    void followLeft() noexcept;
};

// Line: sample rate, buffer size, instance name.
CModule* create_hv_stereo_lfo(const char* line);

} // namespace qel
