// "lin_gain": one input scaled by minimum + (maximum - minimum) · position / 127.
#include "modules/mixers/lin_gain.h"

#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/control_module_common.h"
#include "modules/mixers/level_stage.h"
#include "platform/c_locale.h"

#include <new>
#include <ostream>
#include <string>

namespace qel {

namespace {

// The reciprocal of 127. It turns a controller position 0 .. 127 into a fraction 0 .. 1, and ratio
// and granularity are kept as that fraction.
constexpr float kPerStep = 0.007874016f; // 1 / 127
// Messages and value queries share these parameter ids. Messages ignore any other id, and queries
// refuse it.
constexpr int kLinGainLevel = 1;
constexpr int kLinGainRatio = 2;
constexpr int kLinGainGranularity = 3;

// Port 0 is the input and port 1 the output. The ramp advances once per sample, so a new level
// glides across the samples instead of jumping at the start of the block.
void linGainBlock(CModule* record, int n)
{
    PortTableEntry* ports = record->portTable;
    if (!ports)
        return;
    LinearRamp& gain = linGainData(record)->gain;
    const float* in = ports[0].samples;
    float* out = ports[1].samples;
    for (int i = 0; i < n; ++i)
        out[i] = gain.advance() * in[i];
}

void linGainSample(CModule* record) { linGainBlock(record, 1); }

int linGainHandleMessage(CModule* record, ParameterMessage* message)
{
    LinGainData& d = *linGainData(record);
    const float v = controlMessageNumber(message, false);
    switch (message->parameterId) {
    case kLinGainLevel:
        // The position becomes a gain on the construction range. With minimum 0 and maximum 2,
        // gainScale is 2/127, so position 127 aims at 2.0 and position 0 at 0.0.
        d.gain.setTarget(v * d.gainScale + d.gainOffset);
        break;
    case kLinGainRatio:
        d.ratio = v * kPerStep;
        break;
    case kLinGainGranularity:
        d.granularity = v * kPerStep;
        break;
    default:
        break;
    }
    // Answers 0 for every id, whether it was handled or not.
    return 0;
}

// A controller position 0 .. 127; a range of zero width (or a value that is not a number) gives 0.
int panelPosition(float x) noexcept
{
    // Adding 0.4 before truncating rounds up only from .6 upwards: 63.6 gives 64, but 63.5 gives
    // 63.
    const float rounded = x + 0.4f;
    if (!(rounded >= 0.0f))
        return 0;
    if (rounded >= 127.0f)
        return 127;
    return static_cast<int>(rounded);
}

int linGainGetValue(CModule* record, int parameterId, ParameterMessage* out)
{
    const LinGainData& d = *linGainData(record);
    float x = 0.0f;
    switch (parameterId) {
    case kLinGainLevel:
        // Inverts the level mapping from the target, so the answer is where a glide is heading,
        // not the gain heard now. A target of 1.0 on a 0 .. 2 range gives 63.5, reported as 63.
        x = (d.gain.target - d.gainOffset) / d.gainScale;
        break;
    case kLinGainRatio:
        x = d.ratio * 127.0f;
        break;
    case kLinGainGranularity:
        x = d.granularity * 127.0f;
        break;
    default:
        // Unknown ids return 1 and leave out untouched.
        return 1;
    }
    answerControlInt(record, parameterId, panelPosition(x), out);
    return 0;
}

int linGainSave(CModule* record, std::ostream& out, const char* indent)
{
    const LinGainData& d = *linGainData(record);
    // The gain is stored as the absolute gain target, not as a position, and loading sets it back
    // through setTarget.
    writeControlValueLine(out, indent, " gain         ", controlFloatText(d.gain.target));
    writeControlValueLine(out, indent, " ratio        ", controlFloatText(d.ratio));
    writeControlValueLine(out, indent, " granularity  ", controlFloatText(d.granularity));
    return 0;
}

int linGainLoad(CModule* record, std::istream& in)
{
    LinGainData& d = *linGainData(record);
    std::string name;
    std::string value;
    while (readControlPair(in, name, value)) {
        const float v = static_cast<float>(cAtof(value.c_str()));
        // "amplitude" is accepted as a second name for the gain. Unknown names are read and
        // skipped.
        if (name == "amplitude" || name == "gain")
            d.gain.setTarget(v);
        else if (name == "ratio")
            d.ratio = v;
        else if (name == "granularity")
            d.granularity = v;
    }
    // After loading a saved record, the level id is reported to the host writer so its position
    // follows the loaded gain.
    if (record->saved && record->hostWriter)
        record->hostWriter->writeQueriedValue(record, kLinGainLevel);
    return 0;
}

// Jumps the ramp to its target, so that processing after a reset starts on the set gain instead of
// gliding to it.
void linGainReset(CModule* record) { linGainData(record)->gain.snap(); }

} // namespace

CModule* create_lin_gain(const char* line) noexcept
{
    float rate = 0.0f;
    int unused = 0;
    float minimum = 0.0f;
    float maximum = 0.0f;
    char name[64] = {};
    const bool complete =
        cSscanf(line ? line : "", "%f %d %f %f %63s", &rate, &unused, &minimum, &maximum, name) == 5;
    if (!acceptLevelLine("lin_gain", line, complete, rate))
        return nullptr;
    CModule* record = makeControlModuleRecord("lin_gain", sizeof(LinGainData), 1, 1, name);
    if (!record)
        return nullptr;
    // Constructs the data in place in the record's own block, which was sized by
    // sizeof(LinGainData) above.
    LinGainData* d = new (moduleData(record)) LinGainData();
    d->gainScale = (maximum - minimum) * kPerStep;
    d->gainOffset = minimum;
    // As positions these defaults answer 30 (0.2356 · 127 + 0.4 ≈ 30.3) and 15 (0.1204 · 127 + 0.4
    // ≈ 15.7).
    d->ratio = 0.2356f;
    d->granularity = 0.1204f;
    d->gain.length = kLevelRampLength;
    // The tick and the block callback both run linGainBlock, so one sample and a whole block step
    // the ramp alike.
    record->tick = linGainSample;
    record->processBlock = linGainBlock;
    record->handleMessage = linGainHandleMessage;
    record->getParameterValue = linGainGetValue;
    record->saveState = linGainSave;
    record->loadState = linGainLoad;
    record->reset = linGainReset;
    return record;
}

} // namespace qel
