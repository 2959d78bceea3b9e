// The MIDI polyphony manager ("midi_polyphony_manager"): one MIDI stream spread over up to 128
// per-voice MIDI outputs; at polyphony 1 a last-note-priority router.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/enum_parameter.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

struct MidiEvent;
struct MidiEventList;
struct TimeSaverSection;

// Marks a module that starts voices of a polyphonic part; it adds no operations.
class PolyphonicVoiceActivator {
public:
    // The virtual destructor makes the class polymorphic, so a dynamic_cast can test a module for
    // this mark.
    virtual ~PolyphonicVoiceActivator() = default;
};

struct PolyManagerVoice {
    // Set to 1 by startNote and cleared by release. activeCount_ counts the voices where it is 1.
    uint8_t active = 0;
    // Taken from ageCounter_ at each start and release, so a lower age means longer ago. Fresh
    // voices at 0 are the oldest of all.
    uint32_t age = 0;
    // Kept after release, so smart and glitch-avoiding choices can find a voice that last played a
    // pitch.
    int32_t note = 0;
};

class MidiPolyphonyManagerModule : public StandardModule, public PolyphonicVoiceActivator {
public:
    static constexpr const char* kTypeName = "midi_polyphony_manager";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 128;
    static constexpr int kVoices = 128;

    enum Allocation { kRoundRobin = 0, kSmart = 1, kGlitchAvoider = 2 };

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int id, int cause) override;
    int acceptsService(int kind) override;
    bool attachService(int kind, ServiceArguments& arguments) override;

    // "polyphony" limited to 1 .. 128.
    int voiceCount() const noexcept;
    // There is no bounds check, so v must be 0..127.
    const PolyManagerVoice& voice(int v) const noexcept { return voices_[v]; }
    int activeCount() const noexcept { return activeCount_; }
    int monoNote() const noexcept { return monoNote_; }

    EnumParameter allocationType;
    Parameter_T<LinearDriver, ParameterIntValue> polyphony;

private:
    int chooseVoice(uint32_t time, int note) noexcept;
    int smartFreeOrSteal(int n) const noexcept;
    void release(int v, uint32_t time, uint8_t velocity, bool zeroNoteOn) noexcept;
    void startNote(int v, int note, uint8_t velocity, uint32_t time) noexcept;
    void monoNoteOn(int note, uint8_t velocity, uint32_t time) noexcept;
    void monoNoteOff(int note, uint32_t time) noexcept;
    void send(int v, uint32_t time, uint8_t status, int note, uint8_t value) noexcept;
    void forward(int v, const MidiEvent& e) noexcept;
    void wake(int v) noexcept;

    // Stays null until a time-saver attach, and until then wake does nothing.
    TimeSaverSection* voiceTimeSavers_ = nullptr;
    int activeCount_ = 0;
    int roundRobinNext_ = 0;
    uint32_t ageCounter_ = 1;
    PolyManagerVoice voices_[kVoices];
    // Set by a change to parameter id 1 and consumed at the start of the next process call.
    bool releaseAllRequested_ = false;
    int monoNote_ = -1;
    // Both arrays are indexed by note number 0..127, taken from the low seven bits of data1.
    uint8_t monoHeld_[128] = {};
    uint32_t monoOrder_[128] = {};
    uint32_t monoCounter_ = 1;
    uint8_t monoVelocity_ = 0;
    // Holds the sample of each voice's latest note-off within the current chunk, or -1 if it has
    // none.
    int32_t lastNoteOffTime_[kVoices] = {};
};

CModule* create_midi_polyphony_manager(const char* line) noexcept;

} // namespace qel
