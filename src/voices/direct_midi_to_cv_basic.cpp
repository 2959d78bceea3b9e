// The MIDI-to-CV module: three writers bring the outputs up to each event, so every event acts
// at its own sample.
#include "voices/direct_midi_to_cv_basic.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"
#include "dsp/fast_pow2.h"

#include <cmath>
#include <cstring>

namespace qel {

namespace {

// Fills the index, name, default and range of one plain parameter; registration happens separately
// in setUp.
void initDirect(DirectParameter& p, int id, const char* name, float value, float min, float max)
{
    p.index = id;
    p.name = name;
    p.value = value;
    p.min = min;
    p.max = max;
}

// A counter taken and decremented on every pass stays far from wrapping.
inline int takeCount(int& counter) noexcept
{
    // Returns the count before decrementing it. For example, a counter of 2 returns 2 and leaves
    // 1. Below -1000000 the counter stops moving, so repeated calls on an idle hold cannot wrap.
    const int h = counter;
    if (counter > -1000000)
        --counter;
    return h;
}

// This is 1/12, so pitch outputs move one unit per octave.
constexpr float kSemitone = 0.083333336f;

} // namespace

void DirectMidiToCvBasicModule::setUp(std::istream&)
{
    setSleepProcessing(true);
    const int rate = sampleRate();
    bendRamp = LinearRamp{};
    // rate / 1000 gives a bend ramp of one millisecond in samples, for example 48 at 48000.
    bendRamp.length = rate / 1000;
    depthRamp = LinearRamp{};
    depthRamp.length = rate / 1000;
    // The seed joins two draws, the second shifted 15 bits up.
    vibratoLfo.init(LfoWaveform::kSine, random_.next() | (static_cast<uint32_t>(random_.next()) << 15));
    vibratoLfo.setWidth(0.5f);
    fadeEnvelope.sampleRate = static_cast<float>(rate);
    fadeEnvelope.shortTestRate = static_cast<float>(rate);
    fadeEnvelope.points.reserve(2);
    // Point 0 holds the vibrato delay and point 1 the fade; rawParameterChanged sets their times
    // from VibratoDelay and VibratoFade.
    fadeEnvelope.addPoint(0.0f, 0.0f, 0, false);
    fadeEnvelope.addPoint(1.0f, 0.0f, 0, true);

    initDirect(pitchBendRange, kPitchBendRange, "PitchBendRange", 5.0f, 0.0f, 1.7e38f);
    initDirect(vibratoOnOff, kVibratoOnOff, "VibratoOnOff", 1.0f, 0.0f, 1.0f);
    initDirect(vibratoError, kVibratoError, "VibratoError", 0.0f, 0.0f, 1.7e38f);
    initDirect(vibratoDelay, kVibratoDelay, "VibratoDelay", 0.0f, 0.0f, 1.7e38f);
    initDirect(vibratoFade, kVibratoFade, "VibratoFade", 0.0f, 0.0f, 1.7e38f);
    initDirect(vibratoRate, kVibratoRate, "VibratoRate", 0.25f, 5.9604645e-8f, 1.7e38f);
    initDirect(vibratoMidiCCDepth, kVibratoMidiCCDepth, "VibratoMidiCCDepth", 0.05f, 0.0f, 1.7e38f);
    vibratoAmount.index = kVibratoAmount;
    vibratoAmount.name = "VibratoAmount";
    vibratoAmount.min = 0.0f;
    vibratoAmount.max = 1.7e38f;
    vibratoAmount.ramp = LinearRamp{};
    // The VibratoAmount smoothing lasts 50 ms, for example 2400 samples at 48000.
    vibratoAmount.ramp.length = static_cast<int>(rate * 0.05);
    initDirect(vibratoMidiCtrl, kVibratoMidiCtrl, "VibratoMidiCtrl", 1.0f, 0.0f, 127.0f);
    initDirect(detune, kDetune, "Detune", 0.0f, -1.7e38f, 1.7e38f);
    initDirect(fineTune, kFineTune, "FineTune", 0.0f, -1.7e38f, 1.7e38f);

    registerParameter(&pitchBendRange);
    registerParameter(&vibratoOnOff);
    registerParameter(&vibratoError);
    registerParameter(&vibratoDelay);
    registerParameter(&vibratoFade);
    registerParameter(&vibratoRate);
    registerParameter(&vibratoMidiCCDepth);
    registerParameter(&vibratoAmount);
    registerParameter(&vibratoMidiCtrl);
    registerParameter(&detune);
    registerParameter(&fineTune);
    // The entry is looked up only after registerParameter, and the if tolerates its absence.
    if (ParameterEntry* entry = findParameterEntry(record(), kVibratoMidiCtrl))
        entry->flags |= kEntryNeverLoaded;
    // Input 1 is the event input that process and processAsleep read through inputEvents(1).
    setInputCarriesEvents(1);
}

void DirectMidiToCvBasicModule::rawParameterChanged(int id, int cause) noexcept
{
    switch (id) {
    case kPitchBendRange:
        // With the wheel centred, lastBend is 0 and the target stays where it is, so only an
        // off-centre wheel retargets when the range changes.
        if (lastBend != 0.0f)
            bendRamp.setTarget(lastBend * kSemitone * pitchBendRange.value);
        break;
    case kVibratoMidiCCDepth:
        // The vibrato depth is the CC depth times the last controller value, for example 0.05 ×
        // 1.0 at full controller. A change that is not kChangeMessage snaps at once; a message
        // change ramps over the depth ramp's one millisecond.
        depthRamp.setTarget(vibratoMidiCCDepth.value * lastControllerValue);
        if (cause != kChangeMessage)
            depthRamp.snap();
        break;
    case kVibratoRate:
    case kVibratoError: {
        const int r = random_.next();
        // Both rate and error redraw the spread. A draw of 0..32767 maps to 1..-1 and is then
        // scaled by VibratoError in octaves.
        float x = (1.0f - 2.0f * static_cast<float>(r) / 32767.0f) * vibratoError.value;
        // !(x >= -k) is true for NaN as well as for values below the limit, and x != x separates
        // the two cases: NaN becomes 0, and anything else below -64 becomes -64.
        if (!(x >= -kMaxRateSpread))
            x = x != x ? 0.0f : -kMaxRateSpread;
        else if (x > kMaxRateSpread)
            x = kMaxRateSpread;
        // The increment is in cycles per sample. With no error, a rate of 0.25 at 48000 gives 0.25
        // / 48000; an error spread of +1 octave doubles it.
        phaseIncrement = fastPow2(x) * vibratoRate.value / static_cast<float>(sampleRate());
        break;
    }
    case kVibratoDelay:
        fadeEnvelope.setPointTime(0, vibratoDelay.value);
        break;
    case kVibratoFade:
        fadeEnvelope.setPointTime(1, vibratoFade.value);
        break;
    default:
        break;
    }
}

void DirectMidiToCvBasicModule::parameterChanged(int id, int cause) { rawParameterChanged(id, cause); }

void DirectMidiToCvBasicModule::reset()
{
    // Ramps jump to their targets and the phase and fade restart, so a voice resumes without
    // gliding from stale values.
    bendRamp.snap();
    depthRamp.snap();
    phase = 0.0f;
    fadeEnvelope.reset();
    vibratoAmount.ramp.snap();
}

float* DirectMidiToCvBasicModule::output(int k) noexcept
{
    // A missing output buffer is replaced by the discard_ scratch, so the writers never test for
    // null.
    float* p = outputBuffer(k);
    return p ? p : discard_;
}

void DirectMidiToCvBasicModule::writeGate(int t) noexcept
{
    // The writer resumes from where its last call stopped and records t even while asleep, so a
    // later call starts at t.
    int i = gatePosition_;
    gatePosition_ = t;
    if (asleep)
        return;
    float* out = outputs_[0];
    // After a retrigger, up to gateGap samples are forced to 0, so a repeated note shows a gap of
    // up to 16 samples before the gate opens again.
    for (; gateGap > 0 && i < t; ++i, --gateGap)
        out[i] = 0.0f;
    const float g = noteHeld ? 1.0f : 0.0f;
    for (; i < t; ++i)
        out[i] = g;
}

void DirectMidiToCvBasicModule::writeVelocity(int t) noexcept
{
    int i = velocityPosition_;
    velocityPosition_ = t;
    if (asleep)
        return;
    float* out = outputs_[2];
    for (;;) {
        // The hold is taken twice per written sample, so a hold of 16 writes previousVelocity for
        // 8 samples. Stopping at t still consumes one count.
        const int h = takeCount(velocityHold);
        if (h <= 0 || i >= t)
            break;
        out[i++] = previousVelocity;
        takeCount(velocityHold);
    }
    for (; i < t; ++i)
        out[i] = velocity;
}

// One sample of the vibrato: the fade envelope, the sine at the phase and the phase step.
float DirectMidiToCvBasicModule::vibratoStep(float& bend) noexcept
{
    const float e = fadeEnvelope.process(true, 0.0f, 0.0f, 1);
    const float w = vibratoLfo.valueAt(phase);
    phase += phaseIncrement;
    // A huge or endless increment must not spin: wrap by the whole part, restart when not finite.
    if (!std::isfinite(phase))
        phase = 0.0f;
    else if (phase > 1.0f)
        phase -= std::floor(phase);
    bend = bendRamp.current;
    // The vibrato is (fade × smoothed amount + CC depth), gated by VibratoOnOff and multiplied by
    // the waveform value at the phase.
    return ((e * vibratoAmount.ramp.current + depthRamp.current) * vibratoOnOff.value) * w;
}

void DirectMidiToCvBasicModule::renderPitch(int t) noexcept
{
    int i = pitchPosition_;
    pitchPosition_ = t;
    if (asleep)
        return;
    float* out2 = outputs_[1];
    float* out4 = outputs_[3];
    float* out5 = outputs_[4];
    const float tune = fineTune.value + detune.value;
    for (;;) {
        // While pitchHold lasts, outputs 2 and 4 keep the previous note's pitch, one count per
        // sample, so the pitch change waits for the gate gap. The return keeps the remaining hold
        // for the next call.
        const int h = takeCount(pitchHold);
        if (h <= 0)
            break;
        if (i >= t)
            return;
        float bend;
        const float vib = vibratoStep(bend);
        out2[i] = bend + tune + vib + previousPitch;
        out4[i] = previousPitch + tune;
        out5[i] = bend;
        bendRamp.advance();
        depthRamp.advance();
        vibratoAmount.ramp.advance();
        ++i;
    }
    // When the bend ramp has settled and vibrato cannot add anything, the rest is a constant fill.
    // The LFO phase and the ramps are then not advanced.
    const bool bendAtRest = bendRamp.current == bendRamp.target;
    const bool vibratoSilent = vibratoOnOff.value == 0.0f ||
                               (depthRamp.current == 0.0f && depthRamp.target == 0.0f &&
                                vibratoAmount.ramp.current == 0.0f && vibratoAmount.ramp.target == 0.0f);
    if (bendAtRest && vibratoSilent) {
        const float bend = bendRamp.current;
        const float o2 = tune + bend + pitch;
        const float o4 = pitch + tune;
        for (; i < t; ++i) {
            out2[i] = o2;
            out4[i] = o4;
            out5[i] = bend;
        }
        return;
    }
    for (; i < t; ++i) {
        float bend;
        // Outside the hold, output 5 carries bend plus vibrato; inside the hold it carries bend
        // alone.
        const float mod = vibratoStep(bend) + bend;
        out2[i] = tune + mod + pitch;
        out4[i] = pitch + tune;
        out5[i] = mod;
        bendRamp.advance();
        depthRamp.advance();
        vibratoAmount.ramp.advance();
    }
}

void DirectMidiToCvBasicModule::process(int n)
{
    // Set by processAsleep, so the first awake block snaps ramps and restarts the fade envelope.
    if (resetPending) {
        reset();
        resetPending = false;
    }
    // Output ports are numbered from 1, so outputs_[0] is port 1, the gate.
    for (int k = 0; k < kOutputs; ++k)
        outputs_[k] = output(k + 1);
    gatePosition_ = velocityPosition_ = pitchPosition_ = 0;
    // A note-on at the same sample as a note-off counts as a retrigger, just as one arriving while
    // a note is held.
    int noteOffTime = -1;
    if (const MidiEventList* in = inputEvents(1)) {
        for (std::size_t k = 0; k < in->count; ++k) {
            const MidiEvent& e = in->events[k];
            // The scan stops at the first event at or past the block end.
            if (e.time >= static_cast<uint32_t>(n))
                break;
            const int t = static_cast<int>(e.time);
            const uint8_t kind = e.status & 0xF0;
            const int note = e.data1 & 0x7F;
            // A note-on with velocity 0 falls through to the note-off branch below.
            if (kind == 0x90 && e.data2 > 0) {
                // The outputs are brought up to t with the old note's state before any field
                // changes, so the event takes effect exactly at sample t.
                writeGate(t);
                renderPitch(t);
                fadeEnvelope.reset();
                // This is (velocity - 64) / 63: 127 gives 1, 64 gives 0 and 1 gives -1.
                const float vel = static_cast<float>(e.data2) * 0.015873017f - 1.0158731f;
                if (vel != velocity)
                    writeVelocity(t);
                if (noteHeld || noteOffTime == t)
                    gateGap = pitchHold = velocityHold = kRetriggerHold;
                previousPitch = pitch;
                previousVelocity = velocity;
                noteHeld = true;
                currentNote = note;
                // Note 60 gives 0 and note 72 gives 1.0, plus the note's tuning offset.
                pitch = static_cast<float>(note - 60) * kSemitone + noteTuning[note];
                velocity = vel;
                phase = 0.0f;
            } else if (kind == 0x80 || kind == 0x90) {
                // A note-off for any note other than the sounding one is ignored; releasing the
                // last note does not fall back to an earlier held key.
                if (!noteHeld || note != currentNote)
                    continue;
                writeGate(t);
                noteHeld = false;
                noteOffTime = t;
                const int v = e.data2;
                // Release velocity 0 gives -1, 64 gives 0 and 127 gives 1.
                const float release = v <= 64 ? static_cast<float>(v - 64) / 64.0f : static_cast<float>(v - 64) / 63.0f;
                if (release != velocity)
                    writeVelocity(t);
            } else if (kind == 0xB0) {
                if (e.data1 != static_cast<int>(vibratoMidiCtrl.value))
                    continue;
                // Pitch is rendered up to t only when the CC depth can change it.
                if (vibratoMidiCCDepth.value > 0.0f)
                    renderPitch(t);
                // Scales 0..127 to 0..1.
                lastControllerValue = static_cast<float>(e.data2) * 0.007874016f;
                depthRamp.setTarget(lastControllerValue * vibratoMidiCCDepth.value);
            } else if (kind == 0xE0) {
                renderPitch(t);
                // The 14-bit wheel is centred at 8192: 16383 gives +1, 8192 gives 0 and 0 gives
                // -1.
                const int b = e.data2 * 128 + e.data1 - 8192;
                lastBend = b >= 0 ? static_cast<float>(b) / 8191.0f : static_cast<float>(b) / 8192.0f;
                bendRamp.setTarget(pitchBendRange.value * kSemitone * lastBend);
            } else if (e.status == 0xF0 && e.data1 == 0x80 && e.data2 < 128) {
                float offset;
                // The offset's bits are copied out of extraValue; memcpy avoids reading the field
                // through a mismatched type.
                std::memcpy(&offset, &e.extraValue, sizeof offset);
                const float old = noteTuning[e.data2];
                if (offset != old) {
                    noteTuning[e.data2] = offset;
                    // Only the sounding note's pitch is shifted, by the difference, after
                    // rendering up to t.
                    if (e.data2 == currentNote) {
                        renderPitch(t);
                        pitch += offset - old;
                    }
                }
            }
        }
    }
    // Flushes all three writers to the block end with the final state.
    writeGate(n);
    renderPitch(n);
    writeVelocity(n);
}

void DirectMidiToCvBasicModule::processAsleep(int n)
{
    // Events are still applied while asleep so note, bend and tuning state stay current; the
    // asleep flag makes the writers skip their output.
    const MidiEventList* in = inputEvents(1);
    if (in && in->count > 0) {
        asleep = true;
        process(n);
        asleep = false;
    }
    // Set on every asleep block, including blocks without events.
    resetPending = true;
}

CModule* create_direct_midi_to_cv_basic(const char* line) noexcept
{
    // The line is passed on as it stands to createAdaptedModule together with the type name.
    return createAdaptedModule<DirectMidiToCvBasicModule>(DirectMidiToCvBasicModule::kTypeName, line);
}

} // namespace qel
