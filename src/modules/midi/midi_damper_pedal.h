// The damper pedal ("midi_damper_pedal"): controller 64 applied to the note stream, per channel;
// notes released under the pedal end when it comes up.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/midi/midi_note_events.h"

namespace qel {

class MidiDamperPedal : public StandardModule {
public:
    static constexpr const char* kTypeName = "midi_damper_pedal";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    void setUp(std::istream& in) override;
    void process(int n) override;

private:
    ChannelNoteTable keyDown_;  // a note-on came in and no note-off yet
    ChannelNoteTable sounding_; // a note-on went out and no note-off yet
    bool pedalDown_[kMidiChannelCount];
};

CModule* create_midi_damper_pedal(const char* line) noexcept;

} // namespace qel
