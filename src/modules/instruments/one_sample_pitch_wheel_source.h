// "one_sample_pitch_wheel_source": the pitch bend of its MIDI input as a pitch offset in octaves, once per block.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"

#include <iosfwd>

namespace qel {

class OneSamplePitchWheelSource : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    DirectParameter pitchBendRange; // id 1, semitones
    float lastBend = 0.0f;          // -1..1

    void setUp(std::istream& in) override;
    void process(int n) override;
    void reset() override { lastBend = 0.0f; }
    void processAsleep(int n) override { process(n); }
};

// Line: sample rate, buffer size, instance name. Input 1 carries MIDI events; output sample 0
// carries the offset, the other samples are left as they are.
CModule* create_one_sample_pitch_wheel_source(const char* line) noexcept;

} // namespace qel
