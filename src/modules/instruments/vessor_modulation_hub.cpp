// VessorModulationHub: note tables with the sustain pedal, the highest sounding note as pitch,
// the bend gliding over 1 ms, and the gate from the sounding notes or always on.
#include "modules/instruments/vessor_modulation_hub.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"

#include <algorithm>
#include <string>
#include <vector>

namespace qel {

void VessorModulationHub::setUp(std::istream&)
{
    // One millisecond of samples is 48 at 48000 Hz. The pitch ramps and the bend glide all use
    // this length.
    const int ramp = sampleRate() / 1000;
    gateSource.init(kGateSource, 0, "gate_source", "Always On", "MIDI Gate", nullptr);
    tuneSource.init(kTuneSource, 0, "tune_source", "Param", "MIDI Gate", nullptr);
    std::vector<std::string> ranges;
    // The labels run from index 0 for "0 semitones" to index 23, and index 24 reads "2 octaves".
    // Each position therefore equals its number of semitones, which aimBend relies on.
    for (int k = 0; k < 24; ++k)
        ranges.push_back(std::to_string(k) + (k == 1 ? " semitone" : " semitones"));
    ranges.push_back("2 octaves");
    pitchBendRange.initWithLabels(kPitchBendRange, 1, "pitch_bend_range", ranges);
    fixedPitch.init(kFixedPitch, -4.0f, 4.0f, 0.0f, ramp, "fixed_pitch", 22);
    transpose.init(kTranspose, -48.0f, 48.0f, 0.0f, "transpose", 22);
    fineTranspose.init(kFineTranspose, -0.5f, 0.5f, 0.0f, ramp, "fine_transpose", 22);
    detune.init(kDetune, -0.0833333f, 0.0833333f, 0.0f, ramp, "detune", 22);
    std::fill(std::begin(heldKeys), std::end(heldKeys), false);
    std::fill(std::begin(soundingNotes), std::end(soundingNotes), false);
    heldCount = soundingCount = 0;
    highestNote = 0;
    // A pitch of -5 octaves is note 0 measured from note 60, since (0 - 60) / 12 = -5.
    notePitch = -5.0f;
    sustainDown = false;
    lastBend = 0.0f;
    bendRamp = SmoothVar(0.0f, 0.0f, ramp);
    registerParameter(&gateSource);
    registerParameter(&tuneSource);
    registerParameter(&pitchBendRange);
    registerParameter(&fixedPitch);
    registerParameter(&transpose);
    registerParameter(&fineTranspose);
    registerParameter(&detune);
}

void VessorModulationHub::aimBend(bool jump) noexcept
{
    // The bend is a fraction of the range in octaves. A full bend of 1.0 at position 2 gives 1 /
    // 12 * 2 ≈ 0.167 octaves, which is 2 semitones.
    const float target = lastBend / 12.0f * static_cast<float>(pitchBendRange.getPosition());
    bendRamp.setTarget(target);
    if (jump)
        bendRamp.snap();
}

void VessorModulationHub::parameterChanged(int parameterId, int cause)
{
    // A new range re-aims the stored bend. It glides there for a message and jumps there for any
    // other cause.
    if (parameterId == kPitchBendRange)
        aimBend(cause != kChangeMessage);
}

void VessorModulationHub::handleEvent(const MidiEvent& event) noexcept
{
    // Events may come from scripts or other modules: the data bytes index 128-entry tables.
    const int kind = event.status & 0xF0;
    // Masking keeps both data bytes in 0..127, so they can index the 128-entry tables directly.
    const int d1 = event.data1 & 0x7F;
    const int d2 = event.data2 & 0x7F;
    if (kind == 0xB0) {
        if (d1 == 64) {
            // When the pedal is released, the sounding table becomes a copy of the keys still
            // held. Notes kept only by the pedal stop, and the count follows.
            if (d2 < 64) {
                sustainDown = false;
                std::copy(std::begin(heldKeys), std::end(heldKeys), soundingNotes);
                soundingCount = heldCount;
            } else {
                sustainDown = true;
            }
        } else if (d1 == 120) {
            sustainDown = false;
            std::fill(std::begin(heldKeys), std::end(heldKeys), false);
            heldCount = 0;
            std::fill(std::begin(soundingNotes), std::end(soundingNotes), false);
            soundingCount = 0;
        } else if (d1 == 123) {
            std::fill(std::begin(heldKeys), std::end(heldKeys), false);
            heldCount = 0;
            if (!sustainDown) {
                std::fill(std::begin(soundingNotes), std::end(soundingNotes), false);
                soundingCount = 0;
            }
        }
        return;
    }
    // A note-on with velocity 0 does not match here. It falls through to the note-off branch
    // below.
    if (kind == 0x90 && d2 > 0) {
        // A second note-on for a key that is already held is ignored, so the held count is not
        // raised twice.
        if (heldKeys[d1])
            return;
        const bool first = soundingCount == 0;
        heldKeys[d1] = true;
        soundingNotes[d1] = true;
        ++heldCount;
        ++soundingCount;
        // When nothing was sounding, the new note takes the pitch even if it is lower than the
        // last highest note. Note 72 gives (72 - 60) / 12 = 1 octave.
        if (first || d1 > highestNote) {
            highestNote = d1;
            notePitch = static_cast<float>(d1 - 60) / 12.0f;
        }
        return;
    }
    if (kind == 0x80 || kind == 0x90) {
        if (!heldKeys[d1])
            return;
        heldKeys[d1] = false;
        if (heldCount > 0)
            --heldCount;
        // While the pedal is down, a released key keeps sounding and keeps its count.
        if (!sustainDown) {
            soundingNotes[d1] = false;
            if (soundingCount > 0)
                --soundingCount;
        }
        if (d1 == highestNote && soundingCount != 0) {
            // The search goes downwards from the released note to the next note still sounding.
            // For example, with 60 and 67 sounding, releasing 67 steps down to 60 and sets the
            // pitch to 0.
            int k = d1;
            while (k >= 0 && !soundingNotes[k])
                --k;
            highestNote = k >= 0 ? k : 0;
            notePitch = k >= 0 ? static_cast<float>(k - 60) / 12.0f : -5.0f;
        }
        return;
    }
    if (kind == 0xE0) {
        // Data byte 2 is the high seven bits and data byte 1 the low seven bits, with the centre
        // at 8192. The two divisors map the extremes 16383 and 0 to exactly +1 and -1.
        const int v = d2 * 128 + d1 - 8192;
        lastBend = v >= 0 ? static_cast<float>(v) / 8191.0f : static_cast<float>(v) / 8192.0f;
        aimBend(false);
    }
}

void VessorModulationHub::process(int n)
{
    MidiEventList& events = advanceEvents(n);
    const float* offset1 = inputBuffer(1);
    const float* offset2 = inputBuffer(2);
    float* gate = outputBuffer(1);
    float* pitch1 = outputBuffer(2);
    float* pitch2 = outputBuffer(3);
    if (!offset1 || !offset2 || !gate || !pitch1 || !pitch2)
        return;
    // Any position other than 0 ("MIDI Gate") takes the pitch from the notes. Position 0 uses
    // fixedPitch.
    const bool fromNotes = tuneSource.getPosition() != 0;
    const bool alwaysOn = gateSource.getPosition() == 0;
    const float semitones = static_cast<float>(transpose.getValue());
    std::size_t next = 0;
    for (int i = 0; i < n; ++i) {
        // Events at or before sample i are applied before that sample is computed, so note changes
        // land on their own sample.
        for (; next < events.count && events.at(next)->time <= static_cast<uint32_t>(i); ++next)
            handleEvent(*events.at(next));
        const float d = detune.getValue();
        // Detune spreads the two pitches apart symmetrically. A value of d places them 2d octaves
        // apart.
        float p1 = offset1[i] + d;
        float p2 = offset2[i] - d;
        // With no bend, note 72, a fine value of 0.5 and a transpose of 12, the pitch is 1 + 12.5
        // / 12 ≈ 2.042 octaves.
        const float g = fromNotes ? bendRamp.current + notePitch + (fineTranspose.getValue() + semitones) / 12.0f
                                  : fixedPitch.getValue();
        p1 += g;
        p2 += g;
        pitch1[i] = p1;
        pitch2[i] = p2;
        // The gate follows the sounding count, so notes held by the pedal keep it open.
        gate[i] = alwaysOn || soundingCount > 0 ? 1.0f : 0.0f;
        // Every ramp advances once per sample, after use. This includes the one that is not
        // selected.
        bendRamp.advance();
        fixedPitch.ramp().advance();
        fineTranspose.ramp().advance();
        detune.ramp().advance();
    }
}

CModule* create_vessor_modulation_hub(const char* line) noexcept
{
    return createAdaptedModule<VessorModulationHub>("vessor_modulation_hub", line);
}

} // namespace qel
