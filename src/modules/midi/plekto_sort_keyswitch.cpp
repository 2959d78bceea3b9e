// The sort keyswitch: two private lists, the late one added after the early one.
#include "modules/midi/plekto_sort_keyswitch.h"

#include "modular/adapters.h"
#include "modules/midi/keyswitch_events.h"

namespace qel {

void PlektoSortKeyswitchModule::setUp(std::istream&) { setAllPortsCarryEvents(); }

void PlektoSortKeyswitchModule::process(int n)
{
    early_.clear();
    late_.clear();
    // Later events stay on the wire for the chunk they belong to; taking them now would pass
    // them on twice.
    if (const MidiEventList* in = inputEvents(1))
        for (std::size_t i = 0; i < in->count && in->events[i].time < static_cast<uint32_t>(n); ++i) {
            const MidiEvent& e = in->events[i];
            const bool outside = keyswitch::isNoteEvent(e) && (e.data1 < 40 || e.data1 > 71);
            (outside ? late_ : early_).addEvent(e);
        }
    if (MidiEventList* out = outputEvents(1)) {
        for (std::size_t i = 0; i < early_.count; ++i)
            out->addEvent(early_.events[i]);
        for (std::size_t i = 0; i < late_.count; ++i)
            out->addEvent(late_.events[i]);
    }
}

CModule* create_plekto_sort_keyswitch(const char* line) noexcept
{
    return createAdaptedModule<PlektoSortKeyswitchModule>(PlektoSortKeyswitchModule::kTypeName, line);
}

} // namespace qel
