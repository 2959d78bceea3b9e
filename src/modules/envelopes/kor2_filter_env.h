// Korvex2FilterEnv ("kor2_filter_env"): the filter section's per-note decay envelope, shortened by
// the release time when the key is let go and scaled per note by a modulation input.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "dsp/multi_segment_envelope.h"
#include "params/direct_parameter.h"

#include <iosfwd>

namespace qel {

// Input 1 gate, input 2 modulation centred on 0.5; output 1 the envelope, which starts at the
// note's level and falls to 0, output 2 the gate (1 or 0).
class Korvex2FilterEnv : public StandardModule {
public:
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 2;

    MultiSegmentEnvelope envelope;
    DirectParameter decay;   // id 1, seconds of the fall while the key is held
    DirectParameter release; // id 2, seconds to 0 once the key is let go
    DirectParameter ampMod;  // id 3, octaves of note level per unit of input 2
    DirectParameter legato;  // id 4, above 0: notes joined without a gap do not retrigger

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    void reset() override;
    // Envelope finished: answered only once no segment runs any more.
    int acceptsService(int kind) override;

    // Output 1 was 0 throughout the last block, and that block's length (0 when not finished).
    bool finished() const noexcept { return finished_; }
    int finishedLength() const noexcept { return finishedLength_; }
    float amplitude() const noexcept { return amplitude_; }

private:
    bool finished_ = false;
    int finishedLength_ = 0;
    float amplitude_ = 1.0f;
    float lastGate_ = 0.0f; // the (smoothed) gate of the previous sample
};

CModule* create_kor2_filter_env(const char* line) noexcept;

} // namespace qel
