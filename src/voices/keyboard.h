// "keyboard": the monophonic high-note-priority keyboard record with a gate and a pitch output;
// "vkeyboard" is the same record with a velocity output.
#pragma once

#include "modular/module.h"
#include "platform/rand15.h"
#include "voices/keyboard_common.h"

#include <cstdint>
#include <iosfwd>

namespace qel {

// Lines "rate second bendRange channel name"; channel 0..16.
CModule* create_keyboard(const char* line) noexcept;

class t_keyboard : public KeyboardKeyShape {
public:
    static constexpr int kHeldKeys = 4;
    static constexpr int kBendRampLength = 500;

    t_keyboard(CModule* record, bool withVelocity, float sampleRate, float bendRange, int lineChannel) noexcept;

    void processBlock(int n) noexcept;
    // One sample written to sample 0 of the outputs; a pending reset waits for the next block.
    void tick() noexcept;
    int message(const ParameterMessage& message) noexcept;
    void requestReset() noexcept { resetRequested_ = 1; }

    bool withVelocity() const noexcept { return withVelocity_; }
    float gate() const noexcept { return gate_; }
    float pitch() const noexcept { return pitch_; }
    int lastNote() const noexcept { return lastNote_; }
    Rand15& random() noexcept { return random_; }

    float pitchWheelRange = 0.0f;
    KeyboardChannel midi;

private:
    // One sample of the processing: outputs of sample j.
    void step(MidiChannelState* state, bool honourReset, float* gate, float* pitch, float* velocity, int j) noexcept;
    float* output(int port) noexcept;

    CModule* record_;
    float sampleRate_;
    int32_t gapLength_ = kKeyboardGateGap;
    int32_t gapRemaining_ = 0;
    float gate_ = 0.0f;
    float pitch_ = 0.0f;
    float velocity_ = 0.0f;
    float bendCurrent_ = 0.0f;
    float bendTarget_ = 0.0f;
    float bendStep_ = 0.0f;
    int32_t bendRemaining_ = 0;
    int32_t bendRampLength_ = kBendRampLength;
    int32_t lastNote_ = 0;
    int16_t heldNotes_[kHeldKeys] = {};
    int16_t heldVelocities_[kHeldKeys] = {};
    uint8_t resetRequested_ = 0;
    Rand15 random_;
    float discard_[kKeyboardMaxChunk] = {};
};

inline t_keyboard* keyboardOf(CModule* record) noexcept { return static_cast<t_keyboard*>(moduleData(record)); }

// Shared by the two factories: the record in the chosen form, or null with one diagnostic.
CModule* createMonoKeyboard(const char* typeId, bool withVelocity, const char* line) noexcept;

} // namespace qel
