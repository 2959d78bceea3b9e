// DirectDelayFadeEnvelope ("direct_delay_fade_envelope"): a gate-started delayed fade-in from 0
// to 1, put out as it is and applied to ten signals.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "dsp/multi_segment_envelope.h"
#include "params/direct_parameter.h"

#include <iosfwd>

namespace qel {

// Input 1 the gate (high above 0.5), inputs 2 to 11 signals; output 1 the envelope, output k
// (2 to 11) the envelope times input k, written only when both input k and output k are wired.
class DirectDelayFadeEnvelope : public StandardModule {
public:
    static constexpr int kInputs = 11;
    static constexpr int kOutputs = 11;

    DirectParameter delay; // id 1 "Delay", seconds at 0 after each rising gate
    DirectParameter fade;  // id 2 "Fade", seconds from 0 to 1
    MultiSegmentEnvelope envelope;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    void reset() override;
};

// Line: sample rate, buffer size, instance name.
CModule* create_direct_delay_fade_envelope(const char* line) noexcept;

} // namespace qel
