// The guitar MIDI to control module ("plekto_midi_to_cv"): turns the string channels, the guitar
// events and the keyswitch notes into seven control signals per string and a chord display.
#pragma once

#include "dsp/multi_segment_envelope.h"
#include "modular/midi_event_list.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/midi/guitar_midi.h"
#include "params/enum_parameter.h"
#include "params/parameter_t.h"
#include "params/smooth_var.h"

#include <array>
#include <cstdint>

namespace qel {

struct TimeSaverSection;

class PlektoMidiToCvModule : public StandardModule {
public:
    static constexpr const char* kTypeName = "plekto_midi_to_cv";
    static constexpr int kStrings = guitar_midi::kStringCount;
    static constexpr int kOutputsPerString = 7;
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = kStrings * kOutputsPerString;

    // Output k of a string (its port is 7 s + k + 1).
    enum StringOutput {
        kPalmMute = 0,
        kLeftHandMute,
        kRightHandTrig,
        kLeftHandTrig,
        kFretPitch,
        kPitchModulation,
        kVelocity,
    };
    enum WheelMode { kBend = 0, kSlide = 1, kTremoloBar = 2 };

    using FloatParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
    using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

    EnumParameter pitchBendRange;                                        // 1
    EnumParameter pitchWheelMode;                                        // 2
    FloatParameter afterTouchDepth;                                      // 3
    Parameter_T<SquareDriver, ParameterFloatValue> vibratoDepth;         // 4
    Parameter_T<ExponentialDriver, ParameterFloatValue> vibratoSpeed;    // 5
    FloatParameter fineTune;                                             // 6
    EnumParameter afterTouchThreshold;                                   // 7
    EnumParameter afterTouchMode;                                        // 8
    FloatParameter afterTouchAttack;                                     // 9, kept for saved states only
    FloatParameter afterTouchDecay;                                      // 10, likewise
    std::array<IntParameter, kStrings> markers;                          // 20 .. 25
    IntParameter baseFret;                                               // 26

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    void reset() override;
    bool attachService(int kind, ServiceArguments& arguments) override;

    // The pitch-modulation curve: a · 2^(−0.83333 a) above 0, a · 2^(−1.2000048 a) below, with
    // the power of two from a cubic and exponent scaling.
    static float bendCurve(float a) noexcept;
    // The fret pitch in octaves relative to note 60 for a note and slide on string s.
    static float fretPitch(int s, int note, int slide) noexcept;
    // The events the pressure trigger stage handed on in the last block ("Trigger" mode only).
    const MidiEventList& triggeredEvents() const noexcept { return triggered_; }

private:
    struct StringState {
        int note = 60;
        int velocity = 0;
        bool held = false;
        bool leftHandMuted = true;
        bool rightHandPulse = false;
        bool leftHandPulse = false;
        float wheel = 0.0f;
        float pressure = 0.0f;
        int slide = 0;
        SmoothVar bend;
        SmoothVar vibratoAmount;
        float vibratoPhase = 0.0f;
    };
    // The written part of one output buffer in this block.
    struct OutputSegment {
        int written = 0;
        bool touched = false;
        bool writtenLastBlock = true;
    };

    bool keyswitchHeld(int note) const noexcept { return keyswitchNotes_[static_cast<std::size_t>(note)] != 0; }
    int wheelRange() const noexcept;
    float pressureDepth() const noexcept;
    float vibratoRate() const noexcept;
    float vibratoDepthFactor() const noexcept;
    bool wheelBends() const noexcept;
    float bendTarget(int s) const noexcept;
    int slideOf(float wheel) const noexcept;
    float outputValue(int s, int k) const noexcept;

    void write(int s, int k, int t) noexcept;
    void writePitchModulation(int s, int from, int to) noexcept;
    void wake(int s) noexcept;

    const MidiEventList& triggerPressure(const MidiEventList& in, int n) noexcept;
    void addTick(uint32_t time, bool gate) noexcept;
    void handle(const MidiEvent& e) noexcept;
    void handleStringEvent(const MidiEvent& e, int s) noexcept;
    void handleModulation(const MidiEvent& e) noexcept;
    void handleGuitarController(const MidiEvent& e) noexcept;
    void setLeftHandMute(int s, bool on, int t) noexcept;
    void reevaluate() noexcept;
    void finishBlock(int n) noexcept;
    void updateChordDisplay() noexcept;

    std::array<StringState, kStrings> strings_{};
    std::array<std::array<OutputSegment, kOutputsPerString>, kStrings> outputs_{};
    bool palmMuted_ = false;
    float modWheel_ = 0.0f;
    int bendString_ = 0;
    guitar_midi::KeyswitchNoteTable keyswitchNotes_{};
    int previousPressure_ = 0;
    float vibratoIncrement_ = 0.0f;
    MultiSegmentEnvelope pressureEnvelope_;
    MidiEventList triggered_;
    int tickLength_ = 1;
    long long tickClock_ = 1;
    int previousBlockLength_ = 0;
    TimeSaverSection* timeSavers_ = nullptr;
};

} // namespace qel
