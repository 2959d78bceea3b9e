// "keyboard": construction, panel values, state text and per-sample processing of the mono keyboards.
#include "voices/keyboard.h"

#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace qel {

// The mono keyboard owns nothing beyond its record: the record keeps the default destroy.
static_assert(std::is_trivially_destructible_v<t_keyboard>);

namespace {

// The record's reset hook only raises a flag; step acts on it during processBlock, where
// honourReset is true, while tick leaves it pending.
void resetCallback(CModule* record) { keyboardOf(record)->requestReset(); }

} // namespace

// Parses rate, channel handling, wheel range, MIDI channel and name; fewer than five fields, a
// rate that is not positive and finite, or a non-finite wheel range gives null and one diagnostic.
CModule* createMonoKeyboard(const char* typeId, bool withVelocity, const char* line) noexcept
{
    float rate = 0.0f;
    int second = 0;
    float bendRange = 0.0f;
    int channel = -1;
    char name[64] = {};
    if (!line || cSscanf(line, "%f %d %f %d %63s", &rate, &second, &bendRange, &channel, name) < 5 ||
        !(rate > 0.0f) || !std::isfinite(rate) || !std::isfinite(bendRange)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": it needs a positive sample rate, the "
                            "channel handling, the pitch wheel range, the MIDI channel and a name\n",
                            typeId, line ? line : "");
        return nullptr;
    }
    if (channel < 0 || channel > 16) {
        setEngineDiagnostic("can't create module %s %s: MIDI channel %d is outside 0..16\n", typeId, name, channel);
        return nullptr;
    }
    // The range check uses the line's own channel number; only afterwards is it combined with the
    // channel-handling field.
    channel = keyboardLineChannel(second, channel);

    // Ports 1 and 2 are gate and pitch; port 3, velocity, exists only in the velocity form. The
    // reset hook is attached only when a record was made.
    CModule* record = makeKeyboardRecord<t_keyboard>(typeId, name, withVelocity ? 3 : 2, withVelocity, rate, bendRange,
                                                     channel);
    if (record)
        record->reset = resetCallback;
    return record;
}

CModule* create_keyboard(const char* line) noexcept
{
    return createMonoKeyboard("keyboard", false, line);
}

t_keyboard::t_keyboard(CModule* record, bool withVelocity, float sampleRate, float bendRange,
                       int lineChannel) noexcept
    : KeyboardKeyShape(withVelocity), pitchWheelRange(bendRange), record_(record), sampleRate_(sampleRate)
{
    midi.configure(lineChannel);
}

int t_keyboard::message(const ParameterMessage& message) noexcept
{
    const float x = keyboardMessagePosition(message);
    switch (message.parameterId) {
    case 1:
        midi.timeBase = static_cast<uint32_t>(message.value.i);
        break;
    case 2:
        // Position 64 gives a stretch of exactly 1; 127 gives 1 + 63 × 0.0003125 = 1.0196875, and
        // 0 gives 0.98.
        stretch = (x - 64.0f) * 0.0003125f + 1.0f;
        break;
    case 3:
        error = x / 127.0f * 0.02f;
        break;
    case 4:
        // Ignored without a velocity output; position 64 gives a curve of 1, a linear response.
        if (withVelocity_)
            velocityCurve = x / 64.0f;
        break;
    default:
        break;
    }
    return 0;
}

float* t_keyboard::output(int port) noexcept
{
    float* samples = getOutputSamples(record_, port);
    // Unconnected ports write into discard_, so the per-sample loops never test for null.
    return samples ? samples : discard_;
}

