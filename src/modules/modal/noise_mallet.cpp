// "noise_mallet": two equal one-pole stages kicked at each strike, times one plus white noise.
#include "modules/modal/noise_mallet.h"

#include "modular/wires.h"
#include "modular/record_controls.h"
#include "modules/modal/exciter_record.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"

#include <cmath>
#include <new>
#include <ostream>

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
    const float w = kTwoPi * d.stiffness / d.sampleRate;
    d.b = w / (1.0f + w);
    d.a = -1.0f / (1.0f + w);
}

void process(CModule* record, int n) noexcept
{
    NoiseMalletData& d = dataOf(record);
    const float* gate = inputOrSilence(record, 1);
    const float* x2 = inputOrSilence(record, 2);
    const float* x3 = inputOrSilence(record, 3);
    float* out = getOutputSamples(record, 1);
    const bool forced = d.triggerPending != 0;
    if (forced)
        d.state = 0;
    for (int i = 0; i < n; ++i) {
        const float g = (forced && i == 0) ? 1.0f : gate[i];
        if (d.state == 1) {
            d.y1 = kGuard - d.a * d.y1;
            d.y2 = d.b * d.y1 - d.a * d.y2;
            if (g < 0.1f)
                d.state = 0;
        } else if (g > 0.1f) {
            const float e = fastPow2(x2[i] * d.mod1 - d.log2Rate);
            const float w = kTwoPi * d.stiffness * e;
            d.b = std::sqrt(w) / (1.0f + w);
            d.a = -1.0f / (1.0f + w);
            const float kick = d.strength * d.b * fastPow2(d.mod2 * x3[i]);
            d.y1 = kick - d.a * d.y1;
            d.y2 = d.b * d.y1 - d.a * d.y2;
            d.state = 1;
        } else {
            d.y1 = kGuard - d.a * d.y1;
            d.y2 = d.b * d.y1 - d.a * d.y2;
        }
        const float y = d.y2 * (1.0f + static_cast<float>(d.noise.next()) * kNoiseScale);
        if (out)
            out[i] = y;
    }
    d.triggerPending = 0;
}

float depthOf(float v) noexcept
{
    return static_cast<float>(std::exp(0.02166084939 * v) * 0.3333333333 - 0.3333333333);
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
        d.strength = v * 0.015625f;
        break;
    case 3:
        if (v != 0.0f)
            d.triggerPending = 1;
        break;
    case 4:
        d.mod1 = depthOf(v);
        break;
    case 5:
        d.mod2 = depthOf(v);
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
        position = panelPosition(t * 1.5);
        break;
    }
    case 2:
        position = panelPosition(std::floor(static_cast<double>(d.strength) * 64.0 + 0.5));
        break;
    case 4:
    case 5: {
        const float mod = id == 4 ? d.mod1 : d.mod2;
        position = panelPosition(std::log(mod * 3.0000000003 + 1.0) * 46.16624131377149);
        break;
    }
    default:
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, position, out);
    return 0;
}

int save(CModule* record, std::ostream& out, const char* indent)
{
    const NoiseMalletData& d = dataOf(record);
    writeStateLine(out, indent, " cutoff       ", d.stiffness);
    writeStateLine(out, indent, " strength     ", d.strength);
    writeStateLine(out, indent, " mod1         ", d.mod1);
    writeStateLine(out, indent, " mod2         ", d.mod2);
    return 0;
}

int load(CModule* record, std::istream& in)
{
    NoiseMalletData& d = dataOf(record);
    readStatePairs(in, [&d](const std::string& name, const std::string& text) {
        const float v = static_cast<float>(cStrtod(text.c_str(), nullptr));
        if (name == "cutoff")
            d.stiffness = v;
        else if (name == "strength")
            d.strength = v;
        else if (name == "mod1")
            d.mod1 = v;
        else if (name == "mod2")
            d.mod2 = v;
    });
    reportPanelValues(record, {1, 2, 4, 5});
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
    float sampleRate = 0.0f;
    int bufferSize = 0;
    float stiffness = 0.0f;
    float strength = 0.0f;
    char name[64] = {};
    if (!line || cSscanf(line, "%f %d %f %f %63s", &sampleRate, &bufferSize, &stiffness, &strength, name) != 5)
        return exciter_record::refuse("noise_mallet", line, "a construction value is missing");
    if (!usableSampleRate(sampleRate))
        return exciter_record::refuse("noise_mallet", line, "the sample rate must be positive");
    CModule* record = exciter_record::make("noise_mallet", line, sizeof(NoiseMalletData), 3, 1, name);
    if (!record)
        return nullptr;
    NoiseMalletData& d = *new (moduleData(record)) NoiseMalletData{};
    d.sampleRate = sampleRate;
    d.stiffness = stiffness;
    d.strength = strength;
    reset(record);
    record->processBlock = process;
    record->handleMessage = handleMessage;
    record->getParameterValue = panelValue;
    record->saveState = save;
    record->loadState = load;
    record->setSampleRate = setSampleRate;
    record->reset = reset;
    return record;
}

} // namespace qel
