// Gate, expander, limiter and envelope matcher of the object effect; silence costs them next to nothing.
#include "modules/effects/object_graph/dynamics_nodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

namespace {

void copyBlock(float* to, const float* from, int n) noexcept
{
    std::memcpy(to, from, static_cast<size_t>(n) * sizeof(float));
}

// Zeros the part of a buffer that is not known to be zero, and remembers that it now is.
void silence(float* output, int& zeroed, int n) noexcept
{
    // zeroed counts the leading samples already known to be zero; every branch that writes audio
    // sets it back to 0, so only a second silent block in a row can skip the fill, and only up to
    // the length the first one cleared.
    if (zeroed < n)
        std::fill(output + zeroed, output + n, 0.0f);
    zeroed = n;
}

} // namespace

void GateNode::initialise(float rate) noexcept
{
    initControl(rmsInput, "kRMSInput", 0.0f, kHighestFloat, 0.0f);
    initControl(gateLevel, "kGateLevel", 0.0f, kHighestFloat, 0.0f);
    initControl(peakWakeLevel, "kPeakWakeLevel", 0.0f, kHighestFloat, 100000.0f);
    initControl(releaseFactor, "kReleaseFactorPerSecond", 0.0f, 1.0f, 1e-5f);
    sampleRate = rate;
    holdGain = 1.0f;
    factor = std::exp2(-16.60964f / rate); // 1e-5 per second
    zeroed = 0;
}

void GateNode::reset() noexcept
{
    rmsInput.snapToTarget();
    gateLevel.snapToTarget();
    peakWakeLevel.snapToTarget();
    releaseFactor.snapToTarget();
    holdGain = 1.0f;
    zeroed = 0;
    // After rate samples holdGain has been multiplied by releaseFactor itself, so the control
    // reads as a factor per second, just like the fixed value set in initialise.
    factor = std::pow(releaseFactor.current, 1.0f / sampleRate);
}

void GateNode::process(int n) noexcept
{
    const float r = rmsInput.next();
    const float level = gateLevel.next();
    const float wake = peakWakeLevel.next();
    // The pow is only recomputed when the release control actually moved.
    if (releaseFactor.isPending())
        factor = std::pow(releaseFactor.next(), 1.0f / sampleRate);
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::fabs(input[i]));

    // The gate opens on either test; peakWakeLevel starts at 100000, so until it is lowered the
    // RMS comparison alone decides.
    if (peak >= wake || r >= level) {
        if (holdGain < 1.0f) {
            // Opening fades in from where the hold gain stood, reaching 1 at the block's end.
            const float start = holdGain;
            // With holdGain 0.5 and n 4 the step is 0.125, giving gains 0.625, 0.75 and 0.875,
            // then 1 on the last sample, which is written unscaled. n must be at least 1 here.
            const float step = (1.0f - start) / static_cast<float>(n);
            float g = start;
            for (int i = 0; i < n - 1; ++i) {
                g += step;
                output[i] = g * input[i];
            }
            output[n - 1] = input[n - 1];
        } else {
            copyBlock(output, input, n);
        }
        holdGain = 1.0f;
        zeroed = 0;
    } else if (holdGain > 1e-7f) {
        for (int i = 0; i < n; ++i)
            holdGain *= factor;
        copyBlock(output, input, n);
        zeroed = 0;
    } else {
        // Pinning to 0 makes a later reopening fade in from silence.
        holdGain = 0.0f;
        silence(output, zeroed, n);
    }
}

void ExpanderNode::initialise(float rate) noexcept
{
    initControl(rmsInput, "kRMSInput", 0.0f, kHighestFloat, 0.0f);
    initControl(kneeLevel, "kKneeLevel", 0.0f, kHighestFloat, 0.0f);
    sampleRate = rate;
    gain = 1.0f;
    zeroed = 0;
}

void ExpanderNode::reset() noexcept
{
    rmsInput.snapToTarget();
    kneeLevel.snapToTarget();
    gain = 1.0f;
    zeroed = 0;
}

