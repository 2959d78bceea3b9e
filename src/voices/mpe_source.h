// The MPE source ("mpe_source"): a voice's pitch offset, pressure and timbre from a global wheel
// and, with MPE on, its own MIDI channel's bend, pressure and controller 74.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "dsp/linear_ramp.h"

namespace qel {

struct MidiEvent;

class MPESource : public StandardModule {
public:
    static constexpr const char* kTypeName = "mpe_source";
    static constexpr int kInputs = 3;
    static constexpr int kOutputs = 3;
    static constexpr int kChannels = 16;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void processAsleep(int n) override;
    void parameterChanged(int id, int cause) override;
    void reset() override {}

    // The channel signal as a table index: rounded, not-a-number as 0, limited to 0 .. 15.
    static int channelIndex(float signal) noexcept;
    // A pressure or controller value as a 14-bit-like position around 8192, by direction.
    float convert(int v) const noexcept;

    DirectParameter pitchBendDepth;
    DirectParameter bendActive;
    DirectParameter sourceDirection;
    DirectParameter source;
    DirectParameter mpeOnOff;
    DirectParameter mpeMode;

    float channelBend[kChannels] = {};
    float channelPressure[kChannels] = {};
    float channelTimbre[kChannels] = {};
    LinearRamp wheel;
    LinearRamp noteBend;
    LinearRamp notePressure;
    LinearRamp noteTimbre;
    float previousGate = 0.0f;

private:
    int rampLength() const noexcept;
    void handleEvent(const MidiEvent& e) noexcept;
    void offerCandidate(float candidate) noexcept;
    static void follow(LinearRamp& ramp, float value) noexcept;
};

CModule* create_mpe_source(const char* line) noexcept;

} // namespace qel
