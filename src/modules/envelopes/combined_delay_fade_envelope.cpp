// CombinedDelayFadeEnvelope: the delay-fade envelope with its time split evenly, on one signal.
#include "modules/envelopes/combined_delay_fade_envelope.h"

#include "modular/adapters.h"
#include "modules/envelopes/delay_fade.h"
#include "modular/gain_stages.h"

namespace qel {

namespace {

// Time is the only parameter; parameterChanged ignores every other id.
constexpr int kTimeId = 1;

} // namespace

// The envelope is configured before Time is registered, so that the times set through
// parameterChanged land on a prepared envelope. Time starts at 0 s and has no upper limit.
void CombinedDelayFadeEnvelope::setUp(std::istream&)
{
    configureDelayFade(envelope, static_cast<float>(sampleRate()));
    initDirectParameter(time, kTimeId, "Time", 0.0f, 0.0f, kUnboundedValue);
    registerParameter(&time);
}

// The gate's envelope multiplies input 2 sample by sample. With Time at 2 s, the signal stays
// silent for 1 s after a rising gate, then fades in over 1 s.
void CombinedDelayFadeEnvelope::process(int n)
{
    const float* gate = inputBuffer(1);
    const float* in = inputBuffer(2);
    float* out = outputBuffer(1);
    for (int i = 0; i < n; ++i)
        out[i] = envelope.process(delayFadeGate(gate[i]), 0.0f, 0.0f, 1) * in[i];
}

void CombinedDelayFadeEnvelope::parameterChanged(int parameterId, int)
{
    if (parameterId != kTimeId)
        return;
    // Time 3 s gives a delay of 1.5 s and a fade of 1.5 s.
    const float half = time.value * 0.5f;
    setDelayFadeTimes(envelope, static_cast<float>(sampleRate()), half, half);
}

void CombinedDelayFadeEnvelope::reset() { envelope.reset(); }

CModule* create_combined_delay_fade_envelope(const char* line) noexcept
{
    return createAdaptedModule<CombinedDelayFadeEnvelope>("combined_delay_fade_envelope", line);
}

} // namespace qel
