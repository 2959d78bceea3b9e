// MidiInModule: the base of object modules that read the synth's MIDI input chunk by chunk.
#pragma once

#include "modular/midi_event_list.h"
#include "modular/standard_module.h"

#include <cstdint>

namespace qel {

struct MidiInputState;

class MidiInModule : public StandardModule {
public:
    int acceptsService(int kind) override;
    // Kind 0: takes a copy of the whole block's events (times from the block start).
    bool attachService(int kind, ServiceArguments& arguments) override;

    // Called first thing in process, once per chunk of n samples: drops the previous chunk's
    // events and answers the list, whose events with times below n belong to this chunk.
    MidiEventList& advanceEvents(int n) noexcept;

    const MidiEventList& eventList() const noexcept { return events_; }
    int32_t previousChunkLength() const noexcept { return previousChunkLength_; }

protected:
    // The state handed over by the last attach (null when none was given).
    MidiInputState* attachedState() const noexcept { return attachedState_; }
    void clearEvents() noexcept
    {
        events_.clear();
        previousChunkLength_ = 0;
    }

private:
    MidiEventList events_{MidiEventList::kInlineCapacity};
    int32_t previousChunkLength_ = 0;
    MidiInputState* attachedState_ = nullptr;
};

} // namespace qel
