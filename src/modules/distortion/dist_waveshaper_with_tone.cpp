// DistWaveshaperWithToneModule: shelf designs from the tilt, the tone stage and the dry/wet mix.
#include "modules/distortion/dist_waveshaper_with_tone.h"

#include "modular/adapters.h"
#include "dsp/fast_pow2.h"

namespace qel {

void DistWaveshaperWithToneModule::setUp(std::istream& in)
{
    DistWaveshaperModule::setUp(in);
    initialiseSection(lowShelf);
    initialiseSection(highShelf);
    tone.init(kToneId, 0.316228f, 3.16228f, 1.0f, "tone", 2);
    mix.init(kMixId, 0.0f, 1.0f, 1.0f, static_cast<int>(sampleRate() * 0.01), "mix", 1);
    registerParameter(&tone);
    registerParameter(&mix);
}

float DistWaveshaperWithToneModule::tilt() const noexcept
{
    return tone.getValue() * fastPow2(tone.modulation.ramp.current);
}

void DistWaveshaperWithToneModule::process(int n)
{
    DistWaveshaperModule::process(n);
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    if (!in || !out)
        return;
    // Only the shelf that cuts runs; the other keeps its history for when the tilt comes back.
    const float t = tilt();
    if (t > 1.0f) {
        for (int i = 0; i < n; ++i)
            out[i] = firstOrderStep(lowShelf, out[i]);
    } else if (t < 1.0f) {
        for (int i = 0; i < n; ++i)
            out[i] = firstOrderStep(highShelf, out[i]);
    }
    LinearRamp& amount = mix.ramp();
    LinearRamp& modulation = mix.modulation.ramp;
    for (int i = 0; i < n; ++i) {
        float m = amount.current + modulation.current;
        m = m < 0.0f ? 0.0f : (m > 1.0f ? 1.0f : m);
        out[i] = (out[i] - in[i]) * m + in[i];
        amount.advance();
        modulation.advance();
    }
}

void DistWaveshaperWithToneModule::parameterChanged(int parameterId, int cause)
{
    DistWaveshaperModule::parameterChanged(parameterId, cause);
    if (parameterId != kToneId && parameterId != kToneId + ModulatableParameterInterface::kCompanionIdOffset)
        return;
    // Messages glide over the sections' 30 samples; registration and loading land at once.
    const float t = tilt();
    const float rate = static_cast<float>(sampleRate());
    lowShelf.setFirstOrderLowShelf(1256.6371f / rate, 1.0f / t); // 2 pi 200 Hz
    if (cause != kChangeMessage)
        lowShelf.reset();
    highShelf.setFirstOrderHighShelf(18849.557f / rate, t); // 2 pi 3000 Hz
    if (cause != kChangeMessage)
        highShelf.reset();
}

void DistWaveshaperWithToneModule::reset()
{
    DistWaveshaperModule::reset();
    lowShelf.reset();
    highShelf.reset();
}

CModule* create_dist_waveshaper_with_tone(const char* line)
{
    return createAdaptedModule<DistWaveshaperWithToneModule>("dist_waveshaper_with_tone", line);
}

} // namespace qel
