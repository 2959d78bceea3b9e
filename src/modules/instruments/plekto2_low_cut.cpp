// Plekto2LowCut: four high-pass sections of Q 0.82 that glide together to a cutoff set by message.
#include "modules/instruments/plekto2_low_cut.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"

namespace qel {

void Plekto2LowCut::setUp(std::istream&)
{
    // Each section is prepared with the module's rate and a 30-sample glide length.
    for (RampedBiquad& s : sections)
        initialiseEqSection(s, sampleRate(), 30);
    // The lower bound is tiny but positive, so the cutoff handed to the designs is never 0 or
    // negative.
    initDirectParameter(lowCut, kLowCut, "low_cut", 16.0f, 5.9604645e-8f, kUnboundedValue);
    registerParameter(&lowCut);
}

void Plekto2LowCut::parameterChanged(int parameterId, int cause)
{
    if (parameterId != kLowCut)
        return;
    // Converts Hz to radians per sample. Example: 16 Hz at 48000 Hz gives 6.2831855 × 16 / 48000 ≈
    // 0.0020944.
    const float w = lowCut.getValue() * 6.2831855f / static_cast<float>(sampleRate());
    for (RampedBiquad& s : sections) {
        s.setHighpass(w, 0.0f, 0.82f, 0.0f);
        // A value message lets the sections glide to the new design. Any other cause resets them
        // so they take the design at once.
        if (cause != kChangeMessage)
            s.reset();
    }
}

void Plekto2LowCut::process(int n)
{
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    if (!in || !out)
        return;
    for (int i = 0; i < n; ++i) {
        float x = in[i];
        // Each sample passes through all four sections in series, in array order.
        for (RampedBiquad& s : sections)
            x = s.processSample(x);
        out[i] = x;
    }
}

CModule* create_plekto2_low_cut(const char* line) noexcept
{
    return createAdaptedModule<Plekto2LowCut>(Plekto2LowCut::kTypeName, line);
}

} // namespace qel
