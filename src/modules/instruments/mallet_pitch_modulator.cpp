// The mallet pitch modulator: the envelopes restart at every note-on from their amount (scaled by
// velocity) and fall linearly to 0 within their time.
#include "modules/instruments/mallet_pitch_modulator.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"

#include <algorithm>

namespace qel {

namespace {

// Adds the parameter's set value to the current point of its modulation ramp and clamps the sum.
// The ramp is only read here, not advanced. Example: a value of 0.9 with a modulation of 0.3 gives
// 1.2, which is clamped to 1.0 for the range -1..1.
float sumClamped(const ModulatableParameter<DirectParameter>& p, float lo, float hi) noexcept
{
    return std::clamp(p.value + p.modulation.ramp.current, lo, hi);
}

// Both rates are set to the module's rate, and the envelope starts at 0 with one point. process
// rewrites that point's time through index 0, and the start level, at every note-on, so this point
// must stay first.
void prepareEnvelope(MultiSegmentEnvelope& envelope, int rate)
{
    envelope.sampleRate = static_cast<float>(rate);
    envelope.shortTestRate = static_cast<float>(rate);
    envelope.value = 0.0f;
    envelope.startLevel = 1.0f;
    envelope.addPoint(0.0f, 1.0f, 0, false);
}

} // namespace

// Clearing wasGateOn_ makes the first block whose gate is high count as a note-on. The parameter
// ids 1 to 12 passed below must match the numbers in the header.
void MalletPitchModulator::setUp(std::istream&)
{
    wasGateOn_ = false;
    prepareEnvelope(pitchEnvelopeA, sampleRate());
    prepareEnvelope(pitchEnvelopeB, sampleRate());
    setGateInput(1);
    initDirectParameter(basePitchA, 1, "BasePitchA", 0.0f, -kUnboundedValue, kUnboundedValue);
    initDirectParameter(keyFollowA, 2, "KeyFollowA", 1.0f, -kUnboundedValue, kUnboundedValue);
    initDirectParameter(lfoAmountA, 3, "LfoAmountA", 0.0f, -kUnboundedValue, kUnboundedValue);
    initDirectParameter(pitchEnvAmountA, 4, "PitchEnvAmountA", 0.0f, -kUnboundedValue, kUnboundedValue);
    initDirectParameter(pitchEnvTimeA, 5, "PitchEnvTimeA", 0.0f, -kUnboundedValue, kUnboundedValue);
    initDirectParameter(pitchEnvVelModA, 6, "PitchEnvVelModA", 0.0f, 0.0f, 1.0f);
    initDirectParameter(basePitchB, 7, "BasePitchB", 0.0f, -kUnboundedValue, kUnboundedValue);
    initDirectParameter(keyFollowB, 8, "KeyFollowB", 1.0f, -kUnboundedValue, kUnboundedValue);
    initDirectParameter(lfoAmountB, 9, "LfoAmountB", 0.0f, -kUnboundedValue, kUnboundedValue);
    initDirectParameter(pitchEnvAmountB, 10, "PitchEnvAmountB", 0.0f, -kUnboundedValue, kUnboundedValue);
    initDirectParameter(pitchEnvTimeB, 11, "PitchEnvTimeB", 0.0f, -kUnboundedValue, kUnboundedValue);
    initDirectParameter(pitchEnvVelModB, 12, "PitchEnvVelModB", 0.0f, 0.0f, 1.0f);
    Parameter* all[] = {&basePitchA,      &keyFollowA, &lfoAmountA, &pitchEnvAmountA, &pitchEnvTimeA,
                        &pitchEnvVelModA, &basePitchB, &keyFollowB, &lfoAmountB,      &pitchEnvAmountB,
                        &pitchEnvTimeB,   &pitchEnvVelModB};
    for (Parameter* p : all)
        registerParameter(p);
}

void MalletPitchModulator::process(int n)
{
    const float* gateIn = inputBuffer(1);
    const float* keyIn = inputBuffer(2);
    const float* offset = inputBuffer(3);
    const float* velocityIn = inputBuffer(4);
    const float* lfoIn = inputBuffer(5);
    float* out[4] = {outputBuffer(1), outputBuffer(2), outputBuffer(3), outputBuffer(4)};
    // Returning here skips the update of wasGateOn_, so a gate edge is judged only against the
    // last block that was actually processed.
    if (!gateIn || !keyIn || !offset || !velocityIn || !lfoIn || !out[0] || !out[1] || !out[2] || !out[3] || n <= 0)
        return;
    // Gate, key, velocity and LFO are read from sample 0 alone, once per block, with the gate high
    // at 0.5 or above. Only the offset input is read per sample.
    const bool gate = gateIn[0] >= 0.5f;
    const float key = keyIn[0];
    const float velocity = std::clamp(velocityIn[0], -1.0f, 1.0f);
    const float lfo = lfoIn[0];
    const bool noteOn = gate && !wasGateOn_;
    wasGateOn_ = gate;
    if (noteOn) {
        // The start level is the amount scaled by velocity. Example: amount 0.5 and velocity mod
        // 0.4 give 0.5 × (0.4 + 1) = 0.7 at velocity 1, and 0.5 × 0.6 = 0.3 at velocity -1.
        pitchEnvelopeA.startLevel = sumClamped(pitchEnvAmountA, -1.0f, 1.0f) *
                                    (sumClamped(pitchEnvVelModA, 0.0f, 1.0f) * velocity + 1.0f);
        pitchEnvelopeA.setPointTime(0, sumClamped(pitchEnvTimeA, 0.0f, 1000.0f));
        pitchEnvelopeA.reset();
        // Set B uses the same formula on the raw values: no modulation and no clamping, so a
        // negative time or a large amount reaches the envelope as it is.
        pitchEnvelopeB.startLevel = (pitchEnvVelModB.value * velocity + 1.0f) * pitchEnvAmountB.value;
        pitchEnvelopeB.setPointTime(0, pitchEnvTimeB.value);
        pitchEnvelopeB.reset();
    }
    // The LFO depth is capped at 1/6 and fixed for the whole block. Example: an amount of 0.5 is
    // clamped to 1/6, so an LFO value of 1 adds about 0.1667.
    const float lfoA = sumClamped(lfoAmountA, 0.0f, 0.16666667f) * lfo;
    for (int i = 0; i < n; ++i) {
        // Each envelope takes one step per sample inside the same loop, so envelopes A and B stay
        // in step.
        const float eA = pitchEnvelopeA.process(gate, 0.0f, 0.0f, 1);
        out[1][i] = eA + offset[i] + lfoA;
        // Outputs 0 and 2 carry the static part and are constant within a block; outputs 1 and 3
        // carry the envelope, the offset and the LFO.
        out[0][i] = keyFollowA.value * key + basePitchA.value;
        const float eB = pitchEnvelopeB.process(gate, 0.0f, 0.0f, 1);
        // The LFO amount of set B is unclamped, unlike lfoA.
        out[3][i] = lfoAmountB.value * lfo + eB + offset[i];
        out[2][i] = keyFollowB.value * key + basePitchB.value;
    }
}

CModule* create_mallet_pitch_modulator(const char* line) noexcept
{
    return createAdaptedModule<MalletPitchModulator>("mallet_pitch_modulator", line);
}

} // namespace qel
