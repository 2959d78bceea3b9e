// DirectDelayFadeEnvelope: the envelope per sample, then each wired signal pair scaled by it.
#include "modules/envelopes/direct_delay_fade_envelope.h"

#include "modular/adapters.h"
#include "modules/envelopes/delay_fade.h"
#include "modular/gain_stages.h"

namespace qel {

namespace {

// The ids of the two parameters; parameterChanged ignores any other.
constexpr int kDelayId = 1;
constexpr int kFadeId = 2;

} // namespace

// The envelope must be configured before registering, since registering sends each value through
// parameterChanged to the envelope.
void DirectDelayFadeEnvelope::setUp(std::istream&)
{
    configureDelayFade(envelope, static_cast<float>(sampleRate()));
    // Registering passes each value on to the envelope through parameterChanged.
    initDirectParameter(delay, kDelayId, "Delay", 0.0f, 0.0f, kUnboundedValue);
    initDirectParameter(fade, kFadeId, "Fade", 0.0f, 0.0f, kUnboundedValue);
    registerParameter(&delay);
    registerParameter(&fade);
}

// Output 1 always receives the envelope first, and that buffer then serves as the level for every
// other output.
void DirectDelayFadeEnvelope::process(int n)
{
    const float* gate = inputBuffer(1);
    float* level = outputBuffer(1);
    for (int i = 0; i < n; ++i)
        level[i] = envelope.process(delayFadeGate(gate[i]), 0.0f, 0.0f, 1);
    // Outputs 2 to 11 pair with the input of the same number. A pair with either side unwired is
    // left unwritten.
    for (int k = 2; k <= kOutputs; ++k) {
        if (!isInputConnected(k) || !isOutputConnected(k))
            continue;
        const float* in = inputBuffer(k);
        float* out = outputBuffer(k);
        for (int i = 0; i < n; ++i)
            out[i] = level[i] * in[i];
    }
}

// Only the fade needs the sample rate, because it decides whether the fade runs free.
void DirectDelayFadeEnvelope::parameterChanged(int parameterId, int)
{
    if (parameterId == kDelayId)
        setDelayTime(envelope, delay.value);
    else if (parameterId == kFadeId)
        setFadeTime(envelope, static_cast<float>(sampleRate()), fade.value);
}

// Only the envelope is reset; the times stay as they are.
void DirectDelayFadeEnvelope::reset() { envelope.reset(); }

CModule* create_direct_delay_fade_envelope(const char* line) noexcept
{
    return createAdaptedModule<DirectDelayFadeEnvelope>("direct_delay_fade_envelope", line);
}

} // namespace qel
