// "mallet": trigger and pre-delay, the strike's stage coefficients, messages, panel values and
// state text.
#include "modules/instruments/mallet.h"

#include "modular/wires.h"
#include "modular/record_controls.h"
#include "modules/modal/exciter_record.h"
#include "modules/modal/exciter_stages.h"
#include "modules/modal/modulation_depth.h"
#include "dsp/fast_pow2.h"

#include <cmath>

namespace qel {

namespace {

// About six minutes at 44.1 kHz: far beyond any musical pre-delay, and an exact float.
constexpr float kLongestDelay = 16777216.0f;

// The pulse state lives in the record's module data, which mallet_init sizes to MalletPulseData.
MalletPulseData& dataOf(CModule* record) noexcept { return *static_cast<MalletPulseData*>(moduleData(record)); }

// The resting coefficients (a gentler last pair than a strike's) and a fresh start.
void resetPulse(MalletPulseData& d) noexcept
{
    // The natural log times 1.442695 gives log2 of the rate, the same quantity that setSampleRate
    // computes with std::log2.
    d.log2Rate = static_cast<float>(std::log(d.sampleRate)) * 1.442695f;
    // Stiffness in Hz becomes radians per sample: 1000 Hz at 44100 Hz gives about 0.1425.
    const float w = d.stiffness * 6.2831855f / d.sampleRate;
    exciter_stages::setLowpass(w, d.k0, d.k1);
    // At rest the second pair's corner is seven times the first; a strike raises it to 27 times
    // the strike corner.
    exciter_stages::setLowpass(7.0f * w, d.k2, d.k3);
    d.s1 = d.s2 = d.s3 = d.s4 = 0.0f;
    d.triggerRequest = 0;
    d.gate = 0;
    d.strikePending = 0;
    d.delayBase = 111;
    d.countdown = 111;
}

// The pre-delay in samples for stiffness modulation x: halved per unit of x, held to a bounded
// float before it becomes an integer.
int32_t delayFor(const MalletPulseData& d, float x) noexcept
{
    // Example: delayBase 111 with x = 1 gives 55.5, truncated to 55; x = -1 gives 222.
    float samples = static_cast<float>(d.delayBase) / fastPow2(x);
    if (!(samples < kLongestDelay))
        samples = kLongestDelay; // also a zero power (x far below 0) or an undefined input
    return static_cast<int32_t>(samples);
}

void process(CModule* record, int n) noexcept
{
    MalletPulseData& d = dataOf(record);
    const float* trigger = inputOrSilence(record, 1);
    const float* stiffnessMod = inputOrSilence(record, 2);
    const float* inverseMod = inputOrSilence(record, 3);
    const float* strengthMod = inputOrSilence(record, 4);
    float* out = getOutputSamples(record, 1);
    // A trigger message is used up here. The gate is dropped so that the forced 1.0 on sample 0
    // counts as a fresh rising edge, and triggerRequest is cleared after the block.
    const bool forced = d.triggerRequest != 0;
    if (forced)
        d.gate = 0;
    for (int i = 0; i < n; ++i) {
        const float t = (forced && i == 0) ? 1.0f : trigger[i];
        bool strike = false;
        bool triggered = false;
        // The gate closes below 0.1 and opens above it; exactly 0.1 changes nothing, so a second
        // strike needs the trigger to fall and then rise again.
        if (d.gate) {
            if (t < 0.1f)
                d.gate = 0;
        } else if (t > 0.1f) {
            d.gate = 1;
            triggered = true;
            const int32_t count = delayFor(d, stiffnessMod[i]);
            // The strike lands count samples after the trigger. With count 2, countdown 1 is taken
            // on the next sample and 0 on the one after, which strikes; a count of 0 or less
            // strikes on this very sample.
            d.countdown = count - 1;
            if (count <= 0) {
                strike = true;
                d.strikePending = 0;
            } else {
                d.strikePending = 1;
            }
        }
        // This is skipped on the triggering sample, so the countdown just set is not decremented
        // within that same sample.
        if (d.strikePending && !triggered) {
            const int32_t taken = d.countdown--;
            if (taken <= 0) {
                strike = true;
                d.strikePending = 0;
            }
        }
        float u = 1e-22f;
        if (strike) {
            // The strike corner is 2π × stiffness / rate × 2^(mod1 × stiffness input − mod2 ×
            // inverse input), because fastPow2(−log2Rate) is 1 / rate. With both inputs at 0 it
            // equals the resting w of resetPulse.
            const float w = 6.2831855f * d.stiffness *
                            fastPow2(d.mod1 * stiffnessMod[i] - (d.mod2 * inverseMod[i] + d.log2Rate));
            exciter_stages::setStrike(w, d.k0, d.k1);
            exciter_stages::setLowpass(27.0f * w, d.k2, d.k3);
            // The impulse is strength × k0 × 2^(mod3 × strength input), and only the strike sample
            // receives it.
            u = d.strength * d.k0 * fastPow2(d.mod3 * strengthMod[i]);
        }
        const float pulse = exciter_stages::runPair(u, d.k0, d.k1, d.s1, d.s2);
        // The second pair's input is scaled by k2. Both pairs update their states in place on
        // every sample, whether or not a strike happens.
        const float y = exciter_stages::runPair(d.k2 * pulse, d.k2, d.k3, d.s3, d.s4);
        if (out)
            out[i] = y;
    }
    d.triggerRequest = 0;
}

float depthOf(const MalletPulseData& d, float v) noexcept
{
    // Variant 1 uses a square law: v × 0.015748031, then squared, so v = 127 gives about 1 and v =
    // 32 about 0.063, with 64 taken as exactly 1.
    if (d.variant == 1) {
        if (v == 64.0f)
            return 1.0f;
        const float r = v * 0.015748031f;
        return r * r;
    }
    return modulationDepthOf(v);
}

int handleMessage(CModule* record, ParameterMessage* message) noexcept
{
    if (!message)
        return 0;
    MalletPulseData& d = dataOf(record);
    const float v = messagePosition(message);
    switch (message->parameterId) {
    case 1:
        // Panel value becomes Hz as 10 × 2^(v × 0.075342625), so v = 0 gives 10 Hz; panelValue
        // inverts this with a natural log scaled by 19.148457.
        d.stiffness = 10.0f * fastPow2(v * 0.075342625f);
        break;
    case 2:
        // v = 0 gives 0.015625 and each step adds 0.0078125; panelValue scales by 128 and
        // subtracts 2 to recover v.
        d.strength = v * 0.0078125f + 0.015625f;
        break;
    case 3:
        // Any nonzero value requests one forced trigger at the start of the next block.
        if (v != 0.0f)
            d.triggerRequest = 1;
        break;
    case 4:
        d.mod1 = depthOf(d, v);
        break;
    case 5:
        d.mod2 = depthOf(d, v);
        break;
    case 6:
        d.mod3 = depthOf(d, v);
        break;
    default:
        break;
    }
    return 0;
}

int depthPosition(const MalletPulseData& d, float mod) noexcept
{
    // A depth of exactly 1 reports position 64, matching the special case in depthOf.
    if (d.variant == 1)
        return mod == 1.0f ? 64 : panelPosition(std::sqrt(mod) * 63.5f);
    return modulationDepthPosition(mod);
}

int panelValue(CModule* record, int id, ParameterMessage* out) noexcept
{
    const MalletPulseData& d = dataOf(record);
    int position = 0;
    switch (id) {
    case 1:
        position = panelPosition(std::log(d.stiffness * 0.1) * 19.148457 + 0.5);
        break;
    case 2:
        position = panelPosition(std::floor(d.strength * 128.0 - 2.0 + 0.5));
        break;
    case 4:
        position = depthPosition(d, d.mod1);
        break;
    case 5:
        position = depthPosition(d, d.mod2);
        break;
    case 6:
        position = depthPosition(d, d.mod3);
        break;
    default:
        // Ids without a panel value still answer with position 0, but the function returns 1
        // instead of 0.
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, position, out);
    return 0;
}

void setSampleRate(CModule* record, int rate) noexcept
{
    // Rates of zero or below are ignored, which keeps the previous rate and coefficients.
    if (rate <= 0)
        return;
    MalletPulseData& d = dataOf(record);
    d.log2Rate = std::log2(static_cast<float>(rate));
    d.sampleRate = static_cast<float>(rate);
    // Only k0 and k1 are redesigned for the new rate; k2 and k3 keep their values until the next
    // strike or reset.
    exciter_stages::setLowpass(d.stiffness * 6.2831855f / d.sampleRate, d.k0, d.k1);
}

void reset(CModule* record) noexcept { resetPulse(dataOf(record)); }

void tick(CModule*) noexcept {}

} // namespace

CModule* mallet_init(const char* line, int variant)
{
    // Variant 1 is created under "mallet_rx4" and any other value under "mallet";
    // setModuleTypeName then names both of them "mallet".
    const char* const typeId = variant == 1 ? "mallet_rx4" : "mallet";
    exciter_record::StrikeLine v;
    // Four inputs and one output; the line's sample rate, stiffness and strength come back in v,
    // and a null record ends creation with nullptr.
    CModule* record = exciter_record::makeFromStrikeLine(typeId, line, sizeof(MalletPulseData), 4, 1, v);
    if (!record)
        return nullptr;
    setModuleTypeName(record, "mallet");
    MalletPulseData& d = dataOf(record);
    // The data is zeroed before the parsed values are stored, so the depths, states and flags
    // start at 0 before resetPulse sets the coefficients.
    d = MalletPulseData{};
    d.sampleRate = v.sampleRate;
    d.stiffness = v.stiffness;
    d.strength = v.strength;
    d.variant = static_cast<uint8_t>(variant == 1 ? 1 : 0);
    resetPulse(d);
    record->tick = tick;
    record->processBlock = process;
    record->handleMessage = handleMessage;
    record->getParameterValue = panelValue;
    record->saveState = exciter_record::saveStrike<MalletPulseData, 3>;
    record->loadState = exciter_record::loadStrike<MalletPulseData, 3>;
    record->setSampleRate = setSampleRate;
    record->reset = reset;
    return record;
}

// The plain mallet is variant 0, whose depths go through modulationDepthOf.
CModule* create_mallet(const char* line) { return mallet_init(line, 0); }

} // namespace qel
