// "qel_flanger": the modulation input scales the base delay per sample and the slewed reader glides to each
// target; the delay goes to the host in tenths of a millisecond whenever its ramp moves it.
#include "modules/effects/modulation/qel_flanger.h"

#include "dsp/fast_pow2.h"
#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/wires.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace qel {

namespace {

using Data = QelFlangerData;
using namespace qel_chorus_family;

// The host report below goes out under id 5, which is not one of the four parameters registered in
// create.
constexpr const char* kTypeName = "qel_flanger";
enum Id { kDelayId = 1, kFeedbackId = 2, kDepthId = 3, kMixId = 4, kDelayReport = 5 };

// Clamps the knob plus its modulation input to the parameter's own bounds: mix 0.8 with modulation
// 0.5 on [0, 1] targets 1.
template <class P>
float heldSum(const P& p) noexcept
{
    return std::clamp(p.getValue() + p.modulation.getValue(), p.lower, p.upper);
}

void applyTargets(Data& d)
{
    float value[Data::kValueCount];
    // The delay's modulation acts in octaves and is not clamped here: 2 ms with modulation 1
    // targets 4 ms, and with -1 targets 1 ms.
    value[Data::kDelayValue] = d.delay.getValue() * fastPow2(d.delay.modulation.getValue());
    value[Data::kFeedbackValue] = heldSum(d.feedback);
    value[Data::kDepthValue] = heldSum(d.depth);
    value[Data::kMixValue] = heldSum(d.mix);
    retargetAll(d, value);
}

// One control tick. Only a moved delay recomputes the reader's base position and the host report,
// and only a moved mix recomputes the blend; feedback and depth are copied on every tick.
void tick(CModule* record, Data& d)
{
    float now[Data::kValueCount];
    bool moved[Data::kValueCount];
    advanceRamps(d, now, moved);
    if (moved[Data::kDelayValue]) {
        const float delay = now[Data::kDelayValue];
        // Truncated tenths: a ramp standing at 1.27 ms reports 12.
        reportDelay(record, kDelayReport, truncateToInt(static_cast<double>(delay * 10.0f)), d.lastReported);
        d.position = d.sampleRate * 0.001f * delay - 0.5f;
    }
    d.feedbackNow = now[Data::kFeedbackValue];
    d.depthNow = now[Data::kDepthValue];
    if (moved[Data::kMixValue])
        d.blend.set(now[Data::kMixValue]);
    d.first = false;
    d.countdown = kEqTickInterval;
}

void block(CModule* record, int n)
{
    Data& d = *qelFlangerData(record);
    // Taken before the output check, so a change is consumed even in a block that writes nothing.
    if (d.change)
        applyTargets(d);
    float* out = getOutputSamples(record, 1);
    if (n <= 0 || !out)
        return;
    const float* in = inputOrSilence(record, 1);
    const float* modulation = inputOrSilence(record, 2);
    int32_t w = d.write;
    for (int i = 0; i < n; ++i) {
        // A snap zeroes countdown, so the block's first sample ticks and lands on the loaded
        // values.
        if (d.countdown <= 0)
            tick(record, d);
        --d.countdown;
        const float x = in[i];
        // The input goes in before the read so that a short target can reach the newest sample;
        // the feedback is added to this slot after the read, leaving x + y·feedback stored.
        d.ring[w] = x;
        // With depth 0.5 and modulation -1 the target is 0.5·P; holdTarget keeps a negative or
        // oversized product where the taps fit.
        const float y = d.tap.next(d.ring, holdTarget((1.0f + modulation[i] * d.depthNow) * d.position));
        out[i] = x * d.blend.dry + y * d.blend.wet;
        d.ring[w] = d.ring[w] + y * d.feedbackNow;
        w = (w + 1) & kFracRingMask;
    }
    d.write = w;
}

void reset(CModule* record)
{
    Data& d = *qelFlangerData(record);
    // Clears the audio and the reader's history but keeps the write index and position; the raised
    // flags make the next block jump the ramps to the current values.
    std::fill(std::begin(d.ring), std::end(d.ring), 0.0f);
    d.tap.h0 = d.tap.h1 = d.tap.h2 = 0.0f;
    d.change = true;
    d.snap = true;
}

void destroy(CModule* record) { qelFlangerData(record)->~QelFlangerData(); }

} // namespace

CModule* create_qel_flanger(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeName, line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord(kTypeName, sizeof(Data), 2, 1, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    // If construction or an init throws, the handler destroys what was built and frees the record
    // before reporting the failure.
    try {
        d = new (moduleData(record)) Data();
        d->delay.init(kDelayId, 0.2f, 5.0f, 1.0f, "delay", 1);
        d->feedback.init(kFeedbackId, 0.0f, 0.95f, 0.0f, "feedback", 1);
        d->depth.init(kDepthId, 0.0f, 1.0f, 0.0f, "depth", 1);
        d->mix.init(kMixId, 0.0f, 1.0f, 0.0f, "mix", 1);
    } catch (...) {
        if (d)
            d->~QelFlangerData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", kTypeName);
        return nullptr;
    }
    d->sampleRate = values.sampleRate;
    for (LinearRamp& r : d->ramps)
        r.length = kEqRampSteps;
    // The line starts at 1.2 ms, its write index one integer delay ahead of the reader, and glides from there
    // (a rate whose start lies beyond the ring starts it at its far end).
    d->last[Data::kDelayValue] = 1.2f;
    // At 44100 Hz this is 52.92 - 0.5 = 52.42 samples.
    d->position = holdOnRing(values.sampleRate * 0.0012f - 0.5f);
    d->write = d->tap.start(d->position);
    record->processBlock = block;
    record->reset = reset;
    record->parameterChanged = parameterChanged<Data, qelFlangerData>;
    record->destroy = destroy;
    addModuleParameter(record, &d->delay, 0);
    addModuleParameter(record, &d->feedback, 0);
    addModuleParameter(record, &d->depth, 0);
    addModuleParameter(record, &d->mix, 0);
    d->change = d->snap = d->first = true;
    return record;
}

} // namespace qel
