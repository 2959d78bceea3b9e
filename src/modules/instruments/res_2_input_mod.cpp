// Res2InputModModule: input 1 × 2^(input 2), the factor recomputed when the exponent moves.
#include "modules/instruments/res_2_input_mod.h"

#include "modular/adapters.h"
#include "modules/instruments/exponent_gain.h"

namespace qel {

void Res2InputModModule::process(int n)
{
    const float* in = inputBuffer(1);
    const float* exponent = inputBuffer(2);
    float* out = outputBuffer(1);
    // When n is zero or less, the call returns before exponent[0] is read.
    if (!in || !exponent || !out || n <= 0)
        return;
    // The gain is seeded with the first sample's exponent, and gain.at then gives the factor for
    // each sample's exponent in turn.
    ExponentGain gain(exponent[0]);
    for (int i = 0; i < n; ++i)
        out[i] = in[i] * gain.at(exponent[i]);
}

CModule* create_res_2_input_mod(const char* line) noexcept
{
    return createAdaptedModule<Res2InputModModule>("res_2_input_mod", line);
}

} // namespace qel
