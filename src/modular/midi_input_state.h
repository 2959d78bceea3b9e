// MidiInputState and MidiChannelState: a synth's MIDI input for one block, sorted per channel.
#pragma once

#include "modular/midi_event_list.h"

#include <cstdint>

namespace qel {

constexpr int kMidiChannelStates = 17; // 16 MIDI channels and the omni state
constexpr int kOmniChannel = 16;
constexpr int kMidiControllerSlots = 130; // 0..127, 128 channel pressure, 129 pitch-bend high byte
constexpr int kMaxNoteEvents = 1024;

struct MidiNoteEvent {
    uint32_t time;
    int32_t note;
    int32_t velocity; // 0 for a note-off
    int32_t channel;
};

struct MidiChannelState {
    int32_t channelIndex;
    int32_t hasEvents;
    int32_t noteCount;
    MidiNoteEvent noteEvents[kMaxNoteEvents];
    int32_t allSoundOff;
    int32_t allSoundOffTime;
    int32_t allNotesOff;
    int32_t allNotesOffTime;
    int32_t pitchBend;
    int32_t modulationWheel;
    int32_t channelPressure;
    int32_t breath;
    int32_t damper;
    int32_t controllerValues[kMidiControllerSlots];
    int32_t changedMarkers[kMidiControllerSlots];
    int32_t changedList[kMidiControllerSlots];
    int32_t changeCount;

    void feed(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2) noexcept;
    void resetBlock() noexcept;
};

MidiChannelState* createMidiChannelState(int channelIndex) noexcept;
void destroyMidiChannelState(MidiChannelState* state) noexcept;

struct MidiInputState {
    int32_t cursorChannel;
    int32_t cursorPosition;
    int32_t receiveChannelIndex;
    int32_t omni;
    MidiChannelState* channels[kMidiChannelStates];
    int32_t referenceCounts[kMidiChannelStates];
    MidiEventList events;

    // Null for an index outside 0..16 or when the state can't be allocated.
    MidiChannelState* acquireChannel(int index) noexcept;
    // Remaining references; -1 for an index outside 0..16 or a channel without references.
    int releaseChannel(int index) noexcept;
    void selectChannel(int index) noexcept;
    int receiveChannel() const noexcept { return receiveChannelIndex; }
    void setOmni(bool on) noexcept { omni = on ? 1 : 0; }
    bool isOmni() const noexcept { return omni != 0; }

    void reset() noexcept;
    void dispatchEvent(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2,
                       const MidiEvent* event = nullptr) noexcept;
    void addLocalEvent(const MidiEvent& event) noexcept;
    bool nextControllerChange(int* channel, int* controller, int* value) noexcept;
};

MidiInputState* createMidiInputState() noexcept;
void destroyMidiInputState(MidiInputState* state) noexcept;

} // namespace qel
