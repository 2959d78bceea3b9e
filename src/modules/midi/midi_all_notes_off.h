// All Notes Off ("midi_all_notes_off"): controller 123 answered with a note-off for every note still
// on in its channel; the base of All Sound Off, which answers controller 120 the same way.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/midi/midi_note_events.h"

#include <cstdint>

namespace qel {

class MidiAllNotesOff : public StandardModule {
public:
    static constexpr const char* kTypeName = "midi_all_notes_off";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    void setUp(std::istream& in) override;
    void process(int n) override;

protected:
    enum Mode : uint8_t { kNotesOff = 0, kSoundOff = 1 };
    uint8_t mode_ = kNotesOff;

private:
    ChannelNoteTable sounding_;
};

CModule* create_midi_all_notes_off(const char* line) noexcept;

} // namespace qel
