// "vadsr": the ADSR stage machine on times and a sustain level that the modulation inputs fix
// at each attack start, with an exponential and a linear curve.
#include "modules/envelopes/vadsr.h"

#include "modular/wires.h"
#include "modules/envelopes/envelope_stages.h"
#include "modular/record_controls.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"

#include <ostream>

namespace qel {

namespace {

// Each record's data: settings holds the panel values and effective holds the values fixed at the
// last attack start, which the running note uses. Both curve segments are kept, and installCurve
// chooses which one the callbacks advance. Both segments share one stage.
struct VadsrData {
    float sampleRate = 44100.0f;
    AdsrSettings settings;
    float attackMod = 0.0f;
    float decayMod = 0.0f;
    float sustainMod = 0.0f;
    float releaseMod = 0.0f;
    AdsrSettings effective; // what the running note uses
    int32_t stage = kStageRelease;
    int32_t reportedStage = kStageRelease;
    LinearSegment linear;
    ExponentialSegment exponential;
};

// Valid only for records built by createAdsrRecord<VadsrData>.
VadsrData& dataOf(CModule* record) noexcept { return *static_cast<VadsrData*>(moduleData(record)); }

// The block callbacks centre each modulation input on 0.5, so that a control voltage of 0.5
// leaves the envelope as set and the peak follows the sustain modulation; the one-sample
// callbacks take the inputs as octaves and keep the peak at 1.
enum class Centre { Half, None };

// One loop serves all four callbacks: the pointer-to-member picks the curve segment, and the tick
// callbacks pass n = 1. With no output buffer nothing runs, so the stage does not advance.
template <Centre kCentre, class Segment>
void runBlock(CModule* record, Segment VadsrData::*curve, int n)
{
    float* out = getOutputSamples(record, 1);
    if (!out)
        return;
    VadsrData& d = dataOf(record);
    // Every input is read through inputOrSilence, so the loop indexes all five inputs without null
    // checks.
    const float* gate = inputOrSilence(record, 1);
    const float* attackIn = inputOrSilence(record, 2);
    const float* decayIn = inputOrSilence(record, 3);
    const float* sustainIn = inputOrSilence(record, 4);
    const float* releaseIn = inputOrSilence(record, 5);
    Segment& segment = d.*curve;
    constexpr float offset = kCentre == Centre::Half ? 0.5f : 0.0f;
    for (int i = 0; i < n; ++i) {
        // advanceAdsr receives this as the attack-start hook, so the modulation is read only at
        // sample i of an attack start. Times are divided and the sustain level is multiplied.
        // Example with Half centre and attackMod 1: input 1.5 gives fastPow2(1) = 2, which halves
        // the attack; input 0.5 leaves it unchanged. The returned level becomes the peak.
        auto startAttack = [&, i]() noexcept {
            d.effective.attack = d.settings.attack / fastPow2((attackIn[i] - offset) * d.attackMod);
            d.effective.decay = d.settings.decay / fastPow2((decayIn[i] - offset) * d.decayMod);
            const float level = fastPow2((sustainIn[i] - offset) * d.sustainMod);
            d.effective.sustain = d.settings.sustain * level;
            d.effective.release = d.settings.release / fastPow2((releaseIn[i] - offset) * d.releaseMod);
            return kCentre == Centre::Half ? level : 1.0f;
        };
        out[i] = advanceAdsr(segment, d.stage, gate[i], d.sampleRate, d.effective, startAttack);
    }
    // Lamps are reported once per call, after the whole block.
    reportStageLamps(record, d.reportedStage, d.stage);
}

void vadsrExpSample(CModule* record) { runBlock<Centre::None>(record, &VadsrData::exponential, 1); }
void vadsrExpBlock(CModule* record, int n) { runBlock<Centre::Half>(record, &VadsrData::exponential, n); }
void vadsrLinearSample(CModule* record) { runBlock<Centre::None>(record, &VadsrData::linear, 1); }
void vadsrLinearBlock(CModule* record, int n) { runBlock<Centre::Half>(record, &VadsrData::linear, n); }

// Both callbacks always switch together. processBlock also serves as the stored curve choice,
// which the panel and save code compare with vadsrLinearBlock.
void installCurve(CModule* record, bool linear) noexcept
{
    record->tick = linear ? vadsrLinearSample : vadsrExpSample;
    record->processBlock = linear ? vadsrLinearBlock : vadsrExpBlock;
}

// A null result tells the callers that the id is not a depth, so it falls through to the ADSR
// controls.
float* depthOf(VadsrData& d, int id) noexcept
{
    switch (id) {
    case 6:
        return &d.attackMod;
    case 7:
        return &d.decayMod;
    case 8:
        return &d.sustainMod;
    case 9:
        return &d.releaseMod;
    default:
        return nullptr;
    }
}

// The sustain depth has twice the resolution of the time depths.
float depthScale(int id) noexcept { return id == 8 ? 32.0f : 16.0f; }

// Id 5 selects the linear curve on any non-zero position. For ids 6 to 9 the depth is the position
// divided by 16, or by 32 for sustain: position 64 gives 4 octaves per unit for a time and 2 for
// the sustain. A null message is ignored.
int vadsrHandleMessage(CModule* record, ParameterMessage* message)
{
    if (!message)
        return 0;
    VadsrData& d = dataOf(record);
    const int id = message->parameterId;
    const float p = messagePosition(message);
    if (id == 5)
        installCurve(record, p != 0.0f);
    else if (float* depth = depthOf(d, id))
        *depth = p / depthScale(id);
    else
        setAdsrControl(d.settings, id, p);
    return 0;
}

// This is the inverse of the message law, with +0.5 rounding the position: decayMod 4 gives 64.5,
// which becomes 64. It returns 1 only for an unknown id, and out is still filled with 0.
int vadsrGetPanelValue(CModule* record, int id, ParameterMessage* out)
{
    VadsrData& d = dataOf(record);
    int32_t value = 0;
    int answer = 0;
    if (id == 5)
        value = record->processBlock == vadsrLinearBlock ? 1 : 0;
    else if (const float* depth = depthOf(d, id))
        value = panelPosition(static_cast<double>(*depth) * depthScale(id) + 0.5);
    else if (!adsrPanelValue(d.settings, id, value))
        answer = 1;
    answerPosition(record, id, value, out);
    return answer;
}

// These padded key names are handed to saveAdsrValues for the four settings.
const char* const kKeys[4] = {" attack       ", " decay        ", " sustain      ", " release      "};

// Depths are written as raw values, not panel positions, so load reads them back with no scaling.
int vadsrSaveValues(CModule* record, std::ostream& out, const char* indent)
{
    VadsrData& d = dataOf(record);
    saveAdsrValues(out, indent, d.settings, kKeys);
    const char* const depthKeys[4] = {" attack_mod   ", " decay_mod    ", " sustain_mod  ", " release_mod  "};
    for (int id = 6; id <= 9; ++id) {
        writeStateLine(out, indent, depthKeys[id - 6], *depthOf(d, id));
        out.flush();
    }
    writeStateLine(out, indent, " linear       ", record->processBlock == vadsrLinearBlock ? 1 : 0);
    out.flush();
    return 0;
}

// Depths are taken unscaled and unchecked, and "linear" reinstalls the callbacks. Afterwards, ids
// 1 to 9 are reported so that the panel shows the loaded state.
int vadsrLoadValues(CModule* record, std::istream& in)
{
    VadsrData& d = dataOf(record);
    readStatePairs(in, [&](const std::string& name, const std::string& value) {
        float* depth = name == "attack_mod"    ? &d.attackMod
                       : name == "decay_mod"   ? &d.decayMod
                       : name == "sustain_mod" ? &d.sustainMod
                       : name == "release_mod" ? &d.releaseMod
                                               : nullptr;
        if (depth)
            *depth = static_cast<float>(cAtof(value.c_str()));
        else if (name == "linear")
            installCurve(record, cAtoi(value.c_str()) != 0);
        else
            loadAdsrValue(d.settings, name, value);
    });
    reportPanelValues(record, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    return 0;
}

} // namespace

CModule* create_vadsr(const char* line)
{
    CModule* record = createAdsrRecord<VadsrData>("vadsr", line, 5);
    if (!record)
        return nullptr;
    // Every new record starts on the exponential curve.
    installCurve(record, false);
    record->handleMessage = vadsrHandleMessage;
    record->getParameterValue = vadsrGetPanelValue;
    record->saveState = vadsrSaveValues;
    record->loadState = vadsrLoadValues;
    return record;
}

} // namespace qel
