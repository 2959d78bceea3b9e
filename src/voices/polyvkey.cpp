// "polyvkey": construction, panel values, state text and block processing of the plain poly keyboard.
#include "voices/polyvkey.h"

#include "modular/wires.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// processBlock reads resetRequested_ at its start and silences every voice there.
void resetCallback(CModule* record) { polyvkeyOf(record)->requestReset(); }

} // namespace

CModule* createRecordPolyKeyboard(const char* typeId, bool withVelocity, const char* line) noexcept
{
    PolyKeyboardLine values;
    // Returns null on a line that does not parse. Each voice gets a gate and a pitch port, plus a
    // velocity port in the velocity form.
    if (!readPolyKeyboardLine(typeId, line, t_polyvkey::kMaxVoices, values))
        return nullptr;
    CModule* record = makeKeyboardRecord<t_polyvkey>(typeId, values.name, values.voices * (withVelocity ? 3 : 2),
                                                     withVelocity, values.rate, values.bendRange, values.channel,
                                                     values.voices);
    if (record)
        record->reset = resetCallback;
    return record;
}

CModule* create_polyvkey(const char* line) noexcept
{
    return createRecordPolyKeyboard("polyvkey", true, line);
}

t_polyvkey::t_polyvkey(CModule* record, bool withVelocity, float sampleRate, float bendRange, int lineChannel,
                       int voices)
    : KeyboardKeyShape(withVelocity), pitchWheelRange(bendRange), record_(record), sampleRate_(sampleRate),
      voiceCount_(voices), allocator_(std::make_unique<Allocator>(voices, voices))
{
    midi.configure(lineChannel);
}

int t_polyvkey::message(const ParameterMessage& message) noexcept
{
    const float x = keyboardMessagePosition(message);
    switch (message.parameterId) {
    case 2:
        // A position of 64 gives exactly 1.0, i.e. one output unit per 12 semitones.
        stretch = x * 0.0003125f + 0.98f;
        break;
    case 3:
        // A position of 127 gives 0.02 of random spread per note.
        error = x * 0.00015748032f;
        break;
    case 4:
        if (withVelocity_)
            velocityCurve = x / 64.0f;
        break;
    default:
        break;
    }
    return 0;
}

float* t_polyvkey::output(int port) noexcept
{
    float* samples = getOutputSamples(record_, port);
    // Unconnected ports write into discard_, so writers never need to check for null.
    return samples ? samples : discard_;
}

void t_polyvkey::writeMarked(int v, int n) noexcept
{
    t_polyvkey_voice& voice = voices_[v];
    // Ports count from 1: gate, pitch, then velocity for each voice.
    const int base = outputsPerVoice() * v;
    float* gate = output(base + 1);
    float* pitch = output(base + 2);
    float* velocity = withVelocity_ ? output(base + 3) : nullptr;
    int r = 0;
    for (int j = 0; j < n; ++j) {
        const uint32_t now = midi.timeBase + static_cast<uint32_t>(j);
        // r only moves forward, so each stored event is looked at once per call; events for other
        // voices are skipped.
        for (; r < storeCount_ && store_[r].time <= now; ++r) {
            const StoredEvent& e = store_[r];
            if (e.voice != v)
                continue;
            if (e.velocity > 0) {
                const int random = random_.next();
                // Pitch is in octaves from note 60: note 72 with stretch 1 gives 1.0, before the
                // random offset.
                voice.pitch = stretch * static_cast<float>(e.note - 60) / 12.0f +
                              error * static_cast<float>(random) / 32768.0f;
                voice.gate = 1.0f;
                // Example: velocity 64 with curve 1 gives 0.5.
                voice.velocity = std::pow(static_cast<float>(e.velocity) / 128.0f, velocityCurve);
                // The gate is held low for a few samples after each note-on, so a retriggered
                // voice shows a falling edge.
                voice.gapRemaining = kKeyboardGateGap;
            } else {
                voice.gate = 0.0f;
            }
        }
        if (voice.gapRemaining > 0) {
            gate[j] = 0.0f;
            --voice.gapRemaining;
        } else {
            gate[j] = voice.gate;
        }
        pitch[j] = voice.pitch;
        if (velocity)
            velocity[j] = voice.velocity;
    }
    // The next block rewrites this voice in full.
    voice.settled = 0;
}