void t_keyboard::step(MidiChannelState* state, bool honourReset, float* gate, float* pitch, float* velocity,
                      int j) noexcept
{
    if (state) {
        // A new wheel position is taken only once the running ramp has arrived.
        if (bendRemaining_ != 0) {
            // The last ramp sample copies the target rather than adding the step, so rounding in
            // the repeated additions cannot leave the bend short.
            if (bendRemaining_ == 1) {
                bendCurrent_ = bendTarget_;
                bendRemaining_ = 0;
            } else {
                bendCurrent_ += bendStep_;
                --bendRemaining_;
            }
        } else {
            // A raw wheel value of 8192 gives 0; the result is scaled by pitchWheelRange. A change
            // is spread over bendRampLength_ samples: going from 0 to 2 over 500 samples adds
            // 0.004 per sample.
            const float v =
                (static_cast<float>(keyboardBendValue(*state)) / 8192.0f - 1.0f) * pitchWheelRange;
            if (v != bendCurrent_) {
                bendTarget_ = v;
                if (bendRampLength_ > 0) {
                    bendStep_ = (v - bendCurrent_) / static_cast<float>(bendRampLength_);
                    bendRemaining_ = bendRampLength_;
                } else {
                    bendCurrent_ = v;
                }
            } else {
                bendRemaining_ = 0;
                bendTarget_ = v;
            }
        }

        // Clearing the held slots silences the keyboard. Only the block path consumes the reset
        // flag.
        if (state->allNotesOff || (honourReset && resetRequested_)) {
            gate_ = 0.0f;
            gapRemaining_ = 0;
            std::fill(heldNotes_, heldNotes_ + kHeldKeys, int16_t{0});
            std::fill(heldVelocities_, heldVelocities_ + kHeldKeys, int16_t{0});
            if (honourReset)
                resetRequested_ = 0;
        }

        bool applied = false;
        // Events are consumed in order up to the current sample count; midi.cursor persists across
        // samples so each event is applied once.
        const int count = std::clamp(state->noteCount, 0, kMaxNoteEvents);
        while (midi.cursor < count && state->noteEvents[midi.cursor].time <= midi.timeBase) {
            const MidiNoteEvent& e = state->noteEvents[midi.cursor++];
            applied = true;
            const auto note = static_cast<int16_t>(std::clamp(e.note, 0, 127));
            // A note-on takes the first empty slot, and is dropped when all four are held. A
            // note-off frees only the first slot holding that note.
            if (e.velocity > 0) {
                for (int k = 0; k < kHeldKeys; ++k) {
                    if (heldNotes_[k] == 0) {
                        heldNotes_[k] = note;
                        heldVelocities_[k] = static_cast<int16_t>(std::clamp(e.velocity, 0, 127));
                        break;
                    }
                }
            } else {
                for (int k = 0; k < kHeldKeys; ++k) {
                    if (heldNotes_[k] == note) {
                        heldNotes_[k] = 0;
                        heldVelocities_[k] = 0;
                        break;
                    }
                }
            }
        }

        // Highest-note priority: the pitch follows the highest held note, using the velocity of
        // the first slot holding it. A note of 0 doubles as the empty-slot marker, so h == 0 means
        // nothing is held.
        if (applied) {
            int h = 0;
            for (int16_t held : heldNotes_)
                h = std::max(h, static_cast<int>(held));
            int w = 0;
            for (int k = 0; k < kHeldKeys; ++k) {
                if (heldNotes_[k] == h) {
                    w = heldVelocities_[k];
                    break;
                }
            }
            if (h == 0) {
                gate_ = 0.0f;
                gapRemaining_ = 0;
            } else {
                // Pitch is recomputed only on a change of note: note 60 gives 0 V, and note 72
                // gives 1 V times stretch, plus a random offset scaled by error.
                if (h != lastNote_) {
                    const int random = random_.next();
                    pitch_ = error * static_cast<float>(random) / 32768.0f +
                             (static_cast<float>(h) / 12.0f - 5.0f) * stretch;
                    // The gate is forced low for gapLength_ samples, so a new note retriggers even
                    // though gate_ stays at 1.
                    gapRemaining_ = gapLength_;
                    lastNote_ = h;
                }
                gate_ = 1.0f;
                if (withVelocity_)
                    velocity_ = std::pow(static_cast<float>(w) / 128.0f, velocityCurve);
            }
        }
    }

    if (gapRemaining_ > 0) {
        gate[j] = 0.0f;
        --gapRemaining_;
    } else {
        gate[j] = gate_;
    }
    pitch[j] = bendCurrent_ + pitch_;
    if (velocity)
        velocity[j] = velocity_;
    // The counter advances once per sample, so event times are compared in samples.
    ++midi.timeBase;
}

void t_keyboard::processBlock(int n) noexcept
{
    if (n <= 0)
        return;
    // Limits the loop to the size of discard_, the fallback buffer for unconnected outputs.
    n = std::min(n, kKeyboardMaxChunk);
    MidiChannelState* state = midi.current();
    float* gate = output(1);
    float* pitch = output(2);
    float* velocity = withVelocity_ ? output(3) : nullptr;
    for (int j = 0; j < n; ++j)
        step(state, true, gate, pitch, velocity, j);
}

void t_keyboard::tick() noexcept
{
    // Writes only sample 0 and passes honourReset as false, so a pending reset survives until the
    // next processBlock.
    step(midi.current(), false, output(1), output(2), withVelocity_ ? output(3) : nullptr, 0);
}

} // namespace qel
