// All Sound Off: the All Notes Off set-up switched to controller 120.
#include "modules/midi/midi_all_sound_off.h"

#include "modular/adapters.h"

namespace qel {

void MidiAllSoundOff::setUp(std::istream& in)
{
    MidiAllNotesOff::setUp(in);
    mode_ = kSoundOff;
}

CModule* create_midi_all_sound_off(const char* line) noexcept
{
    return createAdaptedModule<MidiAllSoundOff>(MidiAllSoundOff::kTypeName, line);
}

} // namespace qel
