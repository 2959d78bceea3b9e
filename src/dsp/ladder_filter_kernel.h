// Four-pole ladder low-pass kernel with resonance feedback, and the six drive curves that the
// multimode filter applies after its kernels.
#pragma once

#include "dsp/svf_kernels.h"

#include <cstdint>

namespace qel {

class LadderFilterKernel {
public:
    const float* input = nullptr; // set by the owner before each call, not owned
    const char* inputName = nullptr;
    float output[kKernelBufferSize] = {};
    const char* outputName = nullptr;
    SmoothedControl cutoff; // "kCutoff", Hz
    SmoothedControl q;      // "kQ": resonance feedback, 0 to 4 (4 rings at the cutoff for ever)
    float sampleRate = 0.0f;
    float feedback = 0.0f;
    float g = 0.0f; // tan(pi fc / fs)
    float m0 = 0.0f, m1 = 0.0f, m2 = 0.0f, m3 = 0.0f;
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;

    // Names the ports, gives the controls their ranges and start values, designs, clears the states.
    void prepare(float rate) noexcept;
    bool needsUpdate() noexcept;
    // Redesigns when a control moved, then filters `count` samples (at most kKernelBufferSize)
    // from `input` into `output`.
    void process(int32_t count) noexcept;
    void clearState() noexcept { s0 = s1 = s2 = s3 = 0.0f; }

private:
    void design(float cutoffHz, float resonance) noexcept;
};

// Applies the drive curve selected by `drive` truncated toward zero (kinds 1 to 6) to `count`
// samples in place: identity for |gain x| <= 1, a cubic-reciprocal saturation beyond. Any other
// setting (0, 7 and above, negative, NaN) leaves the samples as they are.
void driveShape(float drive, float* samples, int32_t count) noexcept;

} // namespace qel
