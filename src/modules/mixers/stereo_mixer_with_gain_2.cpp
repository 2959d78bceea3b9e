// StereoMixerWithGain2: the balance angle (pan + 1) · π/4 gives cos to the left and sin to the right.
#include "modules/mixers/stereo_mixer_with_gain_2.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"

#include <cmath>

namespace qel {

namespace {

struct Balance {
    float left;  // cos of the angle
    float right; // sin of the angle
};

Balance balanceOf(float pan) noexcept
{
    // Pan -1 gives angle 0 (left 1, right 0). Pan 0 gives π/4 (both about 0.7071). Pan +1 gives
    // π/2 (left 0, right 1).
    const float angle = pan * 0.7853982f + 0.7853982f;
    return {std::cos(angle), std::sin(angle)};
}

} // namespace

void StereoMixerWithGain2::setUp(std::istream&)
{
    const int length = tenMillisecondRamp(sampleRate());
    initSmoothParameter(gain1, 1, "Gain1", 1.0f, 0.0f, kUnboundedValue, length);
    initSmoothParameter(gain2, 2, "Gain2", 1.0f, 0.0f, kUnboundedValue, length);
    initSmoothParameter(pan1, 3, "Pan1", 0.0f, -1.0f, 1.0f, length);
    initSmoothParameter(pan2, 4, "Pan2", 0.0f, -1.0f, 1.0f, length);
    initSmoothParameter(master, 5, "Master", 1.0f, 0.0f, kUnboundedValue, length);
    for (DirectSmoothParameter* p : {&gain1, &gain2, &pan1, &pan2, &master})
        registerParameter(p);
}

// process checks this once per block, so a ramp that finishes mid-block keeps the rest of that
// block on the per-sample path.
bool StereoMixerWithGain2::anyGliding() const noexcept
{
    return gain1.ramp.isRamping() || gain2.ramp.isRamping() || pan1.ramp.isRamping() || pan2.ramp.isRamping() ||
           master.ramp.isRamping();
}

void StereoMixerWithGain2::stepAll() noexcept
{
    // All five ramps advance together, settled ones included.
    for (DirectSmoothParameter* p : {&gain1, &gain2, &pan1, &pan2, &master})
        p->ramp.advance();
}

void StereoMixerWithGain2::process(int n)
{
    // Without this check, n = 0 with nothing gliding would give a stride of 0, and the outer loop
    // would never end.
    if (n <= 0)
        return;
    const float* l1 = inputBuffer(1);
    const float* r1 = inputBuffer(2);
    const float* l2 = inputBuffer(3);
    const float* r2 = inputBuffer(4);
    float* outL = outputBuffer(1);
    float* outR = outputBuffer(2);
    const bool gliding = anyGliding();
    // While nothing glides the factors hold for the whole block; the sines are taken once.
    const int stride = gliding ? 1 : n;
    for (int start = 0; start < n; start += stride) {
        const Balance b1 = balanceOf(pan1.ramp.current);
        const Balance b2 = balanceOf(pan2.ramp.current);
        const float g1 = gain1.ramp.current;
        const float g2 = gain2.ramp.current;
        const float m = master.ramp.current;
        const float left1 = g1 * b1.left, left2 = g2 * b2.left;
        const float right1 = g1 * b1.right, right2 = g2 * b2.right;
        // With stride n the inner loop covers the whole block at once. With stride 1 it covers one
        // sample, after which all ramps step.
        const int end = start + stride;
        for (int i = start; i < end; ++i) {
            // Left inputs feed only the left output and right inputs only the right. Each pair's
            // balance weights its own channels.
            outL[i] = (l1[i] * left1 + l2[i] * left2) * m;
            outR[i] = (r1[i] * right1 + r2[i] * right2) * m;
        }
        if (gliding)
            stepAll();
    }
}

CModule* create_stereo_mixer_with_gain_2(const char* line) noexcept
{
    return createAdaptedModule<StereoMixerWithGain2>("stereo_mixer_with_gain_2", line);
}

} // namespace qel
