// The velocity adapter: 2x - 1 per sample.
#include "modules/midi/tonbrel_2_velocity_adapter.h"

#include "modular/adapters.h"

namespace qel {

// Values map linearly: 0 becomes -1, 0.5 becomes 0, 0.75 becomes 0.5 and 1 becomes 1.
void Tonbrel2VelocityAdapter::process(int n)
{
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    // Without an input or output buffer the chunk is left unwritten.
    if (!in || !out)
        return;
    for (int i = 0; i < n; ++i)
        out[i] = 2.0f * in[i] - 1.0f;
}

CModule* create_tonbrel_2_velocity_adapter(const char* line) noexcept
{
    return createAdaptedModule<Tonbrel2VelocityAdapter>(Tonbrel2VelocityAdapter::kTypeName, line);
}

} // namespace qel
