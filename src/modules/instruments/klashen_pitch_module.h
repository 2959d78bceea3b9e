// The Klashen pitch module ("klashen_pitch_module"): a pitch sum with a decaying pitch envelope
// restarted by each rising gate.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "dsp/multi_segment_envelope.h"
#include "params/parameter_t.h"

namespace qel {

class KlashenPitchModule : public StandardModule {
public:
    static constexpr int kInputs = 4;
    static constexpr int kOutputs = 1;

    Parameter_T<LinearDriver, ParameterFloatValue> amount;         // 1 "pitch_env_amount", octaves
    Parameter_T<LinearDriver, ParameterFloatValue> amountMod;      // 2 "pitch_env_amount_mod"
    Parameter_T<ExponentialDriver, ParameterFloatValue> time;      // 3 "pitch_env_time", seconds
    Parameter_T<LinearDriver, ParameterFloatValue> fineTune;       // 4 "fine_tune", semitones
    Parameter_T<LinearDriver, ParameterIntValue> transpose;        // 5 "transpose", semitones
    MultiSegmentEnvelope pitchEnvelope;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int id, int cause) override;
    void reset() override;
};

CModule* create_klashen_pitch_module(const char* line) noexcept;

} // namespace qel
