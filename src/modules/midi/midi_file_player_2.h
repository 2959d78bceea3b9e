// MidiFilePlayer2Module ("midi_file_player_2"): plays a Standard MIDI File that the scripts deliver,
// clocked by a pulse input or its own clock at the file's tempo, looping or once.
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

// Inputs: 1 clock (240 pulses per quarter note), 2 play gate; output 1 MIDI events. The file
// arrives as service kind 19 on the scripts' thread and is parsed there under the module's lock;
// a block only tries that lock and is skipped whole while a load holds it.
class MidiFilePlayer2Module : public StandardModule {
public:
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 1;

    MidiFilePlayer2Module();
    ~MidiFilePlayer2Module() override;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    bool attachService(int kind, ServiceArguments& arguments) override;
    virtual void releasePlayback();

    // The reader's answer; a rejected file leaves an empty song.
    bool loadFile(const uint8_t* bytes, std::size_t count);
    void stop();

    // What tests and the creator look at.
    Lock* lock() const noexcept { return lock_; }
    const MidiFileData& song() const noexcept { return song_; }
    bool hasPlayback() const noexcept { return playback_ != nullptr; }
    bool displayDirty() const noexcept { return displayDirty_; }
    bool loopEnabled() const noexcept { return loopEnabled_; }
    bool playing() const noexcept { return play_.data.value == 1; }
    uint32_t position() const noexcept { return position_; }
    uint32_t pulseAccumulator() const noexcept { return pulseAccumulator_; }
    float halfPeriod() const noexcept { return clock_.halfPeriod; }
    float ticksPerBeat() const noexcept { return ticksPerBeat_; }
    uint32_t beatsPerBar() const noexcept { return beatsPerBar_; }

private:
    void applyPlayState();
    void sendEventsUpTo(uint32_t tick, uint32_t time);
    void updateDisplay();
    void songEnd(int sample);

    MidiFileData song_;
    std::unique_ptr<MidiFilePlayback> playback_;
    uint32_t division_ = 0;
    uint32_t songLength_ = 0;
    float ticksPerBeat_ = 0.0f;
    uint32_t beatsPerBar_ = 0;
    uint32_t position_ = 0;
    uint32_t pulseAccumulator_ = 0;
    PulseClock clock_;
    bool playGatePrevious_ = false;
    uint32_t lastBar_ = 0;
    uint32_t lastBeat_ = 0;

    EnumParameter play_;
    EnumParameter clockSource_;
    StringParameter meterText_;
    StringParameter barText_;
    StringParameter beatText_;
    DirectParameter tempoDisplay_;
    DirectParameter numeratorDisplay_;
    DirectParameter denominatorDisplay_;
    DirectParameter barDisplay_;
    DirectParameter beatDisplay_;

    Lock* lock_ = nullptr;
    // Set under the lock by the loading thread, read by blocks that may not get the lock.
    std::atomic<bool> displayDirty_{true};
    std::atomic<bool> allNotesOffDue_{false};
    std::atomic<bool> resetDue_{false}; // a reload's reset messages, damper included
    std::atomic<bool> playChangePending_{false};
    bool loopEnabled_ = true;
};

CModule* create_midi_file_player_2(const char* line) noexcept;

} // namespace qel
