// MultiMidiFilePlayerModule ("multi_midi_file_player"): seven looping sequences, switched on beats by
// MIDI song select, started and stopped by MIDI start and stop, clocked by pulses or a transport.
#pragma once

#include "modular/standard_module.h"
#include "modules/midi/midi_file.h"
#include "modules/midi/midi_file_playing.h"
#include "params/direct_parameter.h"
#include "params/enum_parameter.h"
#include "params/string_parameter.h"
#include "platform/threads.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qel {

struct MidiEvent;

// Inputs: 1 clock (240 pulses per quarter note), 2 control events; output 1 MIDI events, all one
// millisecond late so that a switch just after a beat can withdraw what the old sequence still
// has waiting. Sequences arrive as service kind 19 (slot byte, then a whole file) and travel with
// the saved state as the delivered bytes.
class MultiMidiFilePlayerModule : public StandardModule {
public:
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 1;
    static constexpr int kSlots = 7;

    MultiMidiFilePlayerModule();
    ~MultiMidiFilePlayerModule() override;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    bool attachService(int kind, ServiceArguments& arguments) override;
    virtual void releasePlaybacks();

    // A payload of service kind 19: slot byte and file; one byte empties that slot, none all.
    bool deliver(const uint8_t* bytes, std::size_t count);
    bool loadSequence(const uint8_t* bytes, std::size_t count, uint32_t slot);
    void selectSequence(uint32_t slot, bool restart);
    void stopCurrentSequence();

    // What tests and the creator look at.
    Lock* lock() const noexcept { return lock_; }
    const MidiFileData& song(int slot) const noexcept { return slots_[slot].song; }
    bool hasPlayback(int slot) const noexcept { return slots_[slot].playback != nullptr; }
    bool hasCurrentPlayback() const noexcept { return currentPlayback_ != nullptr; }
    bool displayDirty() const noexcept { return displayDirty_; }
    bool running() const noexcept { return running_; }
    uint32_t loadedSequence() const noexcept { return loadedSequence_; }
    uint32_t selectedSequence() const noexcept { return selectedSequence_; }
    uint32_t position() const noexcept { return position_; }
    uint32_t outputDelay() const noexcept { return outputDelay_; }
    double ticksPerSample() const noexcept { return ticksPerSample_; }
    float ticksPerBeat() const noexcept { return ticksPerBeat_; }
    const std::string& savedSequence(int slot) const noexcept { return sequenceTexts_[slot].value; }

private:
    struct Slot {
        MidiFileData song;
        std::unique_ptr<MidiFilePlayback> playback;
    };

    void emptySlot(uint32_t slot);
    void takeControlEvent(const MidiEvent& e);
    void step(int sample, bool pulse);
    uint32_t scaledIncrement() const noexcept;
    bool selectionWaits() const noexcept { return selectedSequence_ != loadedSequence_ || selectionPending_; }
    void sendEventsUpTo(uint32_t tick, uint32_t time);
    void sendPendingAllNotesOff(uint32_t sample);
    void report(DirectParameter& p, float value);
    double transportTicksPerSample() const noexcept;

    Slot slots_[kSlots];
    MidiFilePlayback* currentPlayback_ = nullptr;
    uint32_t loadedSequence_ = 0;
    uint32_t selectedSequence_ = 0;
    bool selectionPending_ = false;
    bool running_ = false;
    uint32_t tickIncrement_ = 0;
    std::atomic<CModule*> transport_{nullptr}; // bound while the graph is built, read by blocks
    double ticksPerSample_ = 0.0;
    double transportAccumulator_ = 0.0;
    uint32_t outputDelay_ = 0;
    uint32_t division_ = 0;
    uint32_t songLength_ = 0;
    float ticksPerBeat_ = 0.0f;
    uint32_t beatsPerBar_ = 0;
    uint32_t position_ = 0;
    uint32_t pulseAccumulator_ = 0;
    PulseClock clock_;
    uint32_t lastBar_ = 0;
    uint32_t lastBeat_ = 0;

    EnumParameter clockSource_;
    DirectParameter speed_;
    DirectParameter intensity_;
    DirectParameter tempoDisplay_;
    DirectParameter numeratorDisplay_;
    DirectParameter denominatorDisplay_;
    DirectParameter barDisplay_;
    DirectParameter beatDisplay_;
    DirectParameter currentSequence_;

    Lock* lock_ = nullptr;
    // Set under the lock by the loading thread, read by blocks that may not get the lock.
    std::atomic<bool> displayDirty_{true};
    std::atomic<bool> allNotesOffDue_{false};
    std::atomic<bool> resetDue_{false}; // a reload's reset messages, damper included
    StringParameter sequenceTexts_[kSlots];
};

CModule* create_multi_midi_file_player(const char* line) noexcept;

} // namespace qel
