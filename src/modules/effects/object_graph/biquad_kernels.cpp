// Biquad kernels: designed only when a control moved, guarded against a blow-up after a redesign.
#include "modules/effects/object_graph/biquad_kernels.h"

#include <algorithm>
#include <cmath>

namespace qel {

void BiquadKernel::initialise(float rate) noexcept
{
    sampleRate = rate;
    initControl(controls_[kCutoff], "kCutoff", 0.01f, 0.5f * rate, 1000.0f);
    initControl(controls_[kQ], "kQ", 1e-5f, kHighestFloat, 0.70710677f);
    initControl(controls_[kGain], "kGain", 0.0f, kHighestFloat, 1.0f);
    clearState();
    design(controls_[kCutoff].current, controls_[kQ].current);
}

void BiquadKernel::design(float cutoff, float q) noexcept
{
    // 0.0003 to 0.475 of the rate: beyond that the section loses precision or turns unstable.
    const float w = std::clamp(6.2831855f * cutoff / sampleRate, 0.0018849557f, 2.984513f);
    const float alpha = std::sin(w) / (2.0f * std::min(q, 100.0f));
    const float g = 1.0f / (1.0f + alpha);
    const float c = std::cos(w);
    if (design_ == kHighpass) {
        b0 = b2 = (1.0f + c) / 2.0f * g;
        b1 = -(1.0f + c) * g;
    } else {
        b0 = b2 = (1.0f - c) / 2.0f * g;
        b1 = (1.0f - c) * g;
    }
    a1 = -2.0f * c * g;
    a2 = (1.0f - alpha) * g;
}

void BiquadKernel::run(const float* input, float* output, int n) noexcept
{
    SmoothedControl* c = controls_;
    const bool redesign = c[kCutoff].isPending() || c[kQ].isPending() || c[kGain].isPending();
    if (redesign) {
        const float cutoff = c[kCutoff].next();
        const float q = c[kQ].next();
        c[kGain].next();
        design(cutoff, q);
    }
    for (int i = 0; i < n; ++i) {
        const float x = input[i];
        const float y = b0 * x + 1e-22f + (b2 * x2 + b1 * x1) - (a2 * y2 + a1 * y1);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        output[i] = y;
    }
    // A jump of the coefficients can leave a state the new section turns into a blow-up: start
    // afresh and fade this block out rather than let it through.
    if (redesign && (std::fabs(y1) > 1000.0f || std::fabs(y2) > 1000.0f)) {
        clearState();
        const float length = static_cast<float>(n);
        for (int i = 0; i < n; ++i)
            output[i] *= 1.0f - static_cast<float>(i + 1) / length; // exactly 0 at the last sample
    }
}

} // namespace qel