void ExpanderNode::process(int n) noexcept
{
    const float r = rmsInput.next();
    const float k = kneeLevel.next();
    float t;
    // The target gain is the squared ratio below the knee: r at half of k gives t = 0.25. An RMS
    // under 1e-7 counts as silence.
    if (r >= k)
        t = 1.0f;
    else if (r >= 1e-7f)
        t = (r * r) / (k * k);
    else
        t = 0.0f;

    if (gain == 1.0f && t == 1.0f) {
        copyBlock(output, input, n);
        zeroed = 0;
        return;
    }
    if (gain == 0.0f && t == 0.0f) {
        silence(output, zeroed, n);
        return;
    }
    // The ramp starts at the old gain and would reach t one sample past the block: g 1, t 0.25 and
    // n 4 give 1, 0.8125, 0.625, 0.4375.
    const float g = gain;
    const float slope = (t - g) / static_cast<float>(n);
    for (int i = 0; i < n; ++i)
        output[i] = (g + static_cast<float>(i) * slope) * input[i];
    gain = t;
    zeroed = 0;
}

void StereoLimiterNode::designSet(float seconds, float corner, float rate, float& h, float& a, float& b) noexcept
{
    // One-pole coefficients from a tan-prewarped corner. For attack 0.0002 s at 48000 Hz the
    // argument is 0.0147, giving a ≈ -0.971, b ≈ 0.0145 and h = b(1 - a) ≈ 0.0286.
    const float k = std::tan(corner / (seconds * 1000.0f * rate));
    const float g = 1.0f / (k + 1.0f);
    a = g * (k - 1.0f);
    b = g * k;
    h = b - a * b;
}

void StereoLimiterNode::initialise(float rate) noexcept
{
    initControl(threshold, "kThreshold", 0.0f, 1.0f, 0.70710677f);
    initControl(attack, "kAttack", kSmallestNormalFloat, kHighestFloat, 0.0002f);
    initControl(release, "kRelease", kSmallestNormalFloat, kHighestFloat, 0.4f);
    active = ControlOutput();
    active.name = "limiter_active";
    clip = ControlOutput();
    clip.name = "clip";
    sampleRate = rate;
    designSet(attack.current, 141.37167f, rate, ha, aa, ba);
    s = w = 0.0f;
    e = 1.0f;
    p1 = p2 = 0.0f;
}

void StereoLimiterNode::reset() noexcept
{
    threshold.snapToTarget();
    attack.snapToTarget();
    release.snapToTarget();
    s = w = 0.0f;
    e = 1.0f;
    p1 = p2 = 0.0f;
    active.value = clip.value = 0.0f;
}

void StereoLimiterNode::process(int n) noexcept
{
    const float thr = threshold.next();
    if (attack.isPending())
        designSet(attack.next(), 141.37167f, sampleRate, ha, aa, ba);   // 45 pi: 0.045 / attack Hz
    if (release.isPending())
        designSet(release.next(), 678.58405f, sampleRate, hr, ar, br); // 216 pi
    bool clipped = false, limited = false;
    for (int i = 0; i < n; ++i) {
        const float x1 = input1[i], x2 = input2[i];
        // The louder channel is measured against the threshold; the negated test also floors a NaN
        // at 1, so the envelope only rises for material over the threshold.
        float u = std::fabs((std::fabs(x1) > std::fabs(x2) ? x1 : x2) / thr);
        if (!(u >= 1.0f))
            u = 1.0f;
        const float v = (w + 1.0f) * s;
        // The attack set follows a target above the envelope, the release set one below it.
        const bool rising = u > e;
        const float h = rising ? ha : hr, a = rising ? aa : ar, b = rising ? ba : br;
        if (a != w)
            s = v / (a + 1.0f); // the output stays continuous across a change of set
        e = h * s + b * u;
        s = u - a * s;
        w = a;
        const float g = e > 1.0f ? 1.0f / e : 1.0f;
        // The gain is applied to the previous sample pair, so the envelope has already seen a peak
        // when it is played; the output lags the input by one sample.
        float o1 = g * p1, o2 = g * p2;
        p1 = x1;
        p2 = x2;
        // A hard clip to ±1 remains as a last stage and raises the clip flag.
        if (std::fabs(o1) > 1.0f) {
            o1 = std::copysign(1.0f, o1);
            clipped = true;
        }
        if (std::fabs(o2) > 1.0f) {
            o2 = std::copysign(1.0f, o2);
            clipped = true;
        }
        output1[i] = o1;
        output2[i] = o2;
        // A gain under 0.98, about 0.18 dB of reduction, counts as limiting.
        if (g < 0.98f)
            limited = true;
    }
    active.value = limited ? 1.0f : 0.0f;
    clip.value = clipped ? 1.0f : 0.0f;
}

