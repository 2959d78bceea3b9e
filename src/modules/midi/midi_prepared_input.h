// The prepared MIDI input ("midi_prepared_input"): the synth's MIDI input with its notes paired: a
// note struck again is first released, a note-off without its note-on is dropped.
#pragma once

#include "modular/module.h"
#include "modules/midi/midi_note_events.h"
#include "voices/midi_in_module.h"

namespace qel {

class MidiPreparedInput : public MidiInModule {
public:
    static constexpr const char* kTypeName = "midi_prepared_input";
    static constexpr int kInputs = 0;
    static constexpr int kOutputs = 1;

    void setUp(std::istream& in) override;
    void process(int n) override;

private:
    ChannelNoteTable sounding_{};
};

CModule* create_midi_prepared_input(const char* line) noexcept;

} // namespace qel
