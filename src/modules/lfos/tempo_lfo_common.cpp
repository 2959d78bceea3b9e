// The common parameters of the waveform LFOs and their division table.
#include "modules/lfos/tempo_lfo_common.h"

#include <algorithm>

namespace qel {

namespace {

// Indexed in the same order as the sync_rate labels set up in init, so choice 13 (the default,
// "3/16") reads 0.1875 bars and choice 6 ("1") reads one bar.
constexpr float kBars[kTempoLfoDivisionCount] = {
    8.0f,   6.0f,        4.0f,    3.0f,          2.0f,    1.5f,          1.0f,     0.75f,
    0.5f,   0.375f,      1.0f / 3.0f, 0.3125f,  0.25f,   0.1875f,       1.0f / 6.0f, 0.125f,
    1.0f / 12.0f, 0.0625f, 1.0f / 24.0f, 0.03125f, 1.0f / 48.0f, 0.015625f,
};

} // namespace

float tempoLfoDivisionBars(int choice) noexcept
{
    return kBars[std::clamp(choice, 0, kTempoLfoDivisionCount - 1)];
}

// Defaults: the LFO is on, the waveform is Sine, the rate is 2 Hz within 0.01 to 10, sync is off
// and the division is choice 13, "3/16"; sampleRate / 1000 is integer division, so 44100 passes
// 44.
void TempoLfoControls::init(int sampleRate, int amountDisplayKind)
{
    onOff.init(kOnOff, 1, "on_off", "Off", "On", nullptr);
    waveform.init(kWaveform, 0, "waveform", "Sine", "Square", "Triangle", "Ramp Up", "Ramp Down", "Sample and Hold",
                  "Random Ramp", nullptr);
    rate.init(kRate, 0.01f, 10.0f, 2.0f, "rate", 3);
    sync.init(kSync, 0, "sync", "Off", "On", nullptr);
    syncRate.init(kSyncRate, 13, "sync_rate", "8", "6", "4", "3", "2", "1.5", "1", "3/4", "1/2", "3/8", "1/3", "5/16",
                  "1/4", "3/16", "1/6", "1/8", "1/12", "1/16", "1/24", "1/32", "1/48", "1/64", nullptr);
    amount.init(kAmount, 0.0f, 1.0f, 1.0f, sampleRate / 1000, "amount", amountDisplayKind);
}

void TempoLfoControls::registerWith(StandardModule& module)
{
    module.registerParameter(&onOff);
    module.registerParameter(&waveform);
    module.registerParameter(&rate);
    module.registerParameter(&sync);
    module.registerParameter(&syncRate);
    module.registerParameter(&amount);
}

int32_t TempoLfoControls::shape() const noexcept
{
    // The stored value is truncated to an index, and anything outside 1..6 (Sine's 0 included)
    // falls through to the sine shape.
    switch (static_cast<int>(waveform.getValue())) {
    case kSquare: return LfoWaveform::kSquareLowFirst;
    case kTriangle: return LfoWaveform::kTriangle;
    case kRampUp: return LfoWaveform::kRampUp;
    case kRampDown: return LfoWaveform::kRampDown;
    case kSampleAndHold: return LfoWaveform::kHeldValue;
    case kRandomRamp: return LfoWaveform::kLineFromPrevious;
    default: return LfoWaveform::kSine;
    }
}

float TempoLfoControls::rateScale() const noexcept
{
    // increment() does not include this factor.
    return static_cast<int>(waveform.getValue()) == kSampleAndHold ? 2.0f : 1.0f;
}

float TempoLfoControls::increment(const CSyncInputPort* source, float sampleRate) const noexcept
{
    // Synced with no source, the free rate is used; synced at 120 beats per minute with choice 6
    // (one bar) at 48000 Hz gives 120 / (1 · 240 · 48000), about 1.04e-5 cycles per sample, so one
    // cycle lasts 2 s, one bar.
    if (synced() && source)
        return tempoLfoIncrement(source->current.tempo, division(), sampleRate);
    // Example: 2 Hz at 48000 Hz advances the phase by about 4.17e-5 per sample.
    return rate.getValue() / sampleRate;
}

} // namespace qel
