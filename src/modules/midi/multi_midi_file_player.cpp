// The multi-sequence MIDI file player: slots, song-select switching on beats, transport clocking.
#include "modules/midi/multi_midi_file_player.h"

#include "modular/adapters.h"
#include "modular/diagnostic.h"
#include "modular/midi_event_list.h"
#include "modules/io/transport.h"
#include "params/display_text.h"

#include <cmath>
#include <new>
#include <string>

namespace qel {

namespace {

// The bound of the display parameters and of the open speed and intensity ranges.
constexpr float kDisplayLimit = 1.7e38f;

void initDirect(DirectParameter& p, int index, const char* name, float min, float max, float value)
{
    p.index = index;
    p.name = name;
    p.min = min;
    p.max = max;
    p.value = value;
}

constexpr uint8_t kSongSelect = 0xF3;
constexpr uint8_t kStart = 0xFA;
constexpr uint8_t kStop = 0xFC;

} // namespace

// A failed lock leaves lock_ null, which create_multi_midi_file_player rejects.
MultiMidiFilePlayerModule::MultiMidiFilePlayerModule() { lock_ = createLock(); }

MultiMidiFilePlayerModule::~MultiMidiFilePlayerModule()
{
    // The playbacks are released while the lock still exists.
    releasePlaybacks();
    destroyLock(lock_);
}

void MultiMidiFilePlayerModule::releasePlaybacks()
{
    // The current pointer is cleared first, so it never names a freed playback.
    currentPlayback_ = nullptr;
    for (Slot& s : slots_)
        s.playback.reset();
}

void MultiMidiFilePlayerModule::setUp(std::istream&)
{
    clock_.sampleRate = static_cast<float>(sampleRate());
    // 960 half periods a second are 480 pulses, two quarter notes at 240 pulses each: 120 BPM
    // until a sequence sets its own tempo.
    clock_.halfPeriod = clock_.sampleRate / 960.0f;
    clock_.clockPhase = 0.0f;
    clock_.clockLevel = 1.0f;
    division_ = 96;
    tickIncrement_ = 96;
    ticksPerBeat_ = 96.0f;
    beatsPerBar_ = 4;
    // One millisecond, truncated: 44 samples at 44100 Hz; every event this module sends is delayed
    // by it.
    outputDelay_ = static_cast<uint32_t>(truncateToInt(0.001f * clock_.sampleRate));

    initDirect(speed_, 18, "speed_multiplier", 0.0f, kDisplayLimit, 1.0f);
    registerParameter(&speed_, 0);
    initDirect(intensity_, 19, "intensity", 5.9604645e-8f, kDisplayLimit, 1.0f);
    registerParameter(&intensity_, 0);
    clockSource_.init(3, 1, "clock_source", "Internal", "External", nullptr);
    registerParameter(&clockSource_, 0);
    constexpr uint32_t display = kEntryNeverLoaded | kEntryNeverSaved | kEntryIgnoresMessages;
    initDirect(tempoDisplay_, 13, "tempo_bpm_display_float", -kDisplayLimit, kDisplayLimit, 120.0f);
    registerParameter(&tempoDisplay_, display);
    initDirect(numeratorDisplay_, 14, "tempo_numerator_display_float", -kDisplayLimit, kDisplayLimit, 4.0f);
    registerParameter(&numeratorDisplay_, display);
    initDirect(denominatorDisplay_, 15, "tempo_denominator_display_float", -kDisplayLimit, kDisplayLimit, 4.0f);
    registerParameter(&denominatorDisplay_, display);
    initDirect(barDisplay_, 16, "current_bar_float", -kDisplayLimit, kDisplayLimit, 1.0f);
    registerParameter(&barDisplay_, display);
    initDirect(beatDisplay_, 17, "current_beat_float", -kDisplayLimit, kDisplayLimit, 1.0f);
    registerParameter(&beatDisplay_, display);
    initDirect(currentSequence_, 20, "current_sequence", -kDisplayLimit, kDisplayLimit, 0.0f);
    registerParameter(&currentSequence_, kEntryIgnoresMessages);
    for (int slot = 0; slot < kSlots; ++slot) {
        const std::string name = "loaded_sequence_" + std::to_string(slot);
        // Ids 50 + slot are the range parameterChanged reloads from.
        sequenceTexts_[slot].init(50 + slot, 5120, "", name.c_str());
        registerParameter(&sequenceTexts_[slot], kEntryHidden | kEntryIgnoresMessages);
    }
    setInputCarriesEvents(2);
    setOutputCarriesEvents(1);
}

bool MultiMidiFilePlayerModule::attachService(int kind, ServiceArguments& arguments)
{
    // This service binds a transport; when the binding yields a module, the player steps by the
    // transport's tempo instead of by clock pulses.
    if (kind == kServiceDspFactory) {
        CModule* bound = nullptr;
        toTransportModule(&bound, static_cast<CModule*>(arguments.next<void*>()));
        transport_ = bound;
        return false;
    }
    if (kind != kServiceDataBlock)
        return false;
    // The scripts hand a Lua string's bytes as const char*.
    const auto* bytes = reinterpret_cast<const uint8_t*>(arguments.next<const char*>());
    const uint32_t count = arguments.next<uint32_t>();
    return deliver(bytes, count);
}

void MultiMidiFilePlayerModule::emptySlot(uint32_t slot)
{
    Slot& s = slots_[slot];
    if (currentPlayback_ && currentPlayback_ == s.playback.get())
        currentPlayback_ = nullptr;
    s.playback.reset();
    s.song.reset();
    sequenceTexts_[slot].value.clear();
}

bool MultiMidiFilePlayerModule::deliver(const uint8_t* bytes, std::size_t count)
{
    // An empty or null payload empties every slot.
    if (count == 0 || !bytes) {
        enterLock(lock_);
        LockGuard guard(lock_);
        for (uint32_t slot = 0; slot < kSlots; ++slot)
            emptySlot(slot);
        return true;
    }
    // The first byte is the slot, read as signed: bytes 128 and up become negative and are
    // refused.
    const int slot = static_cast<int8_t>(bytes[0]);
    if (slot < 0 || slot >= kSlots)
        return false;
    enterLock(lock_);
    LockGuard guard(lock_);
    // A slot byte alone empties that slot.
    if (count == 1) {
        emptySlot(static_cast<uint32_t>(slot));
        return true;
    }
    try {
        // The bytes may be a saved sequence parameter's own text, which a success replaces.
        const std::string payload(reinterpret_cast<const char*>(bytes), count);
        const bool ok = loadSequence(reinterpret_cast<const uint8_t*>(payload.data()) + 1, count - 1,
                                     static_cast<uint32_t>(slot));
        // The text keeps the slot byte too, so delivering a saved text later loads the same slot.
        if (ok)
            sequenceTexts_[slot].setStringValueBytes(payload.data(), payload.size());
        return ok;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool MultiMidiFilePlayerModule::loadSequence(const uint8_t* bytes, std::size_t count, uint32_t slot)
{
    if (slot >= kSlots)
        return false;
    enterLock(lock_);
    LockGuard guard(lock_);
    Slot& s = slots_[slot];
    // The reset messages go out at the start of the next block that gets the lock, at the output
    // delay and ahead of the new sequence's events: the output list belongs to the audio thread.
    if (slot == loadedSequence_ && !s.song.eventLists.empty())
        resetDue_ = true;
    // Detached before the reset, so process never steps a freed playback.
    if (currentPlayback_ && currentPlayback_ == s.playback.get())
        currentPlayback_ = nullptr;
    s.playback.reset();
    bool ok = false;
    try {
        ok = readMidiFile(bytes, count, s.song);
        // A playback is made whether or not the reader accepted the file, over whatever song the
        // reader left.
        s.playback = std::make_unique<MidiFilePlayback>(s.song);
    } catch (const std::bad_alloc&) {
        ok = false;
        s.song.reset();
    }
    // Reloading the slot in play restarts it from tick 0 at the new song's tempo and meter.
    if (slot == loadedSequence_)
        selectSequence(slot, true);
    return ok;
}

void MultiMidiFilePlayerModule::report(DirectParameter& p, float value)
{
    p.setValue(value);
    sendParameterToHost(&p);
}

double MultiMidiFilePlayerModule::transportTicksPerSample() const noexcept
{
    const CModule* transport = transport_.load();
    if (!transport)
        return 0.0;
    // Ticks per sample: division 96 at 120 BPM and 48000 Hz gives 96 x 2 / 48000 = 0.004.
    return division_ * (static_cast<double>(getTransportTempo(transport)) / 60.0) / sampleRate();
}

uint32_t MultiMidiFilePlayerModule::scaledIncrement() const noexcept
{
    // Held below 2^31, so that the accumulator never wraps; a speed that is not a number counts as 0.
    const float ticks = static_cast<float>(tickIncrement_) * speed_.value;
    // A speed of 0, below 0 or not a number stops the position.
    if (!(ticks > 0.0f))
        return 0;
    if (ticks >= 2147483648.0f)
        return 0x7FFFFFFFu;
    return static_cast<uint32_t>(ticks);
}

void MultiMidiFilePlayerModule::selectSequence(uint32_t slot, bool restart)
{
    enterLockAgain(lock_);
    LockGuard guard(lock_);
    if (currentPlayback_)
        stopCurrentSequence();
    const Slot& s = slots_[slot];
    currentPlayback_ = s.playback.get();
    loadedSequence_ = slot;
    if (!currentPlayback_)
        return;
    const TempoAndMeter meter = s.song.initialTempoAndMeter();
    clock_.restartAt(meter.tempo);
    songLength_ = s.song.lengthTicks;
    division_ = s.song.division;
    // With a transport, 240 per step makes each step exactly one tick; with pulses, division per
    // pulse at 240 pulses a quarter makes division ticks a quarter.
    tickIncrement_ = transport_ ? kPulsesPerQuarter : division_;
    ticksPerSample_ = transportTicksPerSample();
    if (restart) {
        position_ = 0;
        transportAccumulator_ = 0.0;
        // Set so that the first step brings the accumulator to 240 and moves to tick 1; with an
        // increment above 240 the subtraction wraps and the addition wraps back, still to 240.
        // Example: increment 96 starts it at 144.
        pulseAccumulator_ = kPulsesPerQuarter - scaledIncrement();
        lastBar_ = 0;
        lastBeat_ = 0;
        report(beatDisplay_, 1.0f);
        report(barDisplay_, 1.0f);
    }
    // Example: division 96 and denominator 8 give 48 ticks per beat; numerator 0 leaves
    // beatsPerBar 0, which countBarAndBeat doesn't count.
    ticksPerBeat_ = static_cast<float>(division_ * 4.0 / static_cast<double>(meter.denominator));
    beatsPerBar_ = static_cast<uint32_t>(meter.numerator);
    report(tempoDisplay_, meter.tempo);
    report(numeratorDisplay_, static_cast<float>(meter.numerator));
    report(denominatorDisplay_, static_cast<float>(meter.denominator));
    report(currentSequence_, static_cast<float>(loadedSequence_));
    displayDirty_ = true;
}

void MultiMidiFilePlayerModule::stopCurrentSequence()
{
    if (!currentPlayback_)
        return;
    enterLockAgain(lock_);
    LockGuard guard(lock_);
    // Rewound and zeroed, with an all-notes-off due for the notes it leaves sounding.
    currentPlayback_->rewind();
    position_ = 0;
    pulseAccumulator_ = 0;
    lastBar_ = 0;
    lastBeat_ = 0;
    report(beatDisplay_, 1.0f);
    report(barDisplay_, 1.0f);
    displayDirty_ = true;
    allNotesOffDue_ = true;
    currentPlayback_ = nullptr;
}

void MultiMidiFilePlayerModule::parameterChanged(int parameterId, int cause)
{
    // Only values being loaded act here; other changes are ignored.
    if (cause != kChangeLoaded)
        return;
    if (parameterId >= 50 && parameterId < 50 + kSlots) {
        // Copied, since a successful deliver replaces this very text.
        const std::string bytes = sequenceTexts_[parameterId - 50].value;
        if (!bytes.empty())
            deliver(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } else if (parameterId == 20) {
        // A loaded current sequence only selects; playing waits for a start message.
        const int slot = truncateToInt(currentSequence_.value);
        if (slot >= 0 && slot < kSlots) {
            enterLock(lock_);
            LockGuard guard(lock_);
            selectedSequence_ = static_cast<uint32_t>(slot);
        }
    }
}

void MultiMidiFilePlayerModule::sendEventsUpTo(uint32_t tick, uint32_t time)
{
    if (currentPlayback_)
        sendMidiFileEvents(*currentPlayback_, tick, time + outputDelay_, outputEvents(1), intensity_.value);
}

// A switch detaches the old playback and starts the new one at the same sample: its all notes
// off goes out before the new sequence's first events, which it would otherwise silence.
void MultiMidiFilePlayerModule::sendPendingAllNotesOff(uint32_t sample)
{
    if (allNotesOffDue_) {
        sendAllNotesOff(outputEvents(1), sample + outputDelay_);
        allNotesOffDue_ = false;
    }
}

void MultiMidiFilePlayerModule::takeControlEvent(const MidiEvent& e)
{
    // A song select only marks the switch as pending; step carries it out at a beat. Numbers past
    // the last slot are ignored.
    if (e.status == kSongSelect && e.data1 < kSlots) {
        selectedSequence_ = e.data1;
        selectionPending_ = true;
        report(currentSequence_, static_cast<float>(e.data1));
    } else if (e.status == kStart && !running_) {
        selectSequence(selectedSequence_, true);
        running_ = true;
    } else if (e.status == kStop) {
        // A stop only halts stepping: the position stays and no all-notes-off goes out.
        running_ = false;
    }
}

void MultiMidiFilePlayerModule::step(int sample, bool pulse)
{
    if (!running_ || !currentPlayback_ || songLength_ == 0)
        return;
    // With a transport, a step comes whenever more than one tick has gathered; otherwise a clock
    // pulse steps.
    if (!(transport_ ? transportAccumulator_ > 1.0 : pulse))
        return;
    // Example: a transport accumulator of 3.4 gives one step and drops to 0.4.
    pulseAccumulator_ += scaledIncrement();
    // One step per sample at most: the ticks beyond are lost in one go, where subtracting 1.0
    // while above 1.0 would land, without looping on a huge count.
    if (transportAccumulator_ > 1.0)
        transportAccumulator_ -= std::ceil(transportAccumulator_ - 1.0);
    if (pulseAccumulator_ < kPulsesPerQuarter)
        return;
    const auto j = static_cast<uint32_t>(sample);
    position_ += pulseAccumulator_ / kPulsesPerQuarter;
    pulseAccumulator_ %= kPulsesPerQuarter;
    // Events up to the end go out before the rewind, and the position keeps its overshoot: length
    // 384 and position 386 continue at 2. A position equal to the length waits for the next step.
    if (position_ > songLength_) {
        sendEventsUpTo(songLength_, j);
        currentPlayback_->rewind();
        position_ %= songLength_;
    }
    const BarAndBeat now = countBarAndBeat(position_, songLength_, ticksPerBeat_, beatsPerBar_);
    // A new beat carries out a waiting switch, keeping the position.
    if (now.counted && now.beat != lastBeat_) {
        lastBeat_ = now.beat;
        report(beatDisplay_, static_cast<float>(uint64_t{now.beat} + 1));
        if (selectionWaits()) {
            selectSequence(selectedSequence_, false);
            selectionPending_ = false;
            sendPendingAllNotesOff(j);
        }
    } else if (now.counted && selectionWaits() && now.beatFraction < 0.125f) {
        // Withdraw what the old sequence still has waiting out the output delay.
        MidiEventList* out = outputEvents(1);
        if (out) {
            std::size_t kept = 0;
            // Compacts the list in place and keeps its order.
            for (std::size_t k = 0; k < out->count; ++k)
                if (out->events[k].time <= j)
                    out->events[kept++] = out->events[k];
            out->count = kept;
        }
        // Within the first eighth of a beat, the switch starts the new sequence from its beginning
        // at the same place in the quarter note: division 96 and position 200 continue at tick 8.
        const uint32_t keep = division_ != 0 ? position_ % division_ : 0;
        selectSequence(selectedSequence_, false);
        if (currentPlayback_)
            currentPlayback_->rewind();
        position_ = keep;
        selectionPending_ = false;
        sendPendingAllNotesOff(j);
    }
    // Checked apart from the beat, so the return to bar 0 at a loop shows even without a beat
    // change.
    if (now.bar != lastBar_) {
        lastBar_ = now.bar;
        report(barDisplay_, static_cast<float>(uint64_t{now.bar} + 1));
    }
    // Sends events up to the new position, the tick itself included.
    sendEventsUpTo(position_, j);
}

void MultiMidiFilePlayerModule::process(int n)
{
    MidiEventList* out = outputEvents(1);
    if (!tryEnterLock(lock_)) {
        // Skipped whole while a load runs; an all-notes-off that no reset must precede still goes.
        if (allNotesOffDue_ && !resetDue_) {
            // Goes out at the output delay, at sample 0 of this block.
            sendAllNotesOff(out, outputDelay_);
            allNotesOffDue_ = false;
        }
        return;
    }
    LockGuard guard(lock_);
    // The transport's tempo is read once per block.
    ticksPerSample_ = transportTicksPerSample();
    // Resets go first, then the all-notes-off, then this block's events.
    if (resetDue_) {
        sendMidiResetMessages(out, outputDelay_, true);
        resetDue_ = false;
    }
    if (allNotesOffDue_) {
        sendAllNotesOff(out, outputDelay_);
        allNotesOffDue_ = false;
    }
    const float* clockInput = inputBuffer(1);
    const MidiEventList* control = inputEvents(2);
    const bool external = clockSource_.data.value == 1;
    std::size_t nextControl = 0;
    for (int j = 0; j < n; ++j) {
        // A missing clock input reads as 0, so an external clock then never pulses.
        const bool pulse = clock_.step(external, clockInput ? clockInput[j] : 0.0f);
        // Without a transport ticksPerSample_ is 0, and this stays still.
        transportAccumulator_ += ticksPerSample_;
        // A huge or infinite tempo must not leave the accumulator stuck where nothing steps.
        if (!std::isfinite(transportAccumulator_))
            transportAccumulator_ = 0.0;
        if (control) {
            const auto due = static_cast<uint32_t>(j);
            // One event per sample, but none may leave with the chunk untaken.
            const bool last = j == n - 1;
            while (nextControl < control->count && control->events[nextControl].time <= due) {
                takeControlEvent(control->events[nextControl++]);
                // Example: three events due at sample 0 of a 64-sample block are taken at samples
                // 0, 1 and 2.
                if (!last)
                    break;
            }
            // When a start stops the old sequence, its all-notes-off goes out here, before step
            // sends the new sequence's events at this sample.
            sendPendingAllNotesOff(static_cast<uint32_t>(j));
        }
        step(j, pulse);
        sendPendingAllNotesOff(static_cast<uint32_t>(j));
    }
    // Display values go to the host at most once per block.
    if (displayDirty_) {
        for (DirectParameter* p : {&beatDisplay_, &barDisplay_, &tempoDisplay_, &numeratorDisplay_, &denominatorDisplay_})
            sendParameterToHost(p);
        displayDirty_ = false;
    }
}

CModule* create_multi_midi_file_player(const char* line) noexcept
{
    CModule* record = createAdaptedModule<MultiMidiFilePlayerModule>("multi_midi_file_player", line);
    // The player needs its lock from the first block on.
    if (record && !static_cast<MultiMidiFilePlayerModule*>(adaptedModule(record))->lock()) {
        // A module without its lock is freed and never reaches the engine.
        freeModuleRecord(record);
        setEngineDiagnostic("can't create module multi_midi_file_player: no lock\n");
        return nullptr;
    }
    return record;
}

} // namespace qel
