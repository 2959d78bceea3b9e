// "noise_mallet": two equal one-pole stages kicked at each strike, times one plus white noise.
#include "modules/modal/noise_mallet.h"

#include "modular/wires.h"
#include "modular/record_controls.h"
#include "modules/modal/exciter_record.h"
#include "modules/modal/exciter_stages.h"
#include "modules/modal/modulation_depth.h"
#include "dsp/fast_pow2.h"

#include <cmath>
#include <new>

namespace qel {

namespace {

using exciter_record::usableSampleRate;

constexpr float kTwoPi = 6.2831855f;
// Fed to a stage with no input, so that a decaying tail never turns denormal.
constexpr float kGuard = 1e-22f;
constexpr float kNoiseScale = 3.0517578e-05f;

NoiseMalletData& dataOf(CModule* record) noexcept { return *static_cast<NoiseMalletData*>(moduleData(record)); }

float log2Of(float x) noexcept { return std::log(x) * 1.442695f; }

void setRestingCoefficients(NoiseMalletData& d) noexcept
{
    exciter_stages::setLowpass(kTwoPi * d.stiffness / d.sampleRate, d.b, d.a);
}

void process(CModule* record, int n) noexcept
{
    NoiseMalletData& d = dataOf(record);
    const float* gate = inputOrSilence(record, 1);
    const float* x2 = inputOrSilence(record, 2);
    const float* x3 = inputOrSilence(record, 3);
    float* out = getOutputSamples(record, 1);
    // A panel trigger cancels any held state and acts as a high gate on the block's first sample,
    // so it strikes even with no gate wired.
    const bool forced = d.triggerPending != 0;
    if (forced)
        d.state = 0;
    for (int i = 0; i < n; ++i) {
        const float g = (forced && i == 0) ? 1.0f : gate[i];
        // While held the pair only decays; another strike needs the gate to fall below 0.1 first.
        if (d.state == 1) {
            exciter_stages::runPair(kGuard, d.b, d.a, d.y1, d.y2);
            if (g < 0.1f)
                d.state = 0;
        } else if (g > 0.1f) {
            // As log2Rate is log2 of the sample rate, e = 2^(mod1 * input 2) / sampleRate, so the
            // strike corner is stiffness moved by input 2 in octaves, in radians per sample.
            const float e = fastPow2(x2[i] * d.mod1 - d.log2Rate);
            exciter_stages::setStrike(kTwoPi * d.stiffness * e, d.b, d.a);
            // Input 3 scales the kick in octaves through mod2; the strike coefficients then stay
            // until reset or a rate change restores the resting ones.
            const float kick = d.strength * d.b * fastPow2(d.mod2 * x3[i]);
            exciter_stages::runPair(kick, d.b, d.a, d.y1, d.y2);
            d.state = 1;
        } else {
            exciter_stages::runPair(kGuard, d.b, d.a, d.y1, d.y2);
        }
        // One plus noise times the envelope: the smooth pulse carries a noise share proportional
        // to it, and the output falls silent as the envelope decays.
        const float y = d.y2 * (1.0f + static_cast<float>(d.noise.next()) * kNoiseScale);
        if (out)
            out[i] = y;
    }
    // A trigger lasts one block.
    d.triggerPending = 0;
}

int handleMessage(CModule* record, ParameterMessage* message) noexcept
{
    if (!message)
        return 0;
    NoiseMalletData& d = dataOf(record);
    const float v = messagePosition(message);
    switch (message->parameterId) {
    case 1:
        d.stiffness = static_cast<float>(
            std::exp(static_cast<double>(v * 0.6666667f) * 0.05331901403573844 + 2.7725887298583984));
        break;
    case 2:
        // Linear: position 64 is strength 1.
        d.strength = v * 0.015625f;
        break;
    case 3:
        // A zero position never triggers, so the control acts as a button.
        if (v != 0.0f)
            d.triggerPending = 1;
        break;
    case 4:
        d.mod1 = modulationDepthOf(v);
        break;
    case 5:
        d.mod2 = modulationDepthOf(v);
        break;
    default:
        break;
    }
    return 0;
}

int panelValue(CModule* record, int id, ParameterMessage* out) noexcept
{
    const NoiseMalletData& d = dataOf(record);
    int32_t position = 0;
    switch (id) {
    case 1: {
        const int32_t t = truncateToInt(13.0 * static_cast<double>(log2Of(d.stiffness)) - 52.0);
        // The two-thirds value is truncated before scaling back, so up to 1.5 is lost: position 10
        // gives 6.67, truncated to 6, answered as 9.
        position = panelPosition(t * 1.5);
        break;
    }
    case 2:
        // Rounds strength * 64 to the nearest position.
        position = panelPosition(std::floor(static_cast<double>(d.strength) * 64.0 + 0.5));
        break;
    case 4:
        position = modulationDepthPosition(d.mod1);
        break;
    case 5:
        position = modulationDepthPosition(d.mod2);
        break;
    default:
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, position, out);
    return 0;
}

void setSampleRate(CModule* record, int rate) noexcept
{
    NoiseMalletData& d = dataOf(record);
    if (!usableSampleRate(static_cast<float>(rate)))
        return;
    d.sampleRate = static_cast<float>(rate);
    d.log2Rate = log2Of(d.sampleRate);
    setRestingCoefficients(d);
}

void reset(CModule* record) noexcept
{
    NoiseMalletData& d = dataOf(record);
    d.log2Rate = log2Of(d.sampleRate);
    setRestingCoefficients(d);
    d.y1 = 0.0f;
    d.y2 = 0.0f;
    d.triggerPending = 0;
    d.state = 0;
}

} // namespace

CModule* create_noise_mallet(const char* line)
{
    exciter_record::StrikeLine v;
    CModule* record = exciter_record::makeFromStrikeLine("noise_mallet", line, sizeof(NoiseMalletData), 3, 1, v);
    if (!record)
        return nullptr;
    NoiseMalletData& d = *new (moduleData(record)) NoiseMalletData{};
    d.sampleRate = v.sampleRate;
    d.stiffness = v.stiffness;
    d.strength = v.strength;
    reset(record);
    record->processBlock = process;
    record->handleMessage = handleMessage;
    record->getParameterValue = panelValue;
    record->saveState = exciter_record::saveStrike<NoiseMalletData, 2>;
    record->loadState = exciter_record::loadStrike<NoiseMalletData, 2>;
    record->setSampleRate = setSampleRate;
    record->reset = reset;
    return record;
}

} // namespace qel
