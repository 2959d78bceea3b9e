// The routing, level and arithmetic nodes; each runs once per sub-block of at most kNodeBlock samples.
#include "modules/effects/object_graph/routing_nodes.h"

#include "dsp/fast_pow2.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

namespace {

void copyBlock(float* to, const float* from, int n) noexcept
{
    // Copies n samples; n must not exceed kNodeBlock.
    std::memcpy(to, from, static_cast<size_t>(n) * sizeof(float));
}

// The control is stepped and clamped to its range, so this only guards the output index.
int outputIndex(float position, int top) noexcept
{
    // Rounds to the nearest index and clamps it to [0, top]; for example, 0.6 maps to 1.
    return std::clamp(static_cast<int>(position + 0.5f), 0, top);
}

} // namespace

void RouterNode::initialise(float) noexcept
{
    initControl(selector, "kSelector", 0.0f, 1.0f, 0.0f, SmoothedControl::kStepped);
    // A pending value of -1 means no output still holds a fade-out ramp.
    pending = -1;
}

void RouterNode::process(int n) noexcept
{
    selector.readSource();
    // The jump flag is taken before next() runs, because that call consumes the jump.
    const bool jump = selector.dirty != 0;
    const int before = outputIndex(selector.current, 1);
    const int now = outputIndex(selector.next(), 1);
    if (jump) {
        // A jump (the first call, or after a reset) switches without a crossfade.
        std::fill(&output[0][0], &output[0][0] + 2 * kNodeBlock, 0.0f);
        pending = -1;
        copyBlock(output[now], input, n);
        return;
    }
    // The output that faded out in the previous block still holds its ramp, so it is cleared once.
    // For a switch from 0 to 1 with n = 4, output 1 rises 0, .25, .5, .75 while output 0 falls 1,
    // .75, .5, .25; on the next block output 0 is zeroed.
    if (pending >= 0) {
        std::fill(output[pending], output[pending] + kNodeBlock, 0.0f);
        pending = -1;
    }
    if (now == before) {
        copyBlock(output[now], input, n);
        return;
    }
    const float scale = 1.0f / static_cast<float>(n);
    float* rising = output[now];
    float* falling = output[before];
    for (int i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) * scale;
        rising[i] = input[i] * t;
        falling[i] = input[i] * (1.0f - t);
    }
    pending = before;
}

void GainNode::initialise(float) noexcept
{
    initControl(amp, "kAmp", kLowestFloat, kHighestFloat, 1.0f);
    initControl(reset_, "kReset", kLowestFloat, kHighestFloat, 0.0f);
}

void GainNode::process(int n) noexcept
{
    amp.readSource();
    const float before = amp.current;
    const float now = amp.next();
    // When the gain does not move, the whole block uses one gain. The reset edge is checked only
    // while the gain changes.
    bool jump = now == before;
    if (!jump && reset_.isPending()) {
        // Only a rising edge through 0.5 counts; the control follows its source either way, so
        // that a fall and a new rise give another edge.
        const bool wasLow = reset_.current < 0.5f;
        jump = reset_.next() >= 0.5f && wasLow;
    }
    if (jump) {
        for (int i = 0; i < n; ++i)
            output[i] = now * input[i];
        return;
    }
    // The ramp reaches the new gain on the last sample. For 1 going to 2 with n = 4, the gains are
    // 1.25, 1.5, 1.75 and 2.
    const float step = (now - before) / static_cast<float>(n);
    for (int i = 0; i < n; ++i)
        output[i] = input[i] * (before + static_cast<float>(i + 1) * step);
}

void MixNode::initialise(float) noexcept
{
    initControl(value, "kValue", -1.0f, 1.0f, 0.0f, SmoothedControl::kLinearStep);
    value.step = 0.01f;
}

void MixNode::process(int n) noexcept
{
    value.readSource();
    const float before = value.current;
    const float now = value.next();
    // The dry and wet gains ramp from the old value to the new one across the block, reaching the
    // new gains on the last sample.
    const float a0 = dryGain(before), b0 = wetGain(before);
    const float scale = 1.0f / static_cast<float>(n);
    const float dA = (dryGain(now) - a0) * scale;
    const float dB = (wetGain(now) - b0) * scale;
    for (int i = 0; i < n; ++i) {
        const float k = static_cast<float>(i + 1);
        output[i] = inputA[i] * (a0 + k * dA) + inputB[i] * (b0 + k * dB);
    }
}

void SelectorNode::initialise(float) noexcept
{
    initControl(selector, "kSelector", 0.0f, 2.0f, 0.0f, SmoothedControl::kStepped);
    static constexpr const char* kNames[3] = {"kIn1", "kIn2", "kIn3"};
    for (int i = 0; i < 3; ++i)
        initControl(in[i], kNames[i], kLowestFloat, kHighestFloat, 0.0f);
    out = ControlOutput();
    out.name = "kOutValue";
}

void SelectorNode::evaluate() noexcept
{
    // The selector truncates and clamps to 0..2; only the chosen input is advanced.
    const int chosen = std::clamp(static_cast<int>(selector.next()), 0, 2);
    out.value = in[chosen].next();
}

void SelectorNode::reset() noexcept
{
    selector.snapToTarget();
    for (SmoothedControl& c : in)
        c.snapToTarget();
}

void Log2Node::initialise(float) noexcept
{
    initControl(value, "kValue", kLowestFloat, kHighestFloat, 1.0f);
    out = ControlOutput();
    out.name = "kOutValue";
}

void Log2Node::evaluate() noexcept { out.value = std::log2(value.next()); }

void Exp2Node::initialise(float) noexcept
{
    initControl(value, "kValue", kLowestFloat, kHighestFloat, 0.0f);
    out = ControlOutput();
    out.name = "kOutValue";
}

void Exp2Node::evaluate() noexcept { out.value = fastPow2(value.next()); }

void RmsMeterNode::initialise(float rate) noexcept
{
    initControl(integrationTime, "kIntegrationTime", 1e-6f, kHighestFloat, 0.001f);
    average = ControlOutput();
    average.name = "kAverageRMSOut";
    maximum = ControlOutput();
    maximum.name = "kMaxRMSOut";
    last = ControlOutput();
    last.name = "kLastRMSOut";
    meanSquare = 0.0f;
    sampleRate = rate;
}

void RmsMeterNode::process(int n) noexcept
{
    // Computes m += L (x^2 - m), a one-pole mean square. For 0.001 s at 44100 Hz, L is about
    // 0.1425. The 1e-22 keeps m from decaying into subnormals.
    const float L = 6.2831855f / (integrationTime.next() * sampleRate);
    const float keep = L - 1.0f;
    float m = meanSquare;
    float largest = 0.0f;
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float x = input[i];
        m = x * x * L - m * keep + 1e-22f;
        largest = std::max(largest, m);
        sum += m;
    }
    meanSquare = m;
    // last uses the final state, maximum the largest state in the block, and average the mean of
    // the states; the division needs n ≥ 1.
    last.value = std::sqrt(m);
    maximum.value = std::sqrt(largest);
    average.value = std::sqrt(sum / static_cast<float>(n));
}

void RmsMeterNode::reset() noexcept
{
    integrationTime.snapToTarget();
    meanSquare = 0.0f;
    average.value = maximum.value = last.value = 0.0f;
}

} // namespace qel
