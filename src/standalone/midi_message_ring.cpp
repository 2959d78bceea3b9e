// The VST 2 events of the standalone program's MIDI.
#include "standalone/midi_message_ring.h"

namespace qel {

void fillVstMidiEvent(const MidiMessageRing::Entry& entry, vst::VstMidiEvent& event) noexcept
{
    // Zeroing the whole record first leaves every field not set below at zero, so a record reused
    // from an earlier block carries nothing over.
    event = vst::VstMidiEvent{};
    event.type = vst::kVstMidiType;
    event.byteSize = static_cast<int32_t>(sizeof(vst::VstMidiEvent));
    event.deltaFrames = 0;
    event.flags = vst::kVstMidiEventIsRealtime;
    event.midiData[0] = static_cast<char>(entry.status);
    // Bytes past the entry's length are stale in the ring and go out as 0: a one-byte entry gives
    // 0 in both data bytes, a two-byte entry gives 0 in the last.
    event.midiData[1] = static_cast<char>(entry.length >= 2 ? entry.data1 : 0);
    event.midiData[2] = static_cast<char>(entry.length == 3 ? entry.data2 : 0);
}

StandaloneVstEvents::StandaloneVstEvents()
    : block_(std::make_unique<vst::VstEventsBlock<kCapacity>>())
    , records_(std::make_unique<vst::VstMidiEvent[]>(kCapacity))
{
    // Each header slot is pointed at its own record once, here, so add only fills records and
    // never allocates or rewires pointers.
    block_->numEvents = 0;
    block_->reserved = 0;
    for (int i = 0; i < kCapacity; ++i)
        block_->events[i] = reinterpret_cast<vst::VstEvent*>(&records_[static_cast<std::size_t>(i)]);
}

bool StandaloneVstEvents::add(const MidiMessageRing::Entry& entry) noexcept
{
    // The ring holds at most kSize - 1 entries, so one drain into a freshly cleared block stays
    // under this limit.
    if (block_->numEvents >= kCapacity)
        return false;
    auto* event = reinterpret_cast<vst::VstMidiEvent*>(block_->events[block_->numEvents]);
    fillVstMidiEvent(entry, *event);
    ++block_->numEvents;
    return true;
}

} // namespace qel
