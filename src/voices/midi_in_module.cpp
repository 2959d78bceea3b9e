// MidiInModule: the block's events copied at each attach and handed out one chunk at a time.
#include "voices/midi_in_module.h"

#include "modular/midi_input_state.h"
#include "modular/parameter_message.h"

namespace qel {

int MidiInModule::acceptsService(int kind) { return kind == kServiceMidiInput ? 1 : 0; }

bool MidiInModule::attachService(int kind, ServiceArguments& arguments)
{
    if (kind != kServiceMidiInput)
        return false;
    MidiInputState* state = arguments.next<MidiInputState*>();
    attachedState_ = state;
    clearEvents();
    if (state)
        for (std::size_t k = 0; k < state->events.count; ++k)
            events_.addEvent(state->events.events[k]);
    return true;
}

MidiEventList& MidiInModule::advanceEvents(int n) noexcept
{
    if (previousChunkLength_ != 0)
        events_.advance(static_cast<uint32_t>(previousChunkLength_));
    previousChunkLength_ = n < 0 ? 0 : n;
    return events_;
}

} // namespace qel
