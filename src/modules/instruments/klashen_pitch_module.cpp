// The Klashen pitch module: pitch 2 + pitch 3 + transposition, plus or minus the envelope.
#include "modules/instruments/klashen_pitch_module.h"

#include "modular/adapters.h"

#include <cmath>

namespace qel {

void KlashenPitchModule::setUp(std::istream&)
{
    pitchEnvelope.sampleRate = static_cast<float>(sampleRate());
    pitchEnvelope.shortTestRate = static_cast<float>(sampleRate());
    // The envelope has two points: a start level that parameterChanged takes from
    // "pitch_env_amount", then a fall to level 0 over a time that parameterChanged takes from
    // "pitch_env_time".
    pitchEnvelope.addPoint(1.0f, 0.0f, 0, false);
    pitchEnvelope.addPoint(0.0f, 0.5f, 1, false);
    amount.init(1, -1.0f, 1.0f, 0.0f, "pitch_env_amount", 22);
    amountMod.init(2, -1.0f, 1.0f, 0.0f, "pitch_env_amount_mod", 22);
    time.init(3, 0.001f, 10.0f, 0.5f, "pitch_env_time", 14);
    fineTune.init(4, -0.5f, 0.5f, 0.0f, "fine_tune", 22);
    transpose.init(5, -48.0f, 48.0f, 0.0f, "transpose", 22);
    registerParameter(&amount);
    registerParameter(&amountMod);
    registerParameter(&time);
    registerParameter(&fineTune);
    registerParameter(&transpose);
}

void KlashenPitchModule::parameterChanged(int id, int)
{
    switch (id) {
    case 1:
        // Only the magnitude goes into the envelope; the sign of the amount is applied in process,
        // which chooses whether to add or subtract the envelope output.
        pitchEnvelope.setPointLevel(0, std::fabs(amount.data.value));
        break;
    case 2:
        pitchEnvelope.setPointLevelDepth(0, amountMod.data.value);
        break;
    case 3:
        pitchEnvelope.setPointTime(1, time.data.value);
        break;
    default:
        break;
    }
}

void KlashenPitchModule::process(int n)
{
    const float* gate = inputBuffer(1);
    const float* pitch = inputBuffer(2);
    const float* pitch2 = inputBuffer(3);
    const float* levelMod = inputBuffer(4);
    float* out = outputBuffer(1);
    if (!gate || !pitch || !pitch2 || !levelMod || !out)
        return;
    // Semitones become octaves: transpose 7 with fine tune 0.5 gives 7.5 / 12 = 0.625, added to
    // every sample.
    const float b = (static_cast<float>(transpose.data.value) + fineTune.data.value) / 12.0f;
    const float a = amount.data.value;
    for (int i = 0; i < n; ++i) {
        const float sum = pitch[i] + b + pitch2[i];
        if (a == 0.0f) {
            out[i] = sum; // the envelope neither runs nor sees the gate
            continue;
        }
        // One sample per call, with the gate thresholded at 0.5; input 4 goes in as the level
        // modulation, weighted by the depth that parameterChanged sets for point 0 from
        // "pitch_env_amount_mod".
        const float e = pitchEnvelope.process(gate[i] > 0.5f, levelMod[i], 0.0f, 1);
        // With amount -0.5 the envelope starts at level 0.5 and is subtracted, so the pitch bends
        // downwards instead of upwards.
        out[i] = a > 0.0f ? e + sum : sum - e;
    }
}

void KlashenPitchModule::reset()
{
    StandardModule::reset();
    // Besides the base state, the envelope's own state is reset here.
    pitchEnvelope.reset();
}

CModule* create_klashen_pitch_module(const char* line) noexcept
{
    return createAdaptedModule<KlashenPitchModule>("klashen_pitch_module", line);
}

} // namespace qel
