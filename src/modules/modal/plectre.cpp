// "plectre": one exponential force pulse per gate rise, cut off when the string slips.
#include "modules/modal/plectre.h"

#include "modular/record_controls.h"
#include "modules/modal/exciter_record.h"
#include "modules/modal/modulation_depth.h"
#include "modular/wires.h"

#include <cmath>

namespace qel {

namespace {

using exciter_record::usableSampleRate;

// Pulse states: idle waits for the gate to rise above 0.1, ramp drives the force toward its
// target, and hold outputs zero until the gate drops below 0.1, so a held gate gives one pulse.
// The default case also covers any other stored state value.
enum : int32_t { kIdle = 0, kRamp = 1, kHold = 2 };

PlectreData& dataOf(CModule* record) noexcept { return *static_cast<PlectreData*>(moduleData(record)); }

// 16^(v/128) - 1: three times the stiffness depths' law.
float strengthDepthOf(float v) noexcept
{
    // Worked: v = 128 gives exp(2.7726) ≈ 16, so 15; v = 0 gives 0.
    return static_cast<float>(std::exp(0.02166084939 * v) * 0.9999999999 - 0.9999999999);
}

void process(CModule* record, int n) noexcept
{
    PlectreData& d = dataOf(record);
    const float* gate = inputOrSilence(record, 1);
    const float* x2 = inputOrSilence(record, 2);
    const float* x3 = inputOrSilence(record, 3);
    const float* x4 = inputOrSilence(record, 4);
    float* out = getOutputSamples(record, 1);
    // A trigger message makes the first sample of this block act as a rising gate from idle, even
    // while the gate input is low; a pulse still needs a strength above 0.
    const bool forced = d.triggerPending != 0;
    if (forced)
        d.state = kIdle;
    for (int i = 0; i < n; ++i) {
        const float g = (forced && i == 0) ? 1.0f : gate[i];
        float y = 0.0f;
        switch (d.state) {
        case kHold:
            d.force = 0.0f;
            if (g < 0.1f)
                d.state = kIdle;
            break;
        case kRamp:
            // Equals force + rise (target - force), a one-pole approach. With rise 0.1 and target
            // 1 the force goes 0.1, 0.19, 0.271 and so on.
            d.force = d.target * d.rise - d.force * d.riseComplement;
            y = d.force;
            // The string slips once the force passes 80% of the target; the pulse ends and the
            // output is 0 from the next sample on.
            if (static_cast<double>(d.force) > 0.8 * static_cast<double>(d.target))
                d.state = g <= 0.1f ? kIdle : kHold;
            break;
        default:
            if (g <= 0.1f || d.strength <= 0.0f) {
                d.force = 0.0f;
                break;
            }
            {
                // Inputs 2 and 3 scale the approach factor exponentially, in opposite directions.
                const float m = std::exp(x2[i] * d.mod1 - x3[i] * d.mod2);
                // Worked: stiffness 100 Hz, m = 1 and 44100 Hz give rise ≈ 0.01028.
                d.rise = d.stiffness * 4.5323615f * m / d.sampleRate;
                d.riseComplement = d.rise - 1.0f;
                // Input 4 scales the peak: with mod3 = 1 and x4 = 0.2 the target is twice the
                // strength.
                d.target = (x4[i] * 5.0f * d.mod3 + 1.0f) * d.strength;
                // The first step is taken in the rising sample itself, so the pulse is heard from
                // that sample on.
                d.force = d.target * d.rise - d.force * d.riseComplement;
                y = d.force;
                d.state = kRamp;
            }
            break;
        }
        if (out)
            out[i] = y;
    }
    // A trigger lasts one block, whether or not it started a pulse.
    d.triggerPending = 0;
}

int handleMessage(CModule* record, ParameterMessage* message) noexcept
{
    if (!message)
        return 0;
    PlectreData& d = dataOf(record);
    const float v = messagePosition(message);
    switch (message->parameterId) {
    case 1:
        // Positions at or below 0.1 give 1 Hz. Worked: v = 64 gives 0.5 exp(6.185) ≈ 243 Hz; v =
        // 127 gives about 6980 Hz.
        d.stiffness = v > 0.1f ? static_cast<float>(0.5 * std::exp(0.05331901403573844 * v + 2.7725887298583984))
                               : 1.0f;
        break;
    case 2:
        // Position 64 gives strength 1.
        d.strength = v * 0.015625f;
        break;
    case 3:
        d.triggerPending = 1;
        break;
    case 4:
        d.mod1 = modulationDepthOf(v);
        break;
    case 5:
        d.mod2 = modulationDepthOf(v);
        break;
    case 6:
        d.mod3 = strengthDepthOf(v);
        break;
    default:
        break;
    }
    return 0;
}

// Rounded, unlike the law's own panel position.
int depthPosition(float mod) noexcept
{
    // Worked for the strength depth: v = 128 is stored as 15 and divided by 3 at the caller, so
    // mod = 5, and log(16) 46.166 + 0.5 gives position 128 back.
    return panelPosition(std::log(mod * 3.0000000003 + 1.0) * 46.16624131377149 + 0.5);
}

int panelValue(CModule* record, int id, ParameterMessage* out) noexcept
{
    const PlectreData& d = dataOf(record);
    int position = 0;
    switch (id) {
    case 1:
        // Inverts the stiffness law: 243 Hz gives 13 log2(486) - 52 ≈ 64.
        position = panelPosition(13.0 * (std::log(2.0f * d.stiffness) * 1.442695f) - 52.0);
        break;
    case 2:
        position = panelPosition(static_cast<double>(d.strength) * 64.0);
        break;
    case 4:
        position = depthPosition(d.mod1);
        break;
    case 5:
        position = depthPosition(d.mod2);
        break;
    case 6:
        // mod3 is stored at three times the depth law, so it is scaled back before the shared
        // inverse.
        position = depthPosition(d.mod3 * 0.33333334f);
        break;
    default:
        // Ids without a panel value are answered with position 0 and return 1.
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, position, out);
    return 0;
}

void setSampleRate(CModule* record, int rate) noexcept
{
    // A rate refused by the check leaves the previous rate in place.
    if (usableSampleRate(static_cast<float>(rate)))
        dataOf(record).sampleRate = static_cast<float>(rate);
}

} // namespace

CModule* create_plectre(const char* line)
{
    exciter_record::StrikeLine v;
    // Four inputs and one output; the parsed rate, stiffness and strength come back in v.
    CModule* record = exciter_record::makeFromStrikeLine("plectre", line, sizeof(PlectreData), 4, 1, v);
    if (!record)
        return nullptr;
    PlectreData& d = dataOf(record);
    // Every state field, the trigger and pulse state included, starts at zero before the parsed
    // values are copied in.
    d = PlectreData{};
    d.sampleRate = v.sampleRate;
    d.stiffness = v.stiffness;
    d.strength = v.strength;
    record->processBlock = process;
    record->handleMessage = handleMessage;
    record->getParameterValue = panelValue;
    record->saveState = exciter_record::saveStrike<PlectreData, 3>;
    record->loadState = exciter_record::loadStrike<PlectreData, 3>;
    record->setSampleRate = setSampleRate;
    return record;
}

} // namespace qel
