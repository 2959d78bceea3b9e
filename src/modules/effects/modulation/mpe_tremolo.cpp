// "mpe_tremolo": expression 1 and 2 move depth, rate and volume through six gliding amounts.
#include "modules/effects/modulation/mpe_tremolo.h"

#include "modules/effects/modulation/tremolo.h"
#include "modular/record_controls.h"
#include "modular/wires.h"

#include <cmath>

namespace qel {

namespace {

// The amounts k13 to k18 in d.amounts[0] to [5].
enum Amount { kMpe1Depth, kMpe2Depth, kMpe1Rate, kMpe2Rate, kMpe1Volume, kMpe2Volume };

// Clamps v to [low, high]. The test is written as !(v >= low), so a NaN input comes out as low.
// For example, holdTo(2.5, 0, 2) gives 2.
float holdTo(float v, float low, float high) noexcept { return !(v >= low) ? low : (v > high ? high : v); }

// A phase from outside, wrapped into 0 to 1 so that the clock's single wrap keeps it there.
float wrappedPhase(float p) noexcept
{
    // NaN or infinity has no usable fraction, so such a phase restarts the clock at 0.
    if (!std::isfinite(p))
        return 0.0f;
    // Keeps the fraction in [0, 1), also for negative input. For example, 2.3 gives 0.3, and -0.25
    // gives -0.25 - (-1) = 0.75.
    const float w = p - std::floor(p);
    // For a tiny negative p such as -1e-9, the subtraction rounds to exactly 1.0f. That case maps
    // to 0 so the result stays below 1.
    return w < 1.0f ? w : 0.0f;
}

// Each sample derives rate, depth and volume from expressions 1 and 2 and the six amount ramps,
// steps the shared clock, then writes both outputs. It returns without writing if n is not
// positive or either output buffer is missing.
void mpeTremoloBlock(CModule* record, int n)
{
    TremoloData& d = *tremoloData(record);
    float* out1 = getOutputSamples(record, 1);
    float* out2 = getOutputSamples(record, 2);
    if (!out1 || !out2 || n <= 0)
        return;
    const float* clockIn = inputOrSilence(record, 1);
    const float* resetIn = inputOrSilence(record, 2);
    const float* in = inputOrSilence(record, 3);
    const float* e1In = inputOrSilence(record, 4);
    const float* e2In = inputOrSilence(record, 5);
    const float* gateIn = inputOrSilence(record, 6);
    const float* phaseIn = inputOrSilence(record, 7);
    const bool on = d.onOff.data.value != 0;
    const bool stereo = d.monoStereo.data.value != 0;
    const bool mpe = d.mpeOnOff.data.value != 0;
    const float mix = d.mixValue();
    // The speed modulation is read once per block and added as octaves to the rate exponent below.
    const float speedOctaves = d.speed.modulation.ramp.current;
    // The effective rate never passes the top of the speed range.
    const float rateCeiling = d.speed.upper / d.speed.getValue();
    // Taken once per block from the depth ramp. Depth is stepped only while this is true, and a
    // fade ends as soon as it is false.
    bool moving = d.depthRamp.current != d.depthRamp.target;
    for (int i = 0; i < n; ++i) {
        const float e1 = e1In[i];
        const float e2 = e2In[i];
        // The amounts are read before they are advanced further down, so each sample uses the
        // values from before its own step.
        const float k13 = d.amounts[kMpe1Depth].ramp.current;
        const float k14 = d.amounts[kMpe2Depth].ramp.current;
        const float k15 = d.amounts[kMpe1Rate].ramp.current;
        const float k16 = d.amounts[kMpe2Rate].ramp.current;
        const float k17 = d.amounts[kMpe1Volume].ramp.current;
        const float k18 = d.amounts[kMpe2Volume].ramp.current;
        float touch = 1.0f;
        // With MPE on, expression 2 is mapped from 0..1 to -1..1, scaled by k18, offset by 1,
        // clamped to 0..2 and squared. For example, e2 = 1 with k18 = 0.5 gives 1.5, so touch is
        // 2.25. e2 = 0 with k18 = 1 gives 0, which silences the note. With MPE off, touch stays 1.
        if (mpe) {
            const float t = holdTo((2.0f * e2 - 1.0f) * k18 + 1.0f, 0.0f, 2.0f);
            touch = t * t;
        }
        const float aftertouch = k17 * e1;
        // Two to the power of the summed octaves. For example, k15 = 1, e1 = 0.5, k16 = 0 and
        // speed octaves 0 give about 1.414. The clock tick caps this at rateCeiling.
        const float rate = std::exp2(k16 * e2 + k15 * e1 + speedOctaves);
        // The expression terms are added to the depth ramp's current value and clamped to 0..1.
        // For example, k13 = 0.5, e1 = 0.4 and depth 0.6 give 0.8.
        const float depthAim = holdTo(k14 * e2 + k13 * e1 + d.depthRamp.current, 0.0f, 1.0f);
        // Re-aimed only when the aim moves, so that a steady aim is reached in one glide.
        if (depthAim != d.totalDepth.current && depthAim != d.totalDepth.target)
            d.totalDepth.setTarget(depthAim);
        if (moving)
            d.stepDepth(moving);
        const float depth = d.totalDepth.advance();
        // The rate is capped at speed.upper / speed value. For example, 360 over 60 lets the rate
        // factor reach at most 6.
        d.clock.tick(resetIn[i], clockIn[i], rate < rateCeiling ? rate : rateCeiling);
        const float gate = gateIn[i];
        // A rising gate edge (from below 0.5 to at least 0.5) loads the wrapped phase input into
        // the clock. It also asks the square wave to jump rather than glide. previousGate carries
        // the edge test across blocks.
        if (gate >= 0.5f && d.previousGate < 0.5f) {
            d.clock.phase = wrappedPhase(phaseIn[i]);
            d.squareSnap = true;
        }
        d.previousGate = gate;
        const float p = d.clock.phase;
        d.stepLed(record, p);
        // The amounts advance every sample before the bypass check, so their glides keep moving
        // while the effect is off.
        for (DirectSmoothParameter& a : d.amounts)
            a.ramp.advance();
        // Only a positive aftertouch product raises the volume. For example, k17·e1 = 0.5 gives
        // lift 1.5 and a factor of 2.25, while any negative product leaves the factor at 1. Volume
        // applies in bypass too.
        const float lift = 1.0f + holdTo(aftertouch, 0.0f, 1.0f);
        const float volume = lift * lift * touch;
        const float x = in[i] * volume;
        // Off and not fading: both outputs carry the volume-scaled input with no LFO. The clock,
        // depth and amounts have already stepped for this sample.
        if (!on && !d.fading) {
            out1[i] = x;
            out2[i] = x;
            continue;
        }
        if (d.fading && !moving)
            d.fading = false;
        // mix crossfades the two shapes: 0 gives the triangle and 1 gives the square.
        const float t = TremoloData::triangle(p, false);
        float s = d.squareAt(p);
        // After a gate edge or a reset, the square takes its target value at once for this one
        // sample.
        if (d.squareSnap) {
            d.square.snap();
            s = d.square.current;
            d.squareSnap = false;
        }
        // In stereo, the right side gets 1 - m, so the sides swing against each other. For
        // example, m = 0.5 gives left 1.5x and right 0.5x.
        const float m = depth * (t + mix * (s - t));
        out1[i] = x * (1.0f + m);
        out2[i] = x * (stereo ? 1.0f - m : 1.0f + m);
    }
}

// Clears the square, sets the depth ramp's length from 0.02 through tremoloSamples and jumps it to
// the depth target. It then clears the gate and tick state and snaps every amount, so nothing
// glides from stale values.
void mpeTremoloReset(CModule* record)
{
    TremoloData& d = *tremoloData(record);
    d.square.jumpTo(0.0f);
    d.depthRamp.length = tremoloSamples(0.02f, d.sampleRate);
    d.depthRamp.jumpTo(d.depthTarget());
    d.tickCounter = 0;
    d.previousGate = 0.0f;
    d.squareSnap = true;
    for (DirectSmoothParameter& a : d.amounts)
        a.ramp.snap();
}

} // namespace

// Builds a record with 7 inputs and 2 outputs. It returns nullptr if the record can't be made or
// the amount setup throws.
CModule* create_mpe_tremolo(const char* line) noexcept
{
    CModule* record = makeTremoloRecord("mpe_tremolo", line, 7, 2);
    if (!record)
        return nullptr;
    TremoloData& d = *tremoloData(record);
    struct AmountRow {
        const char* name;
        float min, max;
    };
    // Rows follow the Amount order. The rate rows span about ±1.7e38, so their range doesn't limit
    // them, and aftertouch alone may go negative.
    static constexpr AmountRow kRows[6] = {
        {"mpe1_to_depth", 0.0f, 1.0f},
        {"mpe2_to_depth", 0.0f, 1.0f},
        {"mpe1_to_rate", -1.7e38f, 1.7e38f},
        {"mpe2_to_rate", -1.7e38f, 1.7e38f},
        {"mpe1_to_volume_aftertouch", -1.0f, 1.0f},
        {"mpe2_to_volume_initial_touch", 0.0f, 1.0f},
    };
    const int length = tremoloSamples(0.02f, d.sampleRate);
    try {
        for (int k = 0; k < 6; ++k) {
            DirectSmoothParameter& a = d.amounts[k];
            // The ids run from 13 to 18, matching k13 to k18 in the block.
            a.index = 13 + k;
            a.name = kRows[k].name;
            a.min = kRows[k].min;
            a.max = kRows[k].max;
            a.ramp.length = length;
        }
    } catch (...) {
        freeModuleRecord(record);
        return nullptr;
    }
    record->processBlock = mpeTremoloBlock;
    record->parameterChanged = tremoloParameterChanged;
    record->reset = mpeTremoloReset;
    addModuleParameter(record, &d.onOff, 0);
    addModuleParameter(record, &d.syncIndex, 0);
    addModuleParameter(record, &d.speed, 0);
    addModuleParameter(record, &d.depth, 0);
    for (DirectSmoothParameter& a : d.amounts)
        addModuleParameter(record, &a, 0);
    addModuleParameter(record, &d.monoStereo, 0);
    addModuleParameter(record, &d.mpeOnOff, 0);
    addModuleParameter(record, &d.waveType, 0);
    // The wave mix is registered with flags so that it is never loaded, never saved and ignores
    // messages.
    addModuleParameter(record, &d.waveMix, kEntryNeverLoaded | kEntryNeverSaved | kEntryIgnoresMessages);
    return record;
}

} // namespace qel
