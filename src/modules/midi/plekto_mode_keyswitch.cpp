// The playing-mode keyswitch: routing by mode, the loop keys, chords that start a loop, the pedal
// that keeps it playing, and the stop gate.
#include "modules/midi/plekto_mode_keyswitch.h"

#include "modular/adapters.h"
#include "modules/midi/guitar_midi.h"
#include "modules/midi/keyswitch_events.h"

namespace qel {

namespace {

using namespace guitar_midi;

// Chord notes are the keys 40 through 71, both ends included; heldChordNotes counts only these.
constexpr int kChordLow = 40;
constexpr int kChordHigh = 71;

// The loop number of a loop key, -1 for other keys.
int loopOfKey(int key) noexcept
{
    // A key's index in this table is its loop number, so key 76 selects loop 2.
    constexpr int kLoopKeys[] = {72, 74, 76, 77, 79, 81, 83};
    for (int k = 0; k < 7; ++k)
        if (kLoopKeys[k] == key)
            return k;
    return -1;
}

} // namespace

// The held keys, pedal and loop flags start cleared, and the starting mode is remembered so the
// first block does not count as a mode change.
void PlektoModeKeyswitchModule::setUp(std::istream&)
{
    playingMode.init(100, 0, "playing_mode", "Keyboard", "Guitarist", "Loops", nullptr);
    registerParameter(&playingMode);
    lastPlayingMode_ = playingMode.getPosition();
    heldNotes_.fill(0);
    pedalDown_ = keepPlaying_ = loopPlaying_ = gateHigh_ = false;
    setAllPortsCarryEvents();
}

void PlektoModeKeyswitchModule::process(int n)
{
    // loops_ points at output 3 only during process and is cleared at the end, so start and stop
    // write events only while a block runs.
    loops_ = outputEvents(3);
    mode_ = playingMode.getPosition();
    // On a mode change the pedal latch and held keys are dropped, and a stop is written at time 0
    // whether or not a loop was playing.
    if (mode_ != lastPlayingMode_) {
        keepPlaying_ = false;
        stop(0);
        lastPlayingMode_ = mode_;
        heldNotes_.fill(0);
    }
    // On each rising edge of the gate above 0.5, a playing loop is stopped and a sustain-pedal
    // release (CC 64, value 0) goes to output 1 at that sample.
    if (const float* gate = inputBuffer(2)) {
        MidiEventList* main = outputEvents(1);
        for (int i = 0; i < n; ++i) {
            const bool high = gate[i] > 0.5f;
            if (high && !gateHigh_) {
                if (loopPlaying_)
                    stop(static_cast<uint32_t>(i));
                if (main)
                    main->add(static_cast<uint32_t>(i), 0xB0, 64, 0);
            }
            gateHigh_ = high;
        }
    }
    // Events at time n or later are left for a later block.
    if (const MidiEventList* in = inputEvents(1))
        for (std::size_t i = 0; i < in->count && in->events[i].time < static_cast<uint32_t>(n); ++i) {
            const MidiEvent& e = in->events[i];
            if (keyswitch::isPlayerChannel(e) && keyswitch::isNoteEvent(e) && hasTableNote(e))
                handleNote(e);
            else
                handleOther(e);
        }
    loops_ = nullptr;
}

void PlektoModeKeyswitchModule::route(const MidiEvent& e) noexcept
{
    // Keyboard mode sends to output 2; Guitarist and Loops send to output 1.
    if (MidiEventList* out = outputEvents(mode_ == kKeyboard ? 2 : 1))
        out->addEvent(e);
}

int PlektoModeKeyswitchModule::heldChordNotes() const noexcept
{
    int count = 0;
    for (int note = kChordLow; note <= kChordHigh; ++note)
        count += heldNotes_[static_cast<std::size_t>(note)] != 0;
    return count;
}

void PlektoModeKeyswitchModule::stop(uint32_t t) noexcept
{
    if (loops_)
        loops_->add(t, kLoopStopStatus, 0, 0);
    loopPlaying_ = false;
}

// A stop written earlier for the same time is taken back instead: the loop plays on.
void PlektoModeKeyswitchModule::start(uint32_t t) noexcept
{
    loopPlaying_ = true;
    if (!loops_)
        return;
    // The scan ends at the first event after t. If a stop already sits at t, removing it means a
    // note-off and a new chord note at the same time leave the loop playing rather than writing a
    // stop and a start.
    for (std::size_t i = 0; i < loops_->count && loops_->events[i].time <= t; ++i)
        if (loops_->events[i].time == t && loops_->events[i].status == kLoopStopStatus) {
            loops_->removeAt(i);
            return;
        }
    loops_->add(t, kLoopStartStatus, 0, 0);
}

void PlektoModeKeyswitchModule::handleNote(MidiEvent e) noexcept
{
    // Outside Keyboard mode, keys 24..36 move up four octaves: 24 becomes 72, the first loop key,
    // and 36 becomes 84, a stop key.
    if (mode_ != kKeyboard && e.data1 >= 24 && e.data1 <= 36)
        e.data1 = static_cast<uint8_t>(e.data1 + 48);
    if (mode_ != kLoops) {
        route(e);
        return;
    }
    const bool on = isNoteOnEvent(e);
    const int key = e.data1;
    // Loop-key events, note-offs included, are never routed.
    if (const int loop = loopOfKey(key); loop >= 0) {
        if (on) {
            if (loops_)
                loops_->add(e.time, kLoopSelectStatus, static_cast<uint8_t>(loop), 0);
            if (keepPlaying_ || heldChordNotes() > 0)
                start(e.time);
        }
        return;
    }
    // These keys are dropped entirely.
    if (key == 73 || key == 75 || key == 78 || key == 80)
        return;
    // Both keys stop on note-on, but only 82 is passed on.
    if (key == 82 || key == 84) {
        if (on)
            stop(e.time);
        if (key == 82)
            route(e);
        return;
    }
    const bool wasHeld = heldNotes_[static_cast<std::size_t>(key)] != 0;
    heldNotes_[static_cast<std::size_t>(key)] = on ? 1 : 0;
    const int count = heldChordNotes();
    if (on) {
        // Pressing a chord note while the pedal is down latches keepPlaying_.
        if (count != 0 && pedalDown_)
            keepPlaying_ = true;
        // wasHeld keeps a repeated note-on from restarting; count 1 means this note began the
        // chord.
        if (!wasHeld && key >= kChordLow && key <= kChordHigh && count == 1)
            start(e.time);
    } else {
        // Releasing the last chord note without the pedal ends the latch and stops the loop.
        if (count == 0 && !pedalDown_)
            keepPlaying_ = false;
        if (count == 0 && loopPlaying_ && !pedalDown_)
            stop(e.time);
    }
    route(e);
}

void PlektoModeKeyswitchModule::handleOther(const MidiEvent& e) noexcept
{
    if (keyswitch::isAllNotesOrSoundOff(e)) {
        heldNotes_.fill(0);
        // Only CC 120 also clears the pedal and the latch.
        if (isControlChange(e, 120))
            pedalDown_ = keepPlaying_ = false;
        if (mode_ == kLoops && !pedalDown_)
            stop(e.time);
    } else if (isControlChange(e, 64)) {
        // A pedal release while a loop plays stops it only if no chord note is still held.
        if (mode_ == kLoops && pedalDown_ && e.data2 == 0 && loopPlaying_) {
            if (heldChordNotes() == 0)
                stop(e.time);
            pedalDown_ = keepPlaying_ = false;
        } else {
            pedalDown_ = e.data2 != 0;
            if (e.data2 == 0)
                keepPlaying_ = false;
        }
    }
    // Every event reaching this method is routed, whatever it changed.
    route(e);
}

CModule* create_plekto_mode_keyswitch(const char* line) noexcept
{
    return createAdaptedModule<PlektoModeKeyswitchModule>(PlektoModeKeyswitchModule::kTypeName, line);
}

} // namespace qel
