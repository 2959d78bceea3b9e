// KlashenCustomLfoModule ("klashen_custom_lfo"): a per-voice waveform LFO, free in Hz or locked
// to the transport's tempo, restarted by a gate, with amplitude and rate modulation in octaves.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "modular/sync_input_port.h"
#include "modules/lfos/tempo_lfo_common.h"
#include "dsp/lfo_waveform.h"

#include <iosfwd>

namespace qel {

// Input 1 the gate, input 2 the amplitude modulation, input 3 the rate modulation (both powers
// of two); output 1 the LFO, limited to -1..1.
class KlashenCustomLfoModule : public StandardModule {
public:
    static constexpr int kInputs = 3;
    static constexpr int kOutputs = 1;
    enum Id { kPhase = 7, kRetrig = 8 };

    TempoLfoControls controls;
    Parameter_T<LinearDriver, ParameterFloatValue> phaseOffset; // "phase"
    EnumParameter retrig;

    float phase = 0.0f;
    float increment = 0.0f;
    float rateScale = 1.0f;
    LfoWaveform waveform;
    float lastPhaseValue = 0.0f;
    bool lastGate = false;
    bool transportWasPlaying = false;
    CSyncInputPort* syncSource = nullptr; // not owned

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    int acceptsService(int kind) override;
    bool attachService(int kind, ServiceArguments& arguments) override;

private:
    void drawNext() noexcept;
};

// Line: sample rate, buffer size, instance name.
CModule* create_klashen_custom_lfo(const char* line) noexcept;

} // namespace qel
