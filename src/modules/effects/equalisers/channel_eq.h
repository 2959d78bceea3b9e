// ChannelEq ("channel_eq"): a stereo equaliser of four switchable bands of five kinds, gliding every sample and fading bands in and out.
#pragma once

#include "dsp/eq_section.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"

namespace qel {

// One band: its parameters (ids 5 index + 0 to 4), one design and the states of both channels.
struct ChannelEqBand {
    using Smoothed = ModulatableParameter<DirectSmoothParameter>;

    DirectSmoothParameter on; // fades the band in and out over 100 ms
    DirectParameter type;     // 0 high-pass, 1 low shelf, 2 peak, 3 high shelf, 4 low-pass
    Smoothed freq, q, gain;   // Hz, Q and dB, gliding over 50 ms
    int index = 0;
    float sampleRate = 44100.0f;
    bool reinitialise = true;
    EqSection section;       // its own states serve channel 1
    float w1b = 0.0f, w2b = 0.0f; // channel 2

    void setUp(int bandIndex, int rate);
    void clearStates() noexcept;
    // Runs the band in place on both channels.
    void process(float* left, float* right, int n) noexcept;

private:
    int kind() const noexcept; // -1 for a type outside 0 to 4
    void design(int k) noexcept;
};

class ChannelEq : public StandardModule {
public:
    static constexpr const char* kTypeName = "channel_eq";
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 2;
    static constexpr int kBandCount = 4;

    ChannelEqBand bands[kBandCount];

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    void reset() override;
};

CModule* create_channel_eq(const char* line) noexcept;

} // namespace qel
