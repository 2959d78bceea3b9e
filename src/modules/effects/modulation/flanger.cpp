// "flanger": the base position in samples follows the "Delay" law; the modulation input scales it
// per sample and the slewed reader glides to each new target.
#include "modules/effects/modulation/flanger.h"

#include "modular/control_module_common.h"
#include "modular/record_controls.h"
#include "modular/wires.h"
#include "modules/effects/modulation/modulated_delay_common.h"
#include "params/display_text.h"
#include "platform/c_locale.h"

#include <string>

namespace qel {

namespace {

using Data = FlangerData;
using namespace modulated_delay;

// Parameter ids; kDelayMilliseconds has no case in handleMessage, so it only answers the panel
// with the delay in milliseconds.
enum Id { kDelay = 1, kFeedback = 2, kDepth = 3, kMix = 4, kDelayMilliseconds = 5 };

void block(CModule* record, int n)
{
    Data& d = *flangerData(record);
    float* out = getOutputSamples(record, 1);
    if (n <= 0 || !out)
        return;
    const float* in = inputOrSilence(record, 1);
    const float* modulationIn = inputOrSilence(record, 2);
    // The settings are read once before the loop, so a message that changes them takes effect from
    // the next block on.
    const float position = d.tap.position;
    const float modulation = d.modulation;
    const float feedback = d.feedback;
    const float depth = d.depth;
    int32_t w = d.write;
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        d.ring[w] = x;
        // The modulation input scales the base position around 1: position 100, modulation 0.125
        // and an input of 0.5 give (0.0625 + 1) * 100 = 106.25 samples.
        const float target = holdOnRing((modulationIn[i] * modulation + 1.0f) * position);
        const float y = d.tap.next(d.ring, target);
        // A crossfade by depth: 0 gives the dry x, 1 the delayed y, 0.5 their average.
        out[i] = x + (y - x) * depth;
        // The feedback is added after the read, into the slot just written, so the sample stored
        // there is x + y * feedback.
        d.ring[w] += y * feedback;
        w = (w + 1) & kFracRingMask;
    }
    d.write = w;
}

int handleMessage(CModule* record, ParameterMessage* message)
{
    Data& d = *flangerData(record);
    const float v = messagePosition(message);
    // A null message takes id 0 and, like any unknown id, changes nothing.
    switch (message ? message->parameterId : 0) {
    case kDelay:
        // By the cubic law, position 127 puts the tap 4096 samples back and 64 about 524; the
        // seconds are then recomputed from the position.
        setDelay(record, d.tap, d.delay, d.sampleRate, v, kDelayMilliseconds);
        break;
    case kFeedback:
        // Over 128, so the top position 127 gives 0.9921875 and the loop gain stays under 1; the
        // mix below divides by 127, so 127 there is fully wet.
        d.feedback = v / 128.0f;
        break;
    case kDepth:
        d.modulation = modulationOf(v);
        break;
    case kMix:
        d.depth = v / 127.0f;
        break;
    default:
        break;
    }
    return 0;
}

int getPanelValue(CModule* record, int id, ParameterMessage* out)
{
    const Data& d = *flangerData(record);
    int32_t value = 0;
    switch (id) {
    case kDelay: value = positionPanel(d.tap.position); break;
    case kFeedback: value = feedbackPanel(d.feedback); break;
    case kDepth: value = modulationPanel(d.modulation); break;
    case kMix: value = depthPanel(d.depth); break;
    case kDelayMilliseconds: value = millisecondsPanel(d.delay); break;
    default:
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, value, out);
    return 0;
}

int save(CModule* record, std::ostream& out, const char* indent)
{
    const Data& d = *flangerData(record);
    writeStateLine(out, indent, " delay          ", d.delay);
    // Both sample positions are written, but load reads back only delay, feedback, modulation and
    // depth, and derives the position from the seconds.
    writeStateLine(out, indent, " sample_fdelay  ", d.tap.position);
    writeStateLine(out, indent, " sample_idelay  ", d.tap.delay);
    writeStateLine(out, indent, " feedback       ", d.feedback);
    writeStateLine(out, indent, " modulation     ", d.modulation);
    writeStateLine(out, indent, " depth          ", d.depth);
    return 0;
}

int load(CModule* record, std::istream& in)
{
    Data& d = *flangerData(record);
    readStatePairs(in, [&d](const std::string& name, const std::string& value) {
        if (name == "delay") {
            loadDelay(d.tap, d.delay, d.sampleRate, value);
        } else if (name == "feedback") {
            d.feedback = readSavedNumber(value);
        } else if (name == "modulation") {
            d.modulation = readSavedNumber(value);
        } else if (name == "depth") {
            d.depth = readSavedNumber(value);
        }
    });
    // Reported after every pair is read, so the panel shows the loaded values, milliseconds
    // included.
    reportPanelValues(record, {kDelay, kFeedback, kDepth, kMix, kDelayMilliseconds});
    return 0;
}

} // namespace

CModule* create_flanger(const char* line) noexcept
{
    modulated_delay::ConstructionLine v;
    // Parses the line and builds Data in the record, with two inputs (audio, modulation) and one
    // output; null when either step fails.
    CModule* record = modulated_delay::makeRecord<Data>("flanger", line, 2, 1, v);
    if (!record)
        return nullptr;
    Data* d = flangerData(record);
    d->sampleRate = v.rate;
    d->delay = v.delay;
    d->feedback = v.feedback;
    d->modulation = v.modulation;
    d->depth = v.depth;
    d->write = modulated_delay::startTap(d->tap, v.delay, v.rate);
    record->processBlock = block;
    record->handleMessage = handleMessage;
    record->getParameterValue = getPanelValue;
    record->saveState = save;
    record->loadState = load;
    // Only the rate changes: the tap's position stays in samples, so the same position is a
    // different time at the new rate while delay keeps the old seconds.
    record->setSampleRate = modulated_delay::setSampleRate<Data, flangerData>;
    return record;
}

} // namespace qel
