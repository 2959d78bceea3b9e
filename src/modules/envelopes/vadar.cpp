// "vadar": the attack-release stage machine on times that the modulation inputs fix at each
// attack start, with an exponential and a linear curve.
#include "modules/envelopes/vadar.h"

#include "modular/wires.h"
#include "modules/envelopes/envelope_stages.h"
#include "modular/record_controls.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"

#include <ostream>

namespace qel {

namespace {

constexpr int kAttackModControl = 6;
constexpr int kReleaseModControl = 9;

struct VadarData {
    float sampleRate = 44100.0f;
    AdarSettings settings;
    float attackMod = 0.0f;
    float releaseMod = 0.0f;
    // effective is rewritten only when an attack starts, so moving the modulation inputs mid-note
    // leaves the running note's times unchanged.
    AdarSettings effective; // what the running note uses
    int32_t mode = 0;
    int32_t stage = kStageRelease;
    int32_t reportedStage = kStageRelease;
    LinearSegment linear;
    ExponentialSegment exponential;
};

VadarData& dataOf(CModule* record) noexcept { return *static_cast<VadarData*>(moduleData(record)); }

// The block callbacks centre each modulation input on 0.5, so that a control voltage of 0.5
// leaves the times as set; the one-sample callbacks take the inputs as octaves.
enum class Centre { Half, None };

// The member pointer selects which segment the loop advances, so one body serves all four
// callbacks, and kCentre fixes both the input offset and which lamps are reported.
template <Centre kCentre, class Segment>
void runBlock(CModule* record, Segment VadarData::*curve, int n)
{
    float* out = getOutputSamples(record, 1);
    if (!out)
        return;
    VadarData& d = dataOf(record);
    const float* gate = inputOrSilence(record, 1);
    const float* attackIn = inputOrSilence(record, 2);
    const float* releaseIn = inputOrSilence(record, 3);
    Segment& segment = d.*curve;
    constexpr bool kBlock = kCentre == Centre::Half;
    constexpr float offset = kBlock ? 0.5f : 0.0f;
    for (int i = 0; i < n; ++i) {
        // The lambda captures i, so the times are taken from the modulation samples at the sample
        // where the attack begins. A block with attack 1 s, attackMod 1 and an input of 1.0 gives
        // (1 - 0.5) × 1 = 0.5 octave, so the attack lasts about 1 / 1.41 ≈ 0.71 s.
        auto startAttack = [&, i]() noexcept {
            d.effective.attack = d.settings.attack / fastPow2((attackIn[i] - offset) * d.attackMod);
            d.effective.release = d.settings.release / fastPow2((releaseIn[i] - offset) * d.releaseMod);
        };
        out[i] = advanceAdar<kBlock>(segment, d.stage, d.mode, gate[i], d.sampleRate, d.effective, startAttack);
    }
    // Unlike "adar", both block callbacks show only whether the envelope waits for the gate.
    if (kBlock)
        reportArmedLamp(record, d.reportedStage, d.stage);
    else
        reportStageLamps(record, d.reportedStage, d.stage);
}

void vadarExpSample(CModule* record) { runBlock<Centre::None>(record, &VadarData::exponential, 1); }
void vadarExpBlock(CModule* record, int n) { runBlock<Centre::Half>(record, &VadarData::exponential, n); }
void vadarLinearSample(CModule* record) { runBlock<Centre::None>(record, &VadarData::linear, 1); }
void vadarLinearBlock(CModule* record, int n) { runBlock<Centre::Half>(record, &VadarData::linear, n); }

// The curve choice is stored only as the installed callbacks, and both the panel query and the
// save read it back by comparing processBlock.
void installCurve(CModule* record, bool linear) noexcept
{
    record->tick = linear ? vadarLinearSample : vadarExpSample;
    record->processBlock = linear ? vadarLinearBlock : vadarExpBlock;
}

float* depthOf(VadarData& d, int id) noexcept
{
    // Any other id gives null, which tells the callers to use the shared adar controls instead.
    return id == kAttackModControl ? &d.attackMod : id == kReleaseModControl ? &d.releaseMod : nullptr;
}

int vadarHandleMessage(CModule* record, ParameterMessage* message)
{
    if (!message)
        return 0;
    VadarData& d = dataOf(record);
    const int id = message->parameterId;
    const float p = messagePosition(message);
    // Id 5 selects the curve, and any nonzero position selects linear.
    if (id == 5)
        installCurve(record, p != 0.0f);
    else if (float* depth = depthOf(d, id))
        *depth = p / 16.0f;
    else
        setAdarControl(d.settings, d.mode, id, p);
    return 0;
}

int vadarGetPanelValue(CModule* record, int id, ParameterMessage* out)
{
    VadarData& d = dataOf(record);
    int32_t value = 0;
    int answer = 0;
    if (id == 5)
        value = record->processBlock == vadarLinearBlock ? 1 : 0;
    else if (const float* depth = depthOf(d, id))
        value = panelPosition(static_cast<double>(*depth) * 16.0 + 0.5);
    else if (!adarPanelValue(d.settings, d.mode, id, value))
        answer = 1;
    answerPosition(record, id, value, out);
    return answer;
}

int vadarSaveValues(CModule* record, std::ostream& out, const char* indent)
{
    const VadarData& d = dataOf(record);
    const char* const keys[2] = {" attack       ", " release      "};
    saveAdarTimes(out, indent, d.settings, keys);
    writeStateLine(out, indent, " attack_mod   ", d.attackMod);
    out.flush();
    writeStateLine(out, indent, " release_mod  ", d.releaseMod);
    out.flush();
    writeStateLine(out, indent, " mode         ", d.mode);
    out.flush();
    // The curve is saved as 1 for linear and 0 for exponential, which the "linear" key of
    // vadarLoadValues reads back.
    writeStateLine(out, indent, " linear       ", record->processBlock == vadarLinearBlock ? 1 : 0);
    out.flush();
    return 0;
}

int vadarLoadValues(CModule* record, std::istream& in)
{
    VadarData& d = dataOf(record);
    readStatePairs(in, [&](const std::string& name, const std::string& value) {
        // Names other than the two depths and "linear" go to loadAdarValue with the shared
        // settings and mode.
        float* depth = name == "attack_mod" ? &d.attackMod : name == "release_mod" ? &d.releaseMod : nullptr;
        if (depth)
            *depth = static_cast<float>(cAtof(value.c_str()));
        else if (name == "linear")
            installCurve(record, cAtoi(value.c_str()) != 0);
        else
            loadAdarValue(d.settings, d.mode, name, value);
    });
    // After loading, the panel is sent the loaded values of ids 1, 4 and 5, both depths and the
    // mode.
    reportPanelValues(record, {1, 4, 5, kAttackModControl, kReleaseModControl, kAdarModeControl});
    return 0;
}

} // namespace

CModule* create_vadar(const char* line)
{
    CModule* record = createAdarRecord<VadarData>("vadar", line, 3);
    if (!record)
        return nullptr;
    // A new record starts with the exponential curve until a message or a loaded state selects
    // linear.
    installCurve(record, false);
    record->handleMessage = vadarHandleMessage;
    record->getParameterValue = vadarGetPanelValue;
    record->saveState = vadarSaveValues;
    record->loadState = vadarLoadValues;
    return record;
}

} // namespace qel
