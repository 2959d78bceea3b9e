// "qel_limiter": the gain of each sample's peak is applied to the sample before it, so the gain is
// already down when a transient arrives; what still exceeds 1 is clipped and lit on the panel.
#include "modules/effects/dynamics/qel_limiter.h"

#include "modular/control_module_common.h"
#include "modular/record_controls.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"

#include <cmath>
#include <new>

namespace qel {

namespace {

using Data = QelLimiterData;

constexpr const char* kTypeName = "qel_limiter";
constexpr int kLimitingLed = 10;
constexpr int kClippedLed = 20;

// The LED is written only when its value changes, and the cache is updated even when no host
// writer is attached.
void writeLed(CModule* record, Data& d, int which, int id, int32_t value)
{
    if (d.leds[which] == value)
        return;
    d.leds[which] = value;
    if (record->hostWriter)
        record->hostWriter->writeInt(record, id, value);
}

void block(CModule* record, int n)
{
    Data& d = *qelLimiterData(record);
    d.dirty = false;
    d.snap = false;
    float* outL = getOutputSamples(record, 1);
    float* outR = getOutputSamples(record, 2);
    // With no samples or no outputs nothing is written, and neither the envelope nor the
    // one-sample delay advances.
    if (n <= 0 || !outL || !outR)
        return;
    const float* xL = inputOrSilence(record, 1);
    const float* xR = inputOrSilence(record, 2);
    for (int i = 0; i < n; ++i) {
        const float left = xL[i];
        const float right = xR[i];
        // The target is 1.4 times the louder channel's magnitude (the right one on a tie), floored
        // at 1: left 0.5 and right −0.8 give 1.12.
        float v = std::fabs(std::fabs(right) < std::fabs(left) ? 1.4f * left : 1.4f * right);
        if (v < 1.0f)
            v = 1.0f;
        // With rescaleAlways false, the state is rescaled only when the attack and release sets
        // swap.
        const float x = d.envelope.step(v, d.attack, d.release, false);
        // 64:1 above an input peak of 1/1.4.
        const float g = x > 1.0f ? std::pow(x, -0.984375f) : 1.0f;
        // gainMin keeps the deepest gain since the last meter update.
        if (g < d.gainMin)
            d.gainMin = g;
        // The gain from this sample's peak scales the previous sample, which delays the audio by
        // one sample; the first output after a reset is 0.
        float yL = d.previousLeft * g;
        float yR = d.previousRight * g;
        d.previousLeft = left;
        d.previousRight = right;
        // Whatever still exceeds ±1 is clipped to its sign and flagged for the clip LED.
        if (std::fabs(yL) > 1.0f) {
            yL = yL > 0.0f ? 1.0f : -1.0f;
            d.clipped = 1;
        }
        if (std::fabs(yR) > 1.0f) {
            yR = yR > 0.0f ? 1.0f : -1.0f;
            d.clipped = 1;
        }
        outL[i] = yL;
        outR[i] = yR;
        // The countdown runs 2000 samples, and the LEDs update on the next one.
        if (d.meterCountdown > 0) {
            --d.meterCountdown;
            continue;
        }
        // The limiting LED lights when the gain fell below 0.98 at any point in the period.
        writeLed(record, d, 0, kLimitingLed, d.gainMin < 0.98f ? 1 : 0);
        writeLed(record, d, 1, kClippedLed, d.clipped);
        d.clipped = 0;
        d.gainMin = 1.0f;
        d.meterCountdown = kQelCompressorMeterPeriod;
    }
}

void reset(CModule* record)
{
    Data& d = *qelLimiterData(record);
    // Only the envelope and the delayed samples clear; gainMin, clipped and the meter countdown
    // carry on.
    d.envelope.clear();
    d.previousLeft = 0.0f;
    d.previousRight = 0.0f;
    d.dirty = true;
    d.snap = true;
}

void parameterChanged(CModule* record, int, int cause)
{
    Data& d = *qelLimiterData(record);
    d.dirty = true;
    if (cause == kChangeLoaded)
        d.snap = true;
}

} // namespace

CModule* create_qel_limiter(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeName, line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord(kTypeName, sizeof(Data), 2, 2, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = new (moduleData(record)) Data();
    // With radians = pi · corner / rate, 706.85834 and 1.6964601 are pi times 225 Hz and 0.54 Hz;
    // at 44100 Hz the attack gets about 0.016 rad.
    d->attack = designCompressorEnvelope(706.85834f / values.sampleRate);
    d->release = designCompressorEnvelope(1.6964601f / values.sampleRate);
    record->processBlock = block;
    record->reset = reset;
    record->parameterChanged = parameterChanged;
    return record;
}

} // namespace qel
