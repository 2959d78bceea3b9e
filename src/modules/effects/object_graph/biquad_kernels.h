// The high-pass and low-pass biquads that shape the object effect's input, as TimeSaverNode kernels.
#pragma once

#include "modules/effects/object_graph/node_common.h"

namespace qel {

// A second-order section in direct form I whose coefficients follow "kCutoff" and "kQ" (kGain is
// advanced with them but no design uses it). Only the design differs between the two kinds.
class BiquadKernel {
public:
    static constexpr int kControlCount = 3;
    enum Control { kCutoff, kQ, kGain };
    enum Design { kHighpass, kLowpass };

    explicit BiquadKernel(Design design) noexcept : design_(design) {}

    SmoothedControl controls_[kControlCount];
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    float sampleRate = 44100.0f;

    SmoothedControl* controls() noexcept { return controls_; }
    void initialise(float rate) noexcept;
    void run(const float* input, float* output, int n) noexcept;
    void clearState() noexcept { x1 = x2 = y1 = y2 = 0.0f; }
    // The coefficients for a cutoff in Hz and a Q, with the design's limits applied.
    void design(float cutoff, float q) noexcept;

private:
    Design design_;
};

struct BiquadHighpassKernel : BiquadKernel {
    BiquadHighpassKernel() noexcept : BiquadKernel(kHighpass) {}
};

struct BiquadLowpassKernel : BiquadKernel {
    BiquadLowpassKernel() noexcept : BiquadKernel(kLowpass) {}
};

} // namespace qel
