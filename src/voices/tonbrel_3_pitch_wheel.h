// The pitch wheel ("tonbrel_3_pitch_wheel"): one pitch offset per chunk from pitch bend, channel
// pressure or a controller.
#pragma once

#include "modular/module.h"
#include "params/direct_parameter.h"
#include "voices/midi_in_module.h"

namespace qel {

// The 14-bit bend position as -1 .. +1 (8192 is the centre).
inline float bendPosition(int data1, int data2) noexcept
{
    const int b = data2 * 128 + data1 - 8192;
    return b >= 0 ? static_cast<float>(b) / 8191.0f : static_cast<float>(b) / 8192.0f;
}

namespace tonbrel_3 {

class PitchWheel : public MidiInModule {
public:
    static constexpr const char* kTypeName = "tonbrel_3_pitch_wheel";
    static constexpr int kInputs = 0;
    static constexpr int kOutputs = 1;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void processAsleep(int n) override { process(n); }
    void parameterChanged(int id, int cause) override;
    void reset() override;

    float wheelValue() const noexcept { return wheelValue_; }
    // A pressure or controller value 0 .. 127 as a wheel position, by direction (0 up, 1 down,
    // 2 bipolar); 0 for other directions.
    static float convert(int v, int direction) noexcept;

    DirectParameter active;
    DirectParameter range;
    DirectParameter source;
    DirectParameter direction;

private:
    float wheelValue_ = 0.0f;
};

} // namespace tonbrel_3

CModule* create_tonbrel_3_pitch_wheel(const char* line) noexcept;

} // namespace qel
