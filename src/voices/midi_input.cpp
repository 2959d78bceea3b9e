// The MIDI input: each chunk passes its own events once, channel messages of the chosen channel
// moved to channel 1 and every system message unchanged.
#include "voices/midi_input.h"

#include "modular/adapters.h"
#include "modular/midi_input_state.h"
#include "modular/parameter_message.h"

#include <istream>

namespace qel {

void MidiInputModule::setUp(std::istream& in)
{
    // Example mappings: 0 follows the synth on channel index 0. 1..15 give index k-1. 16 or more
    // give 15. A negative value or a failed read gives a fixed index 0. A negative value does not
    // follow the synth, but a failed read does, because k stays 0.
    int k = 0;
    in >> k;
    followSynthChannel_ = k == 0;
    channel_ = k <= 0 ? 0 : (k <= 15 ? k - 1 : 15);
    midiState_ = nullptr;
    setOutputCarriesEvents(1);
}

// Answers the index plus one, so a follower in omni mode answers 17.
int MidiInputModule::acceptsService(int kind) { return kind == kServiceMidiInput ? channel_ + 1 : 0; }

bool MidiInputModule::attachService(int kind, ServiceArguments& arguments)
{
    if (!MidiInModule::attachService(kind, arguments))
        return false;
    midiState_ = attachedState();
    if (followSynthChannel_ && midiState_) {
        const int receive = midiState_->receiveChannel();
        // In omni mode a follower takes every channel. A receive channel outside 0..15 falls back
        // to channel index 0.
        channel_ = midiState_->isOmni() ? kAllChannels : (receive >= 0 && receive < 16 ? receive : 0);
    }
    return true;
}

void MidiInputModule::process(int n)
{
    MidiEventList& list = advanceEvents(n);
    MidiEventList* out = outputEvents(1);
    if (!midiState_ || !out)
        return;
    for (std::size_t k = 0; k < list.count; ++k) {
        const MidiEvent& e = list.events[k];
        // The first event at or past n ends the chunk. It stays in the list for advanceEvents to
        // shift into the next chunk.
        if (e.time >= static_cast<uint32_t>(n))
            break;
        // System messages pass through unchanged. Channel messages keep only their high nibble,
        // which moves them to channel 1.
        if (classifyMidiEvent(e) != 0) {
            out->addEvent(e);
            continue;
        }
        if (channel_ == kAllChannels || midiEventChannel(e) == channel_)
            out->add(e.time, static_cast<uint8_t>(e.status & 0xF0), e.data1, e.data2);
    }
}

CModule* create_midi_input(const char* line) { return createAdaptedModule<MidiInputModule>(MidiInputModule::kTypeName, line); }

} // namespace qel