void t_polyvkey::writeSteady(int v, int n) noexcept
{
    t_polyvkey_voice& voice = voices_[v];
    // Relies on the port buffers still holding what was written last block. Only samples past the
    // earlier length need filling: after a settled 32-sample block, a 64-sample block fills
    // 32..63.
    if (voice.settled && voice.settledFrom >= n)
        return;
    const int from = voice.settled ? voice.settledFrom : 0;
    // Computed before the gap is consumed, so a block that finishes a gap is not marked settled
    // and the next block rewrites it.
    const bool steady = voice.gapRemaining == 0;
    const int base = outputsPerVoice() * v;
    float* gate = output(base + 1);
    const int gap = std::min(voice.gapRemaining, n - from);
    fillKeyboardRun(gate, from, from + gap, 0.0f);
    voice.gapRemaining -= gap;
    fillKeyboardRun(gate, from + gap, n, voice.gate);
    fillKeyboardRun(output(base + 2), from, n, voice.pitch);
    if (withVelocity_)
        fillKeyboardRun(output(base + 3), from, n, voice.velocity);
    voice.settled = steady ? 1 : 0;
    voice.settledFrom = steady ? n : 0;
}

void t_polyvkey::processBlock(int n) noexcept
{
    if (n <= 0)
        return;
    // Samples past kKeyboardMaxChunk are not written.
    n = std::min(n, kKeyboardMaxChunk);
    MidiChannelState* state = midi.current();
    if (!state) {
        for (int port = 1; port <= outputsPerVoice() * voiceCount_; ++port)
            fillKeyboardRun(output(port), 0, n, 0.0f);
        for (int v = 0; v < voiceCount_; ++v)
            voices_[v].settled = 0;
        // Time still advances, so event times stay aligned once a channel returns.
        midi.timeBase += static_cast<uint32_t>(n);
        return;
    }

    std::fill(marks_, marks_ + voiceCount_, uint8_t{0});
    if (state->allNotesOff || resetRequested_) {
        for (int v = 0; v < voiceCount_; ++v) {
            marks_[v] = 1;
            voices_[v].gate = 0.0f;
        }
        allocator_->allNotesOff();
        resetRequested_ = 0;
    }

    storeCount_ = 0;
    const int count = std::clamp(state->noteCount, 0, kMaxNoteEvents);
    while (midi.cursor < count) {
        const MidiNoteEvent& e = state->noteEvents[midi.cursor];
        // The unsigned difference takes only events inside this block's samples.
        if (e.time < midi.timeBase || e.time - midi.timeBase >= static_cast<uint32_t>(n))
            break;
        ++midi.cursor;
        // Beyond kStoreSize, events are consumed but neither allocated nor stored.
        if (storeCount_ >= kStoreSize)
            continue;
        int voice;
        if (e.velocity > 0) {
            voice = allocator_->noteOn(e.note);
            wakeSectionMember(voiceTimeSavers_, voice);
        } else {
            voice = allocator_->noteOff(e.note);
        }
        if (voice >= voiceCount_)
            voice = -1;
        store_[storeCount_++] = StoredEvent{e.time, e.note, e.velocity, voice};
        if (voice >= 0)
            marks_[voice] = 1;
    }

    for (int v = 0; v < voiceCount_; ++v) {
        if (marks_[v])
            writeMarked(v, n);
        else
            writeSteady(v, n);
    }

    const int bend = keyboardBendValue(*state);
    if (bend_.active(bend)) {
        float* pitches[kMaxVoices];
        for (int v = 0; v < voiceCount_; ++v)
            pitches[v] = output(outputsPerVoice() * v + 2);
        bend_.apply(bend, pitchWheelRange, pitches, voiceCount_, n);
        // The pitch buffers now hold bent values, so steady voices must be rewritten next block.
        for (int v = 0; v < voiceCount_; ++v)
            voices_[v].settled = 0;
    }

    midi.timeBase += static_cast<uint32_t>(n);
}

} // namespace qel
