// "sequencer": the multi sequencer's notes, its pitch law, step lights and pattern lines.
#include "modules/sequencers/sequencer.h"

#include <algorithm>
#include <cstring>

namespace qel {

// note/12 - 5 octaves plus fine/1200 - 0.0525: note 72 with fine 63 gives about 1, note 60 with
// fine 64 about one cent above 0.
float multiSequencerPitch(int note, int fine) noexcept
{
    const float octaves = static_cast<float>(note) * 0.083333336f - 5.0f;
    float cents = static_cast<float>(fine) * 0.00083333335f;
    // The offset is taken off in double precision and the result rounded back to float before the
    // octaves are added.
    cents = static_cast<float>(static_cast<double>(cents) - 0.0525);
    return cents + octaves;
}

void MultiSequencer::refreshStepDisplay() noexcept
{
    // Kinds per step: 16 pitch, 32 velocity, 48 start time, 80 slide and 96 gate.
    for (int k = 0; k < kSequencerSteps; ++k)
        for (int id : {16, 32, 48, 80, 96, 112})
            report(id + k);
}

void MultiSequencer::resetWork() noexcept
{
    // Clearing both timers drops the gate's count, so the next note starts a fresh length.
    gateCounter = gateLength = 0.0f;
    refreshStepDisplay();
    // Pitch and velocity stay, so a held note's portamento has somewhere to start.
    slideOut = gateOut = 0.0f;
}

void MultiSequencer::pulseWork(int n) noexcept
{
    // Gate timer runs before the new step is checked, as in the gate sequencers.
    if (gateCounter >= gateLength)
        gateOut = 0.0f;
    else
        gateCounter += 1.0f;
    const int k = step;
    const NoteStep& s = current().steps[k];
    const float delay = (k & 1) ? swing : 0.0f;
    // A note with time 0.5 on an odd step with swing 0.1 starts on pulse 36.
    if (n != truncateToInt(60.0f * (s.time + delay)))
        return;
    if (s.gate == 1) {
        gateOut = 1.0f;
        // Pitch, velocity and slide only change on steps whose gate is on; other steps keep the
        // last note's.
        pitchOut = multiSequencerPitch(s.note, s.fine);
        velocityOut = s.velocity;
        slideOut = static_cast<float>(s.slide);
        // A note that starts while the last one sounds keeps the gate up: slides stay legato.
        gateLength = std::max(gateLength - gateCounter, s.slide != 0 ? 60.0f : 30.0f);
        gateCounter = 1.0f;
    }
    // The playing step's gate button shows the opposite of its shown state until stepEndWork.
    send(96 + k, displayed().steps[k].gate != 1 ? 1 : 0);
}

int MultiSequencer::typeMessage(int id, float v, int w) noexcept
{
    // The pitch display setting changes how every pitch button reads, so all sixteen are reported
    // again.
    if (id == 12) {
        pitchDisplay = w;
        for (int k = 0; k < kSequencerSteps; ++k)
            report(16 + k);
        return 0;
    }
    if (id < 16 || id >= 112)
        return 1;
    NoteStep& s = displayed().steps[id & 15];
    switch (id & ~15) {
    case 16:
        // w packs the note in bits 0..6, fine in bits 7..13 and the display setting in bit 14:
        // 8124 gives note 60, fine 63.
        s.note = w & 127;
        s.fine = w >> 7 & 127;
        pitchDisplay = w >> 14 & 1;
        return 0;
    case 32:
        // Velocity is the position over 127, so 127 means full velocity.
        s.velocity = heldPosition(v, 127.0f) * kInverse127;
        return 0;
    case 48:
        s.time = heldPosition(v, 127.0f) * 0.0078125f;
        return 0;
    // Slides and gates other than 0 and 1 are ignored but still count as handled.
    case 80:
        if (w == 0 || w == 1)
            s.slide = w;
        return 0;
    case 96:
        if (w == 0 || w == 1)
            s.gate = w;
        return 0;
    // Kind 64 falls here and reports the id as not handled.
    default:
        return 1;
    }
}

bool MultiSequencer::typeValue(int id, int& answer) noexcept
{
    if (id == 12) {
        answer = pitchDisplay;
        return true;
    }
    if (id < 16 || id >= 112)
        return false;
    const NoteStep& s = displayed().steps[id & 15];
    switch (id & ~15) {
    case 16:
        answer = (s.note & 127) | (s.fine & 127) << 7 | (pitchDisplay & 1) << 14;
        return true;
    case 32:
        // Truncated, so a velocity just under 100/127 reads back as 99.
        answer = truncateToInt(s.velocity * 127.0f);
        return true;
    case 48:
        answer = truncateToInt(s.time * 128.0f);
        return true;
    case 80:
        answer = s.slide;
        return true;
    case 96:
        answer = s.gate;
        return true;
    default:
        return false;
    }
}

void MultiSequencer::writeTypeKeys(std::ostream& out, const char* indent)
{
    writeKeyedInt(out, indent, "pitch_display", pitchDisplay & 1);
}

bool MultiSequencer::readTypeKey(const char* key, double x) noexcept
{
    if (std::strcmp(key, "pitch_display") != 0)
        return false;
    // Only the low bit is kept, matching what writeTypeKeys saves.
    pitchDisplay = saturatedInt(x) & 1;
    return true;
}

bool MultiSequencer::readPositionalExtras(StateTokens& t) noexcept
{
    double x = 0.0;
    if (!t.number(x))
        return false;
    pitchDisplay = saturatedInt(x);
    // Reads a second number and discards it; false if either number is missing.
    return t.number(x); // a number the layout carries and nothing reads
}

namespace {

// Floats are truncated before clamping, so a velocity of 0.7874 scaled by 127 saves as 99.
uint32_t byteOf(float scaled) noexcept { return static_cast<uint32_t>(clampInt(truncateToInt(scaled), 0, 255)); }
uint32_t byteOf(int value) noexcept { return static_cast<uint32_t>(clampInt(value, 0, 255)); }

} // namespace

void MultiSequencer::writePatternSteps(std::ostream& out, const Pattern& p)
{
    uint32_t flags = 0;
    for (int k = 0; k < kSequencerSteps; ++k) {
        const NoteStep& s = p.steps[k];
        // One word per step: note, fine, time in 1/128ths and velocity in 1/127ths, top byte
        // first.
        writeHexToken(out, byteOf(s.note) << 24 | byteOf(s.fine) << 16 | byteOf(s.time * 128.0f) << 8 |
                               byteOf(s.velocity * 127.0f));
        // Gate bit 31-2k and slide bit 30-2k, the same layout as the dual gate sequencer's gate
        // word.
        flags |= (s.gate != 0 ? 1u << (31 - 2 * k) : 0u) | (s.slide != 0 ? 1u << (30 - 2 * k) : 0u);
    }
    writeHexToken(out, flags);
}

void MultiSequencer::readPatternSteps(StateTokens& tokens, Pattern& p) noexcept
{
    uint32_t word = 0;
    for (NoteStep& s : p.steps) {
        // A missing token makes tokens.hex store 0, so the step gets note 0, fine 0, time 0 and
        // velocity 0.
        tokens.hex(word);
        s.note = static_cast<int>(word >> 24 & 255u);
        s.fine = static_cast<int>(word >> 16 & 255u);
        // A saved time byte of 64 comes back as 0.5 and a velocity byte of 99 as about 0.78.
        s.time = static_cast<float>(word >> 8 & 255u) * 0.0078125f;
        s.velocity = static_cast<float>(word & 255u) * kInverse127;
    }
    tokens.hex(word);
    // The flags word follows all sixteen step words.
    for (int k = 0; k < kSequencerSteps; ++k) {
        p.steps[k].gate = static_cast<int>(word >> (31 - 2 * k) & 1u);
        p.steps[k].slide = static_cast<int>(word >> (30 - 2 * k) & 1u);
    }
}

// Six numbers per step: gate, note, fine, time, slide and velocity; a missing one ends the read
// with false.
bool MultiSequencer::readPositionalPattern(StateTokens& t, Pattern& p) noexcept
{
    for (NoteStep& s : p.steps) {
        double x[6];
        for (double& f : x)
            if (!t.number(f))
                return false;
        s.gate = saturatedInt(x[0]) == 1 ? 1 : 0;
        s.note = clampInt(saturatedInt(x[1]), 0, 255);
        s.fine = clampInt(saturatedInt(x[2]), 0, 255);
        s.time = heldPosition(static_cast<float>(x[3]), 255.0f / 128.0f);
        s.slide = saturatedInt(x[4]) != 0 ? 1 : 0;
        s.velocity = heldPosition(static_cast<float>(x[5]), 255.0f / 127.0f);
    }
    return true;
}

void MultiSequencer::reportAll() noexcept
{
    // The pitch display (12) comes before the song ids, then the step and song displays.
    for (int id : {1, 10, 4, 5, 6, 7, 12, 10000, 10001, 11, 14})
        report(id);
    refreshStepDisplay();
    refreshSongDisplay();
}

CModule* create_sequencer(const char* line) noexcept
{
    // MultiSequencer::create parses the line; the type name is also the one used in its
    // diagnostics.
    return MultiSequencer::create("sequencer", line, MultiSequencer::kOutputs);
}

} // namespace qel
