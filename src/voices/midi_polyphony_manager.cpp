// The MIDI polyphony manager: voice choice by round robin, smart reuse or glitch avoidance, and
// the monophonic router with last-note priority.
#include "voices/midi_polyphony_manager.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"
#include "modular/parameter_message.h"
#include "modular/time_saver_state.h"

namespace qel {

void MidiPolyphonyManagerModule::setUp(std::istream&)
{
    // Every voice and mono field starts from scratch. lastNoteOffTime_ is not reset here because
    // process clears it at the start of each chunk.
    activeCount_ = 0;
    roundRobinNext_ = 0;
    ageCounter_ = 1;
    for (PolyManagerVoice& v : voices_)
        v = PolyManagerVoice{};
    releaseAllRequested_ = false;
    monoNote_ = -1;
    monoCounter_ = 1;
    monoVelocity_ = 0;
    for (int k = 0; k < 128; ++k) {
        monoHeld_[k] = 0;
        monoOrder_[k] = 0;
    }
    allocationType.init(2, 1, "voice_allocation_type", "Round Robin", "Smart", "Glitch Avoider", nullptr);
    polyphony.init(1, 1.0f, 128.0f, 8.0f, "polyphony", 22);
    registerParameter(&allocationType);
    registerParameter(&polyphony);
    setAllPortsCarryEvents();
}

int MidiPolyphonyManagerModule::voiceCount() const noexcept
{
    // NaN or values below 1 give 1, values of 128 or more give 128, and anything else is
    // truncated: 8.7 gives 8.
    const float p = polyphony.getValue();
    if (!(p >= 1.0f))
        return 1;
    return p >= 128.0f ? 128 : static_cast<int>(p);
}

void MidiPolyphonyManagerModule::parameterChanged(int id, int)
{
    // The request is only recorded here. The release itself happens at sample 0 of the next
    // process call.
    if (id == 1)
        releaseAllRequested_ = true;
}

int MidiPolyphonyManagerModule::acceptsService(int kind) { return kind == kServicePolyTimeSaver ? 1 : 0; }

bool MidiPolyphonyManagerModule::attachService(int kind, ServiceArguments& arguments)
{
    if (kind != kServicePolyTimeSaver)
        return false;
    voiceTimeSavers_ = arguments.next<TimeSaverSection*>();
    return true;
}

void MidiPolyphonyManagerModule::send(int v, uint32_t time, uint8_t status, int note, uint8_t value) noexcept
{
    // Voice v goes to output v + 1. If there is no event list for that output, the event is
    // dropped.
    if (MidiEventList* out = outputEvents(v + 1))
        out->add(time, status, static_cast<uint8_t>(note), value);
}

void MidiPolyphonyManagerModule::forward(int v, const MidiEvent& e) noexcept
{
    if (MidiEventList* out = outputEvents(v + 1))
        out->addEvent(e);
}

void MidiPolyphonyManagerModule::wake(int v) noexcept
{
    // Waking happens only for voices the attached section has members for. Before any attach it is
    // a no-op.
    if (voiceTimeSavers_ && v < voiceTimeSavers_->memberCount)
        wakeSectionMember(voiceTimeSavers_, v);
}

// A zero note-on is stored by the list as a note-off with velocity 64.
void MidiPolyphonyManagerModule::release(int v, uint32_t time, uint8_t velocity, bool zeroNoteOn) noexcept
{
    PolyManagerVoice& voice = voices_[v];
    // Recording the time lets startNote move a note-on at the same sample one sample later on this
    // voice. The age is refreshed at release, so stealing prefers the voice that has been free or
    // playing the longest.
    lastNoteOffTime_[v] = static_cast<int32_t>(time);
    if (zeroNoteOn)
        send(v, time, 0x90, voice.note, 0);
    else
        send(v, time, 0x80, voice.note, velocity);
    voice.active = 0;
    voice.age = ageCounter_++;
    --activeCount_;
}

int MidiPolyphonyManagerModule::smartFreeOrSteal(int n) const noexcept
{
    // When any voice is free, the free voice with the lowest age is chosen. Otherwise the lowest
    // age among all voices is chosen. Example: free voices 0 and 1 with ages 7 and 3 give voice 1.
    int best = -1;
    if (activeCount_ < n)
        for (int v = 0; v < n; ++v)
            if (!voices_[v].active && (best < 0 || voices_[v].age < voices_[best].age))
                best = v;
    if (best >= 0)
        return best;
    for (int v = 0; v < n; ++v)
        if (best < 0 || voices_[v].age < voices_[best].age)
            best = v;
    return best;
}

int MidiPolyphonyManagerModule::chooseVoice(uint32_t time, int note) noexcept
{
    const int n = voiceCount();
    int chosen = -1;
    // An allocation value outside the three known types returns -1, and the note is ignored.
    switch (static_cast<int>(allocationType.getValue())) {
    case kRoundRobin: {
        // Example: n = 4 and roundRobinNext_ = 3, with voices 3 and 0 busy and voice 1 free. The
        // scan picks voice 1, and next becomes 2. If every voice is busy, voice 3 is stolen.
        const int start = roundRobinNext_ % n;
        for (int k = 0; k < n && chosen < 0; ++k) {
            const int i = (start + k) % n;
            if (!voices_[i].active)
                chosen = i;
        }
        if (chosen < 0)
            chosen = start;
        roundRobinNext_ = (chosen + 1) % n;
        break;
    }
    case kSmart:
        // Notes stay stored after release, so a voice that last played this pitch is reused
        // whether or not it is still sounding.
        for (int v = 0; v < n && chosen < 0; ++v)
            if (voices_[v].note == note)
                chosen = v;
        if (chosen < 0)
            chosen = smartFreeOrSteal(n);
        break;
    case kGlitchAvoider: {
        int first = -1, last = -1, matches = 0;
        // Only the first and last voices holding the note are compared. When every voice is busy,
        // the first one wins. When both are in the same state, the older one wins. Otherwise the
        // free one wins. With fewer than two matches the note match is ignored.
        for (int v = 0; v < n; ++v)
            if (voices_[v].note == note) {
                if (first < 0)
                    first = v;
                last = v;
                ++matches;
            }
        if (matches >= 2) {
            const PolyManagerVoice& m = voices_[first];
            const PolyManagerVoice& l = voices_[last];
            if (activeCount_ >= n)
                chosen = first;
            else if (m.active == l.active)
                chosen = m.age < l.age ? first : last;
            else
                chosen = m.active ? last : first;
        } else {
            chosen = smartFreeOrSteal(n);
        }
        break;
    }
    default:
        return -1;
    }
    // The steal's note-off is sent at the note-on's time. startNote then shifts the new note-on
    // one sample later.
    if (chosen >= 0 && voices_[chosen].active)
        release(chosen, time, 0, false);
    return chosen;
}

void MidiPolyphonyManagerModule::startNote(int v, int note, uint8_t velocity, uint32_t time) noexcept
{
    if (v < 0 || v >= kVoices)
        return;
    PolyManagerVoice& voice = voices_[v];
    if (voice.active)
        release(v, time, 0, false);
    // Example: a steal at sample 10 sends the note-off at 10 and the note-on at 11. The note-off
    // from the steal was recorded by release.
    const uint32_t at = lastNoteOffTime_[v] == static_cast<int32_t>(time) ? time + 1 : time;
    send(v, at, 0x90, note, velocity);
    voice.active = 1;
    voice.age = ageCounter_++;
    voice.note = note;
    ++activeCount_;
    wake(v);
}

void MidiPolyphonyManagerModule::monoNoteOn(int note, uint8_t velocity, uint32_t time) noexcept
{
    uint32_t at = time;
    if (monoNote_ >= 0) {
        // The old note ends with a zero-velocity note-on, and the new one starts one sample later.
        send(0, time, 0x90, monoNote_, 0);
        at = time + 1;
    }
    monoNote_ = note;
    monoVelocity_ = velocity;
    send(0, at, 0x90, note, velocity);
    // monoOrder_ records how recently each key was pressed. The key with the highest value is the
    // latest.
    monoOrder_[note] = monoCounter_++;
    monoHeld_[note] = 1;
    wake(0);
}

void MidiPolyphonyManagerModule::monoNoteOff(int note, uint32_t time) noexcept
{
    monoHeld_[note] = 0;
    // Releasing a held key that is not sounding only clears it.
    if (note != monoNote_)
        return;
    send(0, time, 0x90, note, 0);
    int next = -1;
    // The most recently pressed key still held takes over, retriggered with the latest note-on
    // velocity. Example: press 60, then 64, then release 64: 60 sounds again at the same sample.
    for (int k = 0; k < 128; ++k)
        if (monoHeld_[k] && (next < 0 || monoOrder_[k] > monoOrder_[next]))
            next = k;
    monoNote_ = next;
    if (next >= 0) {
        send(0, time, 0x90, next, monoVelocity_);
        wake(0);
    }
}

void MidiPolyphonyManagerModule::process(int n)
{
    // Resetting to -1 limits the one-sample shift in startNote to note-offs from this chunk.
    for (int32_t& t : lastNoteOffTime_)
        t = -1;
    if (releaseAllRequested_) {
        releaseAllRequested_ = false;
        for (int v = 0; v < kVoices; ++v)
            if (voices_[v].active)
                release(v, 0, 0, true);
        if (monoNote_ >= 0)
            send(0, 0, 0x90, monoNote_, 0);
        monoNote_ = -1;
        for (uint8_t& h : monoHeld_)
            h = 0;
    }
    const MidiEventList* in = inputEvents(1);
    if (!in)
        return;
    const int voices = voiceCount();
    for (std::size_t k = 0; k < in->count; ++k) {
        const MidiEvent& e = in->events[k];
        if (e.time >= static_cast<uint32_t>(n))
            break;
        // Only channel messages on channel 1 are handled. Other channels and all system messages
        // are dropped.
        if (midiEventChannel(e) != 0 || classifyMidiEvent(e) != 0)
            continue;
        const uint8_t kind = e.status & 0xF0;
        const int note = e.data1 & 0x7F;
        if (kind == 0x90 && e.data2 > 0) {
            if (voices == 1) {
                monoNoteOn(note, e.data2, e.time);
            } else {
                const int v = chooseVoice(e.time, note);
                if (v >= 0)
                    startNote(v, note, e.data2, e.time);
            }
        } else if (kind == 0x80 || kind == 0x90) {
            if (voices == 1) {
                monoNoteOff(note, e.time);
                continue;
            }
            // A note-on of velocity 0, or a note-off with velocity 0 or 64, goes out as a zero
            // note-on. Every voice holding the note is released.
            const bool zero = kind == 0x90 || e.data2 == 0 || e.data2 == 64;
            for (int v = 0; v < voices; ++v)
                if (voices_[v].active && voices_[v].note == note)
                    release(v, e.time, e.data2, zero);
        } else if (kind == 0xA0) {
            // In mono mode, poly pressure is forwarded to output 1 whenever a note sounds, without
            // checking its pitch. In poly mode it goes only to voices holding that pitch.
            if (voices == 1) {
                if (monoNote_ >= 0)
                    forward(0, e);
            } else {
                for (int v = 0; v < voices; ++v)
                    if (voices_[v].active && voices_[v].note == note)
                        forward(v, e);
            }
        } else {
            // The remaining channel messages reach every voice up to the current count.
            for (int v = 0; v < voices; ++v)
                forward(v, e);
        }
    }
}

CModule* create_midi_polyphony_manager(const char* line) noexcept
{
    return createAdaptedModule<MidiPolyphonyManagerModule>(MidiPolyphonyManagerModule::kTypeName, line);
}

} // namespace qel
