// Per-block MIDI input of a synth and its per-channel states.
#include "modular/midi_input_state.h"

#include <cstring>
#include <new>

namespace qel {

MidiChannelState* createMidiChannelState(int channelIndex) noexcept
{
    // With nothrow new a failed allocation yields null instead of throwing.
    auto* state = new (std::nothrow) MidiChannelState;
    if (!state)
        return nullptr;
    // Zeroes every count, flag, controller table and note slot.
    std::memset(state, 0, sizeof *state);
    state->channelIndex = channelIndex;
    // 8192 is the centre of the 14-bit bend range, the value feed computes for data1 0 and data2
    // 64.
    state->pitchBend = 8192;
    return state;
}

void destroyMidiChannelState(MidiChannelState* state) noexcept { delete state; }

namespace {

void markChanged(MidiChannelState& s, int number) noexcept
{
    // changedMarkers keeps each number in changedList at most once per block, which also bounds
    // changeCount by the 130 slots.
    if (!s.changedMarkers[number]) {
        s.changedMarkers[number] = 1;
        s.changedList[s.changeCount++] = number;
    }
}

void insertNote(MidiChannelState& s, uint32_t time, int note, int velocity, int channel) noexcept
{
    // Notes past 1024 in one block are dropped.
    if (s.noteCount >= kMaxNoteEvents)
        return;
    int position = s.noteCount;
    // Inserts after the last note whose time is not greater, so equal times keep their arrival
    // order.
    while (position > 0 && s.noteEvents[position - 1].time > time)
        --position;
    std::memmove(&s.noteEvents[position + 1], &s.noteEvents[position],
                 static_cast<std::size_t>(s.noteCount - position) * sizeof(MidiNoteEvent));
    s.noteEvents[position] = MidiNoteEvent{time, note, velocity, channel};
    ++s.noteCount;
}

} // namespace

void MidiChannelState::feed(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2) noexcept
{
    // Set for any event, including system messages that change nothing else.
    hasEvents = 1;
    if (status < 0x80 || status > 0xEF)
        return;
    // Host bytes of 0x80 or more never index the tables.
    const int n = data1 & 0x7F;
    const int v = data2 & 0x7F;
    const int channel = status & 0x0F;
    switch (status & 0xF0) {
    // A note-off is stored with velocity 0, as MidiNoteEvent expects, and its release velocity is
    // discarded.
    case 0x80:
        insertNote(*this, time, n, 0, channel);
        break;
    case 0x90:
        // A note-on with velocity 0 is kept as given, which still reads as a note-off.
        insertNote(*this, time, n, v, channel);
        break;
    // The last value of a controller in the block wins; every controller is marked changed, 64,
    // 120 and 123 included.
    case 0xB0:
        controllerValues[n] = v;
        markChanged(*this, n);
        if (n >= 64) {
            // The damper is on for values 64 to 127, the state of bit 6.
            if (n == 64)
                damper = (v >> 6) & 1;
            else if (n == 120) {
                // Controllers 120 and 123 also keep the time of their last occurrence in the
                // block.
                allSoundOff = 1;
                allSoundOffTime = static_cast<int32_t>(time);
            } else if (n == 123) {
                allNotesOff = 1;
                allNotesOffTime = static_cast<int32_t>(time);
            }
        } else if (n == 1) {
            modulationWheel = v;
        } else if (n == 2) {
            breath = v;
        }
        break;
    // Channel pressure has one data byte, so data1 is the value; it is reported as controller 128.
    case 0xD0:
        channelPressure = n;
        controllerValues[128] = n;
        markChanged(*this, 128);
        break;
    case 0xE0:
        // data1 holds the low 7 bits and data2 the high 7: data1 0x10 with data2 0x40 gives 64 *
        // 128 + 16 = 8208. Only the high byte is kept as controller 129.
        pitchBend = v * 128 + n;
        controllerValues[129] = v;
        markChanged(*this, 129);
        break;
    // Poly pressure and program change update nothing.
    default:
        break;
    }
}

void MidiChannelState::resetBlock() noexcept
{
    noteCount = 0;
    hasEvents = 0;
    allSoundOff = 0;
    allSoundOffTime = 0;
    allNotesOff = 0;
    allNotesOffTime = 0;
    // Only the markers that were set are cleared, not all 130; controller values, bend, damper and
    // the other levels carry over to the next block.
    for (int i = 0; i < changeCount; ++i)
        changedMarkers[changedList[i]] = 0;
    changeCount = 0;
}

MidiInputState* createMidiInputState() noexcept
{
    auto* state = new (std::nothrow) MidiInputState;
    if (!state)
        return nullptr;
    state->cursorChannel = 0;
    state->cursorPosition = 0;
    state->receiveChannelIndex = 0;
    state->omni = 0;
    for (int i = 0; i < kMidiChannelStates; ++i) {
        state->channels[i] = nullptr;
        state->referenceCounts[i] = 0;
    }
    // The state starts with channel 0 as its receive channel plus the omni state, each with one
    // reference.
    state->acquireChannel(0);
    state->acquireChannel(kOmniChannel);
    return state;
}

void destroyMidiInputState(MidiInputState* state) noexcept
{
    if (!state)
        return;
    // Every channel state is destroyed whatever its reference count.
    for (auto*& channel : state->channels) {
        destroyMidiChannelState(channel);
        channel = nullptr;
    }
    delete state;
}

MidiChannelState* MidiInputState::acquireChannel(int index) noexcept
{
    if (index < 0 || index >= kMidiChannelStates)
        return nullptr;
    // The first acquire creates the state; later ones only add a reference.
    if (!channels[index]) {
        channels[index] = createMidiChannelState(index);
        if (!channels[index])
            return nullptr;
        referenceCounts[index] = 0;
    }
    ++referenceCounts[index];
    return channels[index];
}

int MidiInputState::releaseChannel(int index) noexcept
{
    if (index < 0 || index >= kMidiChannelStates || !channels[index] || referenceCounts[index] <= 0)
        return -1;
    // At zero the state is destroyed and 0 returned, so pointers that acquireChannel handed out no
    // longer point to a live state.
    if (--referenceCounts[index] == 0) {
        destroyMidiChannelState(channels[index]);
        channels[index] = nullptr;
    }
    return referenceCounts[index];
}

void MidiInputState::selectChannel(int index) noexcept
{
    if (index < 0 || index >= kMidiChannelStates)
        return;
    // Release comes before acquire, so selecting the current receive channel while it holds one
    // reference destroys it and creates a zeroed one.
    releaseChannel(receiveChannelIndex);
    receiveChannelIndex = index;
    acquireChannel(index);
}

void MidiInputState::reset() noexcept
{
    // Clears the events and each channel's per-block data and rewinds the controller-change
    // cursor.
    events.clear();
    for (auto* channel : channels)
        if (channel)
            channel->resetBlock();
    cursorChannel = 0;
    cursorPosition = 0;
}

void MidiInputState::dispatchEvent(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2,
                                   const MidiEvent* event) noexcept
{
    // A given event is copied whole with its extra fields; otherwise they are zero. Both paths go
    // through add, so the list may hold a note-off where feed sees the raw note-on bytes.
    if (event)
        events.addEvent(*event);
    else
        events.add(time, status, data1, data2);
    // The low nibble picks the state even for a system status, which feed only marks as having
    // events; channels without a state are skipped.
    if (MidiChannelState* channel = channels[status & 0x0F])
        channel->feed(time, status, data1, data2);
    if (omni && channels[kOmniChannel])
        channels[kOmniChannel]->feed(time, status, data1, data2);
}

void MidiInputState::addLocalEvent(const MidiEvent& event) noexcept
{
    events.addEvent(event);
    // A local event goes to channel 0's state whatever channel its status names.
    if (channels[0])
        channels[0]->feed(event.time, event.status, event.data1, event.data2);
    if (omni && channels[kOmniChannel])
        channels[kOmniChannel]->feed(event.time, event.status, event.data1, event.data2);
}

bool MidiInputState::nextControllerChange(int* channel, int* controller, int* value) noexcept
{
    // Walks channel by channel, each channel's changes in first-change order; the cursor persists
    // between calls.
    while (cursorChannel < kMidiChannelStates) {
        MidiChannelState* state = channels[cursorChannel];
        if (state && cursorPosition < state->changeCount) {
            const int number = state->changedList[cursorPosition++];
            if (channel)
                *channel = cursorChannel;
            if (controller)
                *controller = number;
            // The value is the controller's latest value in the block, not the one at that change.
            if (value)
                *value = state->controllerValues[number];
            return true;
        }
        ++cursorChannel;
        cursorPosition = 0;
    }
    // After the last change the cursor rewinds, so the next call starts a fresh pass.
    cursorChannel = 0;
    cursorPosition = 0;
    return false;
}

} // namespace qel
