// The MIDI file player: loading under the module's lock, the pulse-driven song position and the display.
#include "modules/midi/midi_file_player_2.h"

#include "modular/adapters.h"
#include "modular/diagnostic.h"
#include "modular/midi_event_list.h"
#include "params/display_text.h"

#include <charconv>
#include <cstdio>
#include <new>
#include <vector>

namespace qel {

namespace {

// The display parameters range over nearly all of float.
constexpr float kDisplayLimit = 1.7e38f;

void initDisplay(DirectParameter& p, int index, const char* name, float value)
{
    p.index = index;
    p.name = name;
    p.min = -kDisplayLimit;
    p.max = kDisplayLimit;
    p.value = value;
}

// The decimal text of a count, into a parameter whose reserved room holds it without allocating.
void setCountText(StringParameter& p, uint64_t count)
{
    char digits[24];
    // 24 characters hold the 20 digits of the largest uint64_t.
    const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
    p.value.assign(digits, end);
}

} // namespace

// create_midi_file_player_2 rejects the module when no lock was made here.
MidiFilePlayer2Module::MidiFilePlayer2Module() { lock_ = createLock(); }

MidiFilePlayer2Module::~MidiFilePlayer2Module()
{
    // The playback is released before the lock it is used under is destroyed.
    releasePlayback();
    destroyLock(lock_);
}

void MidiFilePlayer2Module::releasePlayback() { playback_.reset(); }

void MidiFilePlayer2Module::setUp(std::istream&)
{
    clock_.sampleRate = static_cast<float>(sampleRate());
    // For example, at 48000 Hz this is 50 samples.
    clock_.halfPeriod = clock_.sampleRate / 960.0f;
    clock_.clockPhase = 0.0f;
    clock_.clockLevel = 1.0f;
    division_ = 96;
    ticksPerBeat_ = 96.0f;
    beatsPerBar_ = 4;

    // Parameter id 2 is the one parameterChanged acts on.
    play_.init(2, 0, "play", "Stop", "Play", nullptr);
    registerParameter(&play_, kEntryNeverLoaded | kEntryNeverSaved);
    clockSource_.init(3, 1, "clock_source", "Internal", "External", nullptr);
    registerParameter(&clockSource_, 0);
    constexpr uint32_t display = kEntryNeverLoaded | kEntryNeverSaved | kEntryIgnoresMessages;
    meterText_.init(10, 32, "120 BPM, 4/4", "");
    registerParameter(&meterText_, display);
    barText_.init(11, 16, "1", "");
    registerParameter(&barText_, display);
    beatText_.init(12, 16, "1", "");
    registerParameter(&beatText_, display);
    initDisplay(tempoDisplay_, 13, "tempo_bpm_display_float", 120.0f);
    registerParameter(&tempoDisplay_, display);
    initDisplay(numeratorDisplay_, 14, "tempo_numerator_display_float", 4.0f);
    registerParameter(&numeratorDisplay_, display);
    initDisplay(denominatorDisplay_, 15, "tempo_denominator_display_float", 4.0f);
    registerParameter(&denominatorDisplay_, display);
    initDisplay(barDisplay_, 16, "current_bar_float", 1.0f);
    registerParameter(&barDisplay_, display);
    initDisplay(beatDisplay_, 17, "current_beat_float", 1.0f);
    registerParameter(&beatDisplay_, display);
    setOutputCarriesEvents(1);
}

bool MidiFilePlayer2Module::attachService(int kind, ServiceArguments& arguments)
{
    if (kind != kServiceDataBlock)
        return false;
    // The scripts hand a Lua string's bytes as const char*.
    const auto* bytes = reinterpret_cast<const uint8_t*>(arguments.next<const char*>());
    const uint32_t count = arguments.next<uint32_t>();
    // A four-byte block is never read as a file. Only "play" acts, turning looping off and
    // starting play; any other four bytes return true and are ignored.
    if (count == 4 && bytes) {
        if (bytes[0] == 'p' && bytes[1] == 'l' && bytes[2] == 'a' && bytes[3] == 'y') {
            enterLock(lock_);
            LockGuard guard(lock_);
            loopEnabled_ = false;
            play_.setPosition(1);
        }
        return true;
    }
    return loadFile(bytes, count);
}

bool MidiFilePlayer2Module::loadFile(const uint8_t* bytes, std::size_t count)
{
    enterLock(lock_);
    LockGuard guard(lock_);
    // The reset messages go out at the start of the next block that gets the lock, ahead of the
    // new song's events: the output list belongs to the audio thread.
    if (!song_.eventLists.empty())
        resetDue_ = true;
    bool ok = false;
    try {
        // A null pointer gives an empty copy, which readMidiFile rejects and leaves as a reset
        // song. The copy and the playback below may throw bad_alloc.
        const std::vector<uint8_t> copy(bytes, bytes + (bytes ? count : 0));
        ok = readMidiFile(copy.data(), copy.size(), song_);
        songLength_ = song_.lengthTicks;
        division_ = song_.division;
        releasePlayback();
        // The playback holds its own copy of song_.
        playback_ = std::make_unique<MidiFilePlayback>(song_);
    } catch (const std::bad_alloc&) {
        // Out of memory: an empty song, which plays nothing.
        ok = false;
        releasePlayback();
        song_.reset();
        songLength_ = 0;
        // After reset the division is the reader's default, 384.
        division_ = song_.division;
    }
    position_ = 0;
    pulseAccumulator_ = 0;
    const TempoAndMeter meter = song_.initialTempoAndMeter();
    clock_.restartAt(meter.tempo);
    // For example, division 480 in 6/8 gives 480 * 4 / 8 = 240 ticks per beat.
    ticksPerBeat_ = static_cast<float>(division_ * 4.0 / static_cast<double>(meter.denominator));
    beatsPerBar_ = static_cast<uint32_t>(meter.numerator);
    allNotesOffDue_ = true;
    char text[32];
    std::snprintf(text, sizeof text, "%d/%lld, (%d BPM)", meter.numerator, static_cast<long long>(meter.denominator),
                  truncateToInt(meter.tempo));
    meterText_.value.assign(text);
    tempoDisplay_.setValue(meter.tempo);
    numeratorDisplay_.setValue(static_cast<float>(meter.numerator));
    denominatorDisplay_.setValue(static_cast<float>(meter.denominator));
    // The next block that gets the lock sends all five display values.
    displayDirty_ = true;
    return ok;
}

void MidiFilePlayer2Module::parameterChanged(int parameterId, int cause)
{
    if (parameterId != 2)
        return;
    // Never wait on the audio thread: while a load holds the lock, the next block applies it.
    if (!tryEnterLock(lock_)) {
        playChangePending_ = true;
        return;
    }
    applyPlayState();
    leaveLock(lock_);
}

void MidiFilePlayer2Module::applyPlayState()
{
    if (play_.data.value == 0)
        stop();
    else
        pulseAccumulator_ = kPulsesPerQuarter - division_;
}

void MidiFilePlayer2Module::stop()
{
    // Without a playback, stop does nothing, not even reset the display.
    if (!playback_)
        return;
    // stop runs from parameterChanged after tryEnterLock, from process and from songEnd, so the
    // lock is already held here.
    enterLockAgain(lock_);
    LockGuard guard(lock_);
    playback_->rewind();
    position_ = 0;
    pulseAccumulator_ = 0;
    lastBar_ = 0;
    lastBeat_ = 0;
    barText_.value.assign("1");
    beatText_.value.assign("1");
    barDisplay_.setValue(1.0f);
    beatDisplay_.setValue(1.0f);
    displayDirty_ = true;
    allNotesOffDue_ = true;
}

void MidiFilePlayer2Module::sendEventsUpTo(uint32_t tick, uint32_t time)
{
    if (playback_)
        sendMidiFileEvents(*playback_, tick, time, outputEvents(1));
}

void MidiFilePlayer2Module::updateDisplay()
{
    // The counts start at 0 and are shown from 1. Each one is sent to the host only when it
    // changes.
    const BarAndBeat now = countBarAndBeat(position_, songLength_, ticksPerBeat_, beatsPerBar_);
    if (now.beat != lastBeat_) {
        lastBeat_ = now.beat;
        setCountText(beatText_, uint64_t{now.beat} + 1);
        beatDisplay_.setValue(static_cast<float>(uint64_t{now.beat} + 1));
        sendParameterToHost(&beatDisplay_);
    }
    if (now.bar != lastBar_) {
        lastBar_ = now.bar;
        setCountText(barText_, uint64_t{now.bar} + 1);
        barDisplay_.setValue(static_cast<float>(uint64_t{now.bar} + 1));
        sendParameterToHost(&barDisplay_);
    }
}

void MidiFilePlayer2Module::songEnd(int sample)
{
    const auto time = static_cast<uint32_t>(sample);
    // The events left up to the song's end go out first, at this sample.
    sendEventsUpTo(songLength_, time);
    if (!loopEnabled_) {
        play_.setPosition(0);
        // The reset messages go one sample after those last events, and stop then rewinds and
        // clears the display.
        sendMidiResetMessages(outputEvents(1), time + 1, false);
        stop();
        return;
    }
    playback_->rewind();
    // For example, with songLength_ 3456 and position_ 3457 this gives 1. The events from the
    // start up to that tick follow the reset at the same sample.
    position_ %= songLength_;
    sendMidiResetMessages(outputEvents(1), time, false);
    sendEventsUpTo(position_, time);
    updateDisplay();
}

void MidiFilePlayer2Module::process(int n)
{
    MidiEventList* out = outputEvents(1);
    // The audio thread never waits for the lock.
    if (!tryEnterLock(lock_)) {
        // Skipped whole while a load runs; an all-notes-off that no reset must precede still goes.
        if (allNotesOffDue_ && !resetDue_) {
            sendAllNotesOff(out, 0);
            allNotesOffDue_ = false;
        }
        return;
    }
    LockGuard guard(lock_);
    if (displayDirty_) {
        for (DirectParameter* p : {&beatDisplay_, &barDisplay_, &tempoDisplay_, &numeratorDisplay_, &denominatorDisplay_})
            sendParameterToHost(p);
        displayDirty_ = false;
    }
    // Resets come first, then all notes off, then a pending play change, so these messages go
    // ahead of any new song events.
    if (resetDue_) {
        sendMidiResetMessages(out, 0, true);
        resetDue_ = false;
    }
    if (allNotesOffDue_) {
        sendAllNotesOff(out, 0);
        allNotesOffDue_ = false;
    }
    if (playChangePending_) {
        playChangePending_ = false;
        applyPlayState();
    }
    // With nothing to play, an active play switch is turned off and the host is told.
    if (!playback_ || songLength_ == 0) {
        if (play_.data.value != 0) {
            play_.setPosition(0);
            sendParameterToHost(&play_);
        }
        return;
    }
    const float* clockInput = inputBuffer(1);
    const float* gateInput = inputBuffer(2);
    const bool external = clockSource_.data.value == 1;
    for (int i = 0; i < n; ++i) {
        // A missing input reads as 0.
        const bool pulse = clock_.step(external, clockInput ? clockInput[i] : 0.0f);
        const bool gate = gateInput && gateInput[i] >= 0.5f;
        // A gate of at least 0.5 starts play on its rising edge, and its falling edge stops play.
        if (gate && !playGatePrevious_) {
            play_.setPosition(1);
            pulseAccumulator_ = kPulsesPerQuarter - division_;
        } else if (!gate && playGatePrevious_) {
            play_.setPosition(0);
            stop();
        }
        playGatePrevious_ = gate;
        if (!pulse || play_.data.value == 0 || !advanceByPulse(pulseAccumulator_, position_, division_))
            continue;
        // A position equal to the song length still plays normally; only going past it ends the
        // song.
        if (position_ > songLength_) {
            songEnd(i);
        } else {
            sendEventsUpTo(position_, static_cast<uint32_t>(i));
            updateDisplay();
        }
    }
}

CModule* create_midi_file_player_2(const char* line) noexcept
{
    CModule* record = createAdaptedModule<MidiFilePlayer2Module>("midi_file_player_2", line);
    // The player needs its lock from the first block on.
    if (record && !static_cast<MidiFilePlayer2Module*>(adaptedModule(record))->lock()) {
        // A module without its lock is freed and never handed out.
        freeModuleRecord(record);
        setEngineDiagnostic("can't create module midi_file_player_2: no lock\n");
        return nullptr;
    }
    return record;
}

} // namespace qel
