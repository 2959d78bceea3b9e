// "stereo_chorus": like the flanger on two lines sharing one write index, the targets split by a
// double-precision floor, with each line's output fed into the other ring by the cross feedback.
#include "modules/effects/modulation/stereo_chorus.h"

#include "modular/control_module_common.h"
#include "modular/record_controls.h"
#include "modular/wires.h"
#include "modules/effects/modulation/modulated_delay_common.h"
#include "params/display_text.h"
#include "platform/c_locale.h"

#include <cmath>
#include <string>

namespace qel {

namespace {

using Data = StereoChorusData;
using namespace modulated_delay;

// Ids 8 and 9 are read-only: handleMessage ignores them, and getPanelValue answers the two delays
// in milliseconds under them.
enum Id {
    kDelayLeft = 1,
    kDelayRight = 2,
    kFeedbackLeft = 3,
    kFeedbackRight = 4,
    kFeedbackCross = 5,
    kDepth = 6,
    kMix = 7,
    kMillisecondsLeft = 8,
    kMillisecondsRight = 9,
    kInverter = 10,
};

// A held (non-negative) target split by floor in double precision.
float read(t_slewed_tap& tap, const float* ring, float target) noexcept
{
    const double a = static_cast<double>(target);
    const double whole = std::floor(a);
    const double steps = (a - whole) * kFracSteps;
    const int32_t step = steps >= kFracSteps - 1 ? kFracSteps - 1 : static_cast<int32_t>(steps);
    return tap.next(ring, static_cast<int32_t>(whole), step);
}

void block(CModule* record, int n)
{
    Data& d = *stereoChorusData(record);
    float* outLeft = getOutputSamples(record, 1);
    float* outRight = getOutputSamples(record, 2);
    if (n <= 0 || !outLeft || !outRight)
        return;
    const float* inLeft = inputOrSilence(record, 1);
    const float* inRight = inputOrSilence(record, 2);
    const float* modulationIn = inputOrSilence(record, 3);
    // The base positions, the mix and the inverter are held for the whole block; the modulation
    // scale is read on each sample.
    const float positionLeft = d.tapLeft.position;
    const float positionRight = d.tapRight.position;
    const float depth = d.depth;
    // A linear crossfade, not equal power: depth 0.25 gives 0.75 dry and 0.25 wet.
    const float dry = 1.0f - depth;
    const bool inverted = d.inv == 1;
    int32_t w = d.write;
    for (int i = 0; i < n; ++i) {
        const float xl = inLeft[i];
        const float xr = inRight[i];
        d.left[w] = xl;
        d.right[w] = xr;
        const float m = modulationIn[i] * d.modulation;
        const float targetLeft = holdOnRing((1.0f + m) * positionLeft);
        // With m = 0.2 the left target is 1.2·P and the inverted right one is 0.8·P, so the two
        // delays move in opposite directions.
        const float targetRight = holdOnRing((inverted ? 1.0f - m : 1.0f + m) * positionRight);
        const float yl = read(d.tapLeft, d.left, targetLeft);
        const float yr = read(d.tapRight, d.right, targetRight);
        outLeft[i] = xl * dry + yl * depth;
        outRight[i] = xr * dry + yr * depth;
        // Both lines are read before either slot gets its feedback, so the cross terms use this
        // sample's outputs: left stores xl + yl·feedbackLeft + yr·feedbackCross, and right stores
        // the mirror.
        d.left[w] += yl * d.feedbackLeft + yr * d.feedbackCross;
        d.right[w] += yr * d.feedbackRight + yl * d.feedbackCross;
        w = (w + 1) & kFracRingMask;
    }
    d.write = w;
}

int handleMessage(CModule* record, ParameterMessage* message)
{
    Data& d = *stereoChorusData(record);
    const float v = messagePosition(message);
    // A null message reaches the default case and changes nothing.
    switch (message ? message->parameterId : 0) {
    case kDelayLeft: setDelay(record, d.tapLeft, d.delayLeft, d.sampleRate, v, kMillisecondsLeft); break;
    case kDelayRight: setDelay(record, d.tapRight, d.delayRight, d.sampleRate, v, kMillisecondsRight); break;
    // Divided by 128, so the top panel position of 127 gives 0.992 and each feedback stays below
    // 1.
    case kFeedbackLeft: d.feedbackLeft = v / 128.0f; break;
    case kFeedbackRight: d.feedbackRight = v / 128.0f; break;
    case kFeedbackCross: d.feedbackCross = v / 128.0f; break;
    case kDepth: d.modulation = modulationOf(v); break;
    // The mix is divided by 127, so a position of 127 is fully wet.
    case kMix: d.depth = v / 127.0f; break;
    // Any nonzero position counts as on.
    case kInverter: d.inv = v != 0.0f ? 1 : 0; break;
    default: break;
    }
    return 0;
}

int getPanelValue(CModule* record, int id, ParameterMessage* out)
{
    const Data& d = *stereoChorusData(record);
    int32_t value = 0;
    switch (id) {
    case kDelayLeft: value = positionPanel(d.tapLeft.position); break;
    case kDelayRight: value = positionPanel(d.tapRight.position); break;
    case kFeedbackLeft: value = feedbackPanel(d.feedbackLeft); break;
    case kFeedbackRight: value = feedbackPanel(d.feedbackRight); break;
    case kFeedbackCross: value = feedbackPanel(d.feedbackCross); break;
    case kDepth: value = modulationPanel(d.modulation); break;
    case kMix: value = depthPanel(d.depth); break;
    case kMillisecondsLeft: value = millisecondsPanel(d.delayLeft); break;
    case kMillisecondsRight: value = millisecondsPanel(d.delayRight); break;
    case kInverter: value = d.inv; break;
    // An unknown id answers 0 and returns 1.
    default:
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, value, out);
    return 0;
}

int save(CModule* record, std::ostream& out, const char* indent)
{
    const Data& d = *stereoChorusData(record);
    writeStateLine(out, indent, " delay_l          ", d.delayLeft);
    writeStateLine(out, indent, " delay_r          ", d.delayRight);
    // The sample positions are written, but load has no branch for the sample_ names; the taps are
    // set again from delay_l and delay_r through loadDelay.
    writeStateLine(out, indent, " sample_fdelay_l  ", d.tapLeft.position);
    writeStateLine(out, indent, " sample_fdelay_r  ", d.tapRight.position);
    writeStateLine(out, indent, " sample_idelay_l  ", d.tapLeft.delay);
    writeStateLine(out, indent, " sample_idelay_r  ", d.tapRight.delay);
    writeStateLine(out, indent, " feedback_l       ", d.feedbackLeft);
    writeStateLine(out, indent, " feedback_r       ", d.feedbackRight);
    writeStateLine(out, indent, " feedback_c       ", d.feedbackCross);
    writeStateLine(out, indent, " modulation       ", d.modulation);
    writeStateLine(out, indent, " depth            ", d.depth);
    writeStateLine(out, indent, " inv              ", d.inv);
    return 0;
}

int load(CModule* record, std::istream& in)
{
    Data& d = *stereoChorusData(record);
    // Unknown names are skipped, and missing ones keep their current values.
    readStatePairs(in, [&d](const std::string& name, const std::string& value) {
        if (name == "delay_l") {
            loadDelay(d.tapLeft, d.delayLeft, d.sampleRate, value);
        } else if (name == "delay_r") {
            loadDelay(d.tapRight, d.delayRight, d.sampleRate, value);
        } else if (name == "feedback_l") {
            d.feedbackLeft = readSavedNumber(value);
        } else if (name == "feedback_r") {
            d.feedbackRight = readSavedNumber(value);
        } else if (name == "feedback_c") {
            d.feedbackCross = readSavedNumber(value);
        } else if (name == "modulation") {
            d.modulation = readSavedNumber(value);
        } else if (name == "depth") {
            d.depth = readSavedNumber(value);
        } else if (name == "inv") {
            d.inv = readSavedInteger(value);
        }
    });
    // Every panel value is reported once the load is done.
    reportPanelValues(record, {kDelayLeft, kDelayRight, kFeedbackLeft, kFeedbackCross, kFeedbackRight, kDepth, kMix,
                               kMillisecondsLeft, kMillisecondsRight, kInverter});
    return 0;
}

} // namespace

CModule* create_stereo_chorus(const char* line) noexcept
{
    modulated_delay::ConstructionLine v;
    // The record has three inputs and two outputs; the values parsed from the line come back in v.
    CModule* record = modulated_delay::makeRecord<Data>("stereo_chorus", line, 3, 2, v);
    if (!record)
        return nullptr;
    Data* d = stereoChorusData(record);
    // Both lines take the line's delay and feedback; the cross feedback and the inverter keep
    // their zero defaults.
    d->sampleRate = v.rate;
    d->delayLeft = v.delay;
    d->delayRight = v.delay;
    d->feedbackLeft = v.feedback;
    d->feedbackRight = v.feedback;
    d->modulation = v.modulation;
    d->depth = v.depth;
    // Both lines share the one write index.
    d->write = modulated_delay::startTap(d->tapLeft, v.delay, v.rate);
    // Started with the same delay and rate as the left tap; the index it returns is not kept.
    modulated_delay::startTap(d->tapRight, v.delay, v.rate);
    record->processBlock = block;
    record->handleMessage = handleMessage;
    record->getParameterValue = getPanelValue;
    record->saveState = save;
    record->loadState = load;
    record->setSampleRate = modulated_delay::setSampleRate<Data, stereoChorusData>;
    return record;
}

} // namespace qel
