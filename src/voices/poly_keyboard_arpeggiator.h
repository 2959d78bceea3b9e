// t_poly_keyboard_arpeggiator: the step pattern a keyboard plays from its held notes instead of the notes themselves.
#pragma once

#include "modular/midi_input_state.h"
#include "params/parameter_t.h"
#include "voices/sustain_filter.h"

#include <cstdint>

namespace qel {

struct CModule;

// A record embedded in its keyboard; its parameters are registered with the keyboard's record.
// Audio thread only once built; nothing allocates after construction.
struct t_poly_keyboard_arpeggiator {
    using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
    using RateParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;

    enum NoteOrder { kUp = 0, kDown = 1, kUpDown = 2, kUpDownRepeatingEnds = 3, kChord = 4, kNoOrder = 5 };
    static constexpr int kSteps = 16;
    static constexpr int kNoStep = 16; // what "arp_current_step" shows while nothing plays
    static constexpr int kFreeTicksPerStep = 240;
    static constexpr int kTicksPerBeat = 60;

    // Parameters, by id: 120..135, 137..145, 136.
    IntParameter stepOn[kSteps];
    IntParameter length;
    IntParameter octaveRange;
    IntParameter octaveSpan;
    IntParameter noteOrder;
    IntParameter sync;
    IntParameter latch;
    RateParameter rate;
    IntParameter longStep;
    IntParameter currentStep;
    IntParameter active;

    int32_t held[128] = {};    // velocity of each held note, 0 when not held
    int32_t cursor = 0;        // the note the order chose last
    int32_t cursorVelocity = 0;
    uint8_t noteReady = 0;     // a note was chosen for the current step
    uint8_t ascending = 0;     // direction of the up-and-down orders
    int32_t heldCount = 0;
    int32_t lastPlayed = -1;   // the note sounding as a single note
    uint8_t sounding[128] = {}; // notes sounding as part of a chord
    uint8_t latched = 0;       // every key was let go under the latch; the pattern runs on
    t_sustain_filter sustain;  // the latch, with "arp_latch" as its pedal
    int32_t step = kSteps - 1;
    uint8_t clockHigh = 0;
    float samplesPerTick = 0.0f;
    float phase = 0.0f;
    float tickCountdown = 0.0f;
    MidiNoteEvent output[kNoteEventCapacity];
    int32_t outputCount = 0;
    float sampleRate = 44100.0f;

    explicit t_poly_keyboard_arpeggiator(float newSampleRate);
    t_poly_keyboard_arpeggiator(const t_poly_keyboard_arpeggiator&) = delete;
    t_poly_keyboard_arpeggiator& operator=(const t_poly_keyboard_arpeggiator&) = delete;

    // The pattern's parameters in their saved order, then the on switch; keyboards that place
    // the switch among their own parameters register it separately.
    void registerParameters(CModule* record) noexcept;
    void registerActiveParameter(CModule* record) noexcept;

    // One block of n samples: reads the keyboard's filtered notes from `cursor` on (times on
    // the keyboard's event clock, blockStart being this block's first sample) and the clock
    // input (one sample per sample of the block; null reads as silence), and fills `output`
    // with note events timed by sample index within the block.
    void process(const MidiNoteEvent* notes, int count, int& noteCursor, const float* clock, uint32_t blockStart,
                 int n, bool damperDown) noexcept;

    // The keyboard silenced every voice: forget notes, chords and latch; keep the clock and the step.
    void clear() noexcept;
    // The arpeggiator was switched on or off: forget the held keys.
    void forgetHeldNotes() noexcept;
    // "arp_latch" went to 0.
    void endLatch() noexcept { latched = 0; }

    // Velocity the pattern plays a note with: its own when held, else that of the held note it
    // is an octave copy of; 0 when none.
    int lookup(int note) const noexcept;
    // The step the pattern is on, 0..15.
    int currentStepIndex() const noexcept { return step; }

private:
    int order() const noexcept { return noteOrder.data.value; }
    bool stepEnabled(int index) const noexcept;
    bool nextNote() noexcept;
    void restart() noexcept;
    void emit(int time, int note, int velocity) noexcept;
    void releaseSounding(int time) noexcept;
    void take(const MidiNoteEvent& e, int time) noexcept;
};

} // namespace qel
