// All Sound Off ("midi_all_sound_off"): the All Notes Off module answering controller 120 instead.
#pragma once

#include "modules/midi/midi_all_notes_off.h"

namespace qel {

class MidiAllSoundOff : public MidiAllNotesOff {
public:
    static constexpr const char* kTypeName = "midi_all_sound_off";

    void setUp(std::istream& in) override;
};

CModule* create_midi_all_sound_off(const char* line) noexcept;

} // namespace qel