void EnvelopeMatcherKernel::initialise(float rate) noexcept
{
    SmoothedControl* c = controls_;
    initControl(c[kReferenceEnvelope], "kReferenceEnvelope", 0.0f, kHighestFloat, 0.0f);
    initControl(c[kReferenceEnvelopeMax], "kReferenceEnvelopeMax", 0.0f, kHighestFloat, 1.0f);
    initControl(c[kIntegrationTime], "kIntegrationTime", 1e-6f, kHighestFloat, 0.005f);
    initControl(c[kMatchFloor], "kMatchFloor", 1e-6f, kHighestFloat, 1e-6f);
    initControl(c[kMaxGain], "kMaxGain", 0.0f, kHighestFloat, 2.0f);
    initControl(c[kReleaseTime], "kReleaseTime", 0.1f, kHighestFloat, 0.5f);
    sampleRate = rate;
    meanSquare = 0.0f;
    gain = 1e-5f;
    held = 1e-5f;
    belowFloor = true;
}

void EnvelopeMatcherKernel::run(const float* input, float* output, int n) noexcept
{
    SmoothedControl* c = controls_;
    const float reference = c[kReferenceEnvelope].next();
    const float referenceMax = c[kReferenceEnvelopeMax].next();
    const float T = c[kIntegrationTime].next();
    const float matchFloor = c[kMatchFloor].next();
    const float maxGain = c[kMaxGain].next();
    const float releaseTime = c[kReleaseTime].next();

    // A one-pole mean of x², since -m * keep is m(1 - L). With T 0.005 at 48000 Hz, L is about
    // 0.026. The 1e-22 keeps m above zero.
    const float L = 6.2831855f / (T * sampleRate);
    const float keep = L - 1.0f;
    float m = meanSquare;
    for (int i = 0; i < n; ++i) {
        const float x = input[i];
        m = x * x * L + 1e-22f - m * keep;
    }
    meanSquare = m;

    // The reference is peak-held, then decays by a factor of 1000 over releaseTime seconds, scaled
    // to this block's length, and is capped at referenceMax.
    if (reference >= held)
        held = reference;
    else
        held = releaseTime == 0.0f
                   ? 0.0f
                   : held * std::exp2(static_cast<float>(n) * -9.965784f / (sampleRate * releaseTime));
    held = std::min(held, referenceMax);

    float wanted;
    // With a held reference the gain aims to bring the input's RMS up to it; input below
    // matchFloor, or no reference, aims at the near-silent 1e-5.
    if (held >= 1e-5f) {
        const float rms = std::sqrt(m);
        belowFloor = rms < matchFloor;
        wanted = belowFloor ? 1e-5f : held / rms;
    } else {
        wanted = 1e-5f;
        belowFloor = false;
    }

    // A gain of 0 could never be divided into again: the aim stays at or above the silent gain.
    const float aim = std::max(std::min(maxGain, wanted), 1e-5f);
    const float start = gain;
    // Each block covers a fifth of the remaining ratio in log terms, spread evenly over its
    // samples: from 1e-5 towards 1 the ratio 1e5 gives u = 10, so the block ends at 1e-4.
    const float u = std::pow(aim / start, 0.2f);
    const float f = std::pow(u, 1.0f / static_cast<float>(n));
    float g = start;
    for (int i = 0; i < n; ++i) {
        g *= f;
        output[i] = g * input[i];
    }
    // The stored gain comes from start * u rather than from g, so rounding in the n products does
    // not build up across blocks.
    gain = start * u;
}

} // namespace qel
