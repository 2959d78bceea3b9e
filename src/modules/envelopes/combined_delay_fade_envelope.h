// CombinedDelayFadeEnvelope ("combined_delay_fade_envelope"): one signal faded in after each
// rising gate, half of its Time waiting and half fading.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "dsp/multi_segment_envelope.h"
#include "params/direct_parameter.h"

#include <iosfwd>

namespace qel {

// Input 1 the gate (high above 0.5), input 2 the signal; output 1 the signal times the envelope.
class CombinedDelayFadeEnvelope : public StandardModule {
public:
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 1;

    DirectParameter time; // id 1 "Time", seconds of delay and fade together
    MultiSegmentEnvelope envelope;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    void reset() override;
};

// Line: sample rate, buffer size, instance name.
CModule* create_combined_delay_fade_envelope(const char* line) noexcept;

} // namespace qel
