// ImpulseDelay: the ring records every sample; taps read it at whole multiples of the delay.
#include "modules/instruments/impulse_delay.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace qel {

namespace {

// A tap distance in samples: the float product held to the 32-bit range before it becomes an
// integer, since "Delay" may be set up to 1.7e38 seconds.
int64_t tapDistance(float samples) noexcept
{
    if (!(samples >= 0.0f))
        return 0;
    if (samples >= 2147483647.0f)
        return 2147483647;
    return static_cast<int64_t>(samples);
}

} // namespace

void ImpulseDelay::setUp(std::istream&)
{
    initDirectParameter(count, 1, "Count", 0.0f, 0.0f, 3.0f);
    initDirectParameter(delay, 2, "Delay", 0.01f, 0.0f, kUnboundedValue);
    registerParameter(&count);
    registerParameter(&delay);
    std::fill(std::begin(ring), std::end(ring), 0.0f);
    writePosition = 0;
}

void ImpulseDelay::reset() { std::fill(std::begin(ring), std::end(ring), 0.0f); }

void ImpulseDelay::process(int n)
{
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    if (!in || !out)
        return;
    const int taps = static_cast<int>(count.value);
    const float d = static_cast<float>(sampleRate()) * delay.value;
    // Each distance folded into the ring once, with a modulo: the read position then needs no loop.
    const int64_t distances[3] = {tapDistance(d) % kRingLength, tapDistance(d + d) % kRingLength,
                                  tapDistance(d * 3.0f) % kRingLength};
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        ring[writePosition] = x;
        float y = x;
        for (int k = 0; k < taps; ++k) {
            int64_t read = writePosition - distances[k];
            if (read < 0)
                read += kRingLength;
            y += ring[read];
        }
        out[i] = y;
        writePosition = writePosition + 1 == kRingLength ? 0 : writePosition + 1;
    }
}

CModule* create_impulse_delay(const char* line) noexcept { return createAdaptedModule<ImpulseDelay>("impulse_delay", line); }

} // namespace qel
