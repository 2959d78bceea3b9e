// State-variable filter kernels of the multimode filters: two- and four-pole low-pass, band-pass,
// notch and high-pass, each a trapezoidal SVF section with named ports and control records.
#pragma once

#include "dsp/smoothed_control.h"

#include <cstdint>

namespace qel {

// Output buffers of the filter kernels. The multimode filters cut a block of at most 512 samples
// into control sub-blocks of ceil((count + m) / m) samples, which never exceeds 513 at any rate.
inline constexpr int kKernelBufferSize = 513;

// How a block is cut into control sub-blocks of about 1 ms: `count` sub-blocks of `length`
// samples (the last ones shorter or empty). Rates below 1000 Hz count one sample per millisecond.
struct KernelSubBlocks {
    int32_t count = 0;
    int32_t length = 0;
};
KernelSubBlocks kernelSubBlocks(float sampleRate, int32_t blockSize) noexcept;

// Sets a kernel control record to a jump-free, self-targeted state with its range and value.
void prepareKernelControl(SmoothedControl& control, const char* name, float minimum, float maximum,
                          float value) noexcept;

// Prewarped SVF frequency g = tan(pi f / fs), with f held in [10 Hz, 0.49 fs].
float svfPrewarp(float cutoff, float sampleRate) noexcept;

// One second-order section; the states are half the trapezoidal integrator memories.
struct SvfStage {
    float a11 = 0.0f, a12 = 0.0f, a21 = 0.0f, a22 = 0.0f;
    float b1 = 0.0f, b2 = 0.0f;
    float o1 = 0.0f, o2 = 0.0f, o0 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;

    float tick(float x) noexcept
    {
        const float y = o1 * s1 + o2 * s2 + o0 * x;
        const float n1 = a11 * s1 + a12 * s2 + b1 * x;
        const float n2 = a21 * s1 + a22 * s2 + b2 * x;
        s1 = n1;
        s2 = n2;
        return y;
    }

    // May run in place (in == out).
    void run(const float* in, float* out, int32_t count) noexcept
    {
        for (int32_t i = 0; i < count; ++i)
            out[i] = tick(in[i]);
    }

    void clearState() noexcept { s1 = s2 = 0.0f; }

    // The state and input coefficients for prewarped frequency g and damping k (1/Q); returns the
    // normaliser d = 1 / (1 + g k + g^2). Output coefficients are the caller's.
    float designStates(float g, float k) noexcept;
};

// Damping of a design: 1/Q, held at 0.01 above Q 100.
inline float svfDamping(float q) noexcept { return q > 100.0f ? 0.01f : 1.0f / q; }

enum class SvfResponse : int32_t { LowPass, BandPass, Notch, HighPass };

// The common record of the eight kernels; each kind fixes its response and its stage count.
class SvfKernel {
public:
    // Pointer to the first input sample of the next call; set by the owner, not owned.
    const float* input = nullptr;
    const char* inputName = nullptr;
    float output[kKernelBufferSize] = {};
    const char* outputName = nullptr;
    SmoothedControl cutoff; // "kCutoff", Hz
    SmoothedControl q;      // "kQ"
    SmoothedControl gain;   // "kGain": carried for the graph, no design reads it
    SvfStage stage1;
    SvfStage stage2; // used by the four-pole kinds only
    float damping = 0.0f;
    float normaliser = 0.0f;
    float sampleRate = 0.0f;

    // Names the ports, gives the controls their ranges and start values, designs. States stay.
    void prepare(float rate) noexcept;
    // Whether a control moved since the last design (pulls targets in order until one did).
    bool needsUpdate() noexcept;
    // Redesigns when a control moved, then filters `count` samples (at most kKernelBufferSize)
    // from `input` into `output`.
    void process(int32_t count) noexcept;
    void clearState() noexcept
    {
        stage1.clearState();
        stage2.clearState();
    }

    SvfResponse response() const noexcept { return response_; }
    int32_t stages() const noexcept { return stages_; }

protected:
    SvfKernel(SvfResponse response, int32_t stages) noexcept : response_(response), stages_(stages) {}

private:
    void design(float cutoffHz, float quality) noexcept;

    SvfResponse response_;
    int32_t stages_;
};

class SvfLowPass2 final : public SvfKernel {
public:
    SvfLowPass2() noexcept : SvfKernel(SvfResponse::LowPass, 1) {}
};
// Each of the two sections takes the square root of Q, so the cascade peaks at about Q.
class SvfLowPass4 final : public SvfKernel {
public:
    SvfLowPass4() noexcept : SvfKernel(SvfResponse::LowPass, 2) {}
};
class SvfBandPass2 final : public SvfKernel {
public:
    SvfBandPass2() noexcept : SvfKernel(SvfResponse::BandPass, 1) {}
};
// Both sections take Q unchanged: gain Q squared at the cutoff.
class SvfBandPass4 final : public SvfKernel {
public:
    SvfBandPass4() noexcept : SvfKernel(SvfResponse::BandPass, 2) {}
};
class SvfNotch2 final : public SvfKernel {
public:
    SvfNotch2() noexcept : SvfKernel(SvfResponse::Notch, 1) {}
};
class SvfNotch4 final : public SvfKernel {
public:
    SvfNotch4() noexcept : SvfKernel(SvfResponse::Notch, 2) {}
};
class SvfHighPass2 final : public SvfKernel {
public:
    SvfHighPass2() noexcept : SvfKernel(SvfResponse::HighPass, 1) {}
};
class SvfHighPass4 final : public SvfKernel {
public:
    SvfHighPass4() noexcept : SvfKernel(SvfResponse::HighPass, 2) {}
};

} // namespace qel
