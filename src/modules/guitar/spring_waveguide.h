// SpringWaveguide: a reverb spring as a bidirectional waveguide (forward and backward lines joined
// at the input end, a diffusing, low-passing, damping far end, and a scattering point part-way
// along). Shared by the spring reverb modules; it lives inside its module's record.
#pragma once

#include <cstdint>

namespace qel {

struct SpringWaveguide {
    static constexpr int32_t kLineSize = 16384;
    static constexpr uint32_t kMask = kLineSize - 1;
    // The longest delay the lines hold: a longer one would wrap to a short one.
    static constexpr float kLongestDelay = 16383.0f;

    int32_t delaySamples = 0;    // D
    int32_t junctionSamples = 0; // L
    uint32_t forwardRead = 1, backwardRead = 1;
    uint32_t forwardWrite = 0, backwardWrite = 0;
    uint32_t diffuserIn = 0, diffuserOut = 0;
    float lowpassFeedback = 0.0f;
    float lowpassGain = 0.0f;
    float sampleRate = 44100.0f;
    float junctionCoefficient = 0.0f; // k
    float lowpassState = 0.0f;
    float forwardLine[kLineSize];
    float backwardLine[kLineSize];
    float diffuserInLine[kLineSize];
    float diffuserOutLine[kLineSize];

    // Delay D from seconds at the rate, limited to the lines and to 0 before it becomes an integer.
    static int32_t delayOf(float seconds, float rate) noexcept;

    // The starting state: D and L from the delay and the length ratio, read positions 1, the
    // others D, silent lines.
    void initialise(float rate, float delaySeconds, float lengthRatio) noexcept;
    // A new delay: the main lines are cleared and the lowpass state restarts.
    void setDelay(float delaySeconds, float lengthRatio) noexcept;
    void setLengthRatio(float lengthRatio) noexcept;
    // f = 2π · cut-off / rate: the far end's bilinear one-pole.
    void setLowpass(float f) noexcept;
    void setSurfaceRatio(float s) noexcept { junctionCoefficient = (s - 1.0f) / (s + 1.0f); }
    void clearMainLines() noexcept;
    void clearAllLines() noexcept;

    // One sample through the spring; answers the diffused wave arriving at the far end.
    float process(float x, float diffuserGain, int32_t diffuserDelay, float damping) noexcept;
};

} // namespace qel
