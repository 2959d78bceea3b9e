// The poly keyboard: one MIDI channel's notes turned into per-voice gate, pitch, velocity and a fourth
// signal; the same machine serves the three-output JW Polyvkey family.
#pragma once

#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/time_saver_state.h"
#include "params/direct_parameter.h"
#include "dsp/linear_ramp.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"
#include "platform/rand15.h"
#include "voices/poly_keyboard_arpeggiator.h"
#include "voices/sustain_filter.h"
#include "voices/voice_allocator.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace qel {

// "poly_keyboard": per-voice MIDI on the fourth outputs.
CModule* create_poly_keyboard(const char* line) noexcept;
// "poly_keyboard_w_zentora_behaviour": re-strikes on fresh voices, bipolar velocity, the note's
// channel as the fourth output.
CModule* create_poly_keyboard_w_zentora_behaviour(const char* line) noexcept;
// "poly_keyboard_with_midi_input": MIDI arrives on input 2 instead of from the synth.
CModule* create_poly_keyboard_with_midi_input(const char* line) noexcept;

struct t_poly_keyboard_voice {
    int32_t note = -1;
    float gate = 0.0f;
    float pitch = 0.0f;
    float velocity = 0.0f;
    float fourth = 0.0f;
    float lastGate = 0.0f;
    int32_t countdown = 0; // samples the gate output still stays 0 before it opens
    uint8_t steady = 0;    // the output buffers already hold this voice's constant values
    int32_t steadyCount = 0;
};

// The keyboard object carried behind its record's header. Everything is sized at construction;
// the block callback and message handling allocate nothing.
class t_poly_keyboard {
public:
    using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
    using FloatParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
    using ZeroExpParameter = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;

    static constexpr int kMaxVoices = 64;        // the poly keyboard and the JW Polyvkey family
    static constexpr int kMaxVoiceRecords = 128; // the Zentora JW Polyvkey
    static constexpr int kOutputsPerVoice = 4;
    static constexpr int kJwOutputsPerVoice = 3;
    static constexpr int kMaxBlock = 512;
    static constexpr int kGateGap = 16;        // a free voice, or every new mono note
    static constexpr int kStolenGateGap = 400; // a sounding voice taken by a new note
    static constexpr int kBendRampLength = 800;
    static constexpr int kRingRegion = 131072; // ring samples per unison note voice
    static constexpr uint32_t kRingMask = kRingRegion - 1;
    static constexpr int kRingSamplesPerVoice = 65536; // ring size is this times the voice count
    static constexpr int kStateVersion = 2;

    struct Flags {
        bool zentoraRestrike = false; // a re-struck active note takes a fresh voice
        bool zentoraVelocity = false; // bipolar velocity, softer pedal re-strikes, short pedal gaps
        bool midiInputPort = false;
        bool voiceMidiOutput = false;
        bool channelOutput = false;
        // The JW Polyvkey family: gate, pitch and velocity per voice, its own parameter set.
        bool jw = false;
        bool honest = false;          // no gate gap for a note that starts on a silent voice
        bool sustainRestrike = false; // softer pedal re-strikes and short pedal gaps, unipolar velocity
        int voiceLimit = kMaxVoices;
        const char* typeName = "poly_keyboard";
    };

    // One note the block acts on; voice -1 when no voice was given.
    struct NoteRecord {
        int32_t time;
        int32_t note;
        int32_t velocity; // 0 for a release
        int32_t channel;
        int32_t voice;
        int32_t note2;
    };

    // Throws std::bad_alloc when the allocators or the unison rings can't be had; the factory
    // turns that into a refusal.
    t_poly_keyboard(CModule* record, float sampleRate, float bendRange, int channel, int maxVoices, Flags flags);
    ~t_poly_keyboard();
    t_poly_keyboard(const t_poly_keyboard&) = delete;
    t_poly_keyboard& operator=(const t_poly_keyboard&) = delete;

    // Registers every parameter with the record, in the saved order.
    void registerParameters() noexcept;

    // The record's callbacks.
    void processBlock(int n) noexcept;
    void parameterChanged(int id, int cause) noexcept;
    int acceptsService(int kind) const noexcept;
    int attachService(int kind, void* first, int second) noexcept;
    void reset() noexcept;
    int loadState(std::istream& in);
    int setMidiChannel(int channelPlusOne) noexcept;
    int getMidiChannel() const noexcept { return channelIndex_ + 1; }

    // Read-outs for owners and tests.
    int maxVoices() const noexcept { return maxVoices_; }
    int polyphony() const noexcept { return polyphony_; }
    int noteVoiceCount() const noexcept { return noteVoices_; }
    int unisonMode() const noexcept { return unisonMode_; }
    int outputsPerVoice() const noexcept { return outputsPerVoice_; }
    const VoiceAllocator* currentAllocator() const noexcept { return current_; }
    // "tuning_fine" and "unisson_detune": modulatable in the poly keyboard, plain in the JW family.
    FloatParameter& fineTuning() noexcept { return *fine_; }
    ZeroExpParameter& unisonDetuning() noexcept { return *detune_; }
    // Seeds the keyboard's own generator (pitch errors and jitter).
    void seedRandom(uint32_t seed) noexcept { random_.seed(seed); }

    // Parameters, by id (see registerParameters for the order).
    IntParameter refThousands;  // 20
    IntParameter refHundreds;   // 21
    IntParameter refTens;       // 22
    IntParameter refUnits;      // 23
    IntParameter refTenths;     // 24
    IntParameter tuningInt;     // 10
    IntParameter tuningDec;     // 11
    IntParameter tuningType;    // 18
    IntParameter tuningNoteRef; // 16
    ModulatableParameter<FloatParameter> tuningFine; // 17
    FloatParameter mixerTuningFine;  // 146
    FloatParameter masterTuningFine; // 147
    FloatParameter masterTuningRef;  // 148
    IntParameter octaveDetune;   // 12
    IntParameter semitoneDetune; // 13
    FloatParameter stretch;       // 2
    FloatParameter error;         // 3
    FloatParameter velocityCurve; // 4
    IntParameter monoPoly;        // 5
    IntParameter voiceMode;       // 6
    IntParameter unisonModeParameter; // 7
    ModulatableParameter<ZeroExpParameter> unisonDetune; // 8
    ZeroExpParameter unisonDelay; // 9
    IntParameter altUnisonOn;     // 28
    IntParameter altUnisonMode;   // 29
    IntParameter holdPedal;       // 14
    IntParameter polyphonyParameter; // 26
    FloatParameter pitchBendRange;   // 25
    DirectParameter bendSource;      // 30
    DirectParameter bendActive;      // 32
    DirectParameter bendDirection;   // 31
    FloatParameter plainTuningFine;      // 17 in the JW family
    ZeroExpParameter plainUnisonDetune;  // 8 in the JW family
    IntParameter spareSwitch;            // 15 in the JW family: no effect

    t_sustain_filter sustain;
    t_poly_keyboard_arpeggiator arp;

private:
    struct FreeDeleter {
        void operator()(float* p) const noexcept { std::free(p); }
    };
    using Ring = std::unique_ptr<float[], FreeDeleter>;

    enum Policy { kHighNote = 0, kLowNote = 1, kOptimal = 2 };

    VoiceAllocator* allocatorFor(int unison, int mode) const noexcept;
    static int unisonFactor(int unison) noexcept { return unison == 1 ? 2 : (unison == 2 ? 4 : 1); }
    void selectAllocator(VoiceAllocator* chosen) noexcept;
    void applyUnisonFourRule() noexcept;
    void updateReferenceDisplay() noexcept;
    void convertVersionOneTuning() noexcept;
    void report(int id) noexcept;
    void resetReadPositions() noexcept;
    void clearRings() noexcept;
    float* outputBuffer(int port) noexcept;

    int bendValue(const MidiChannelState& channel) const noexcept;
    void fullRelease() noexcept;
    void recordPoly(const MidiNoteEvent* list, int count, int64_t start, int n) noexcept;
    void recordMono(const MidiNoteEvent* list, int count, int64_t start, int n) noexcept;
    void storeRecord(int32_t time, int note, int velocity, int channel, int voice) noexcept;
    void sendVoiceMidi() noexcept;
    void writeVoice(int v, int n) noexcept;
    void fillSteady(int v, int n) noexcept;
    void applyBend(int n, int bend) noexcept;
    void writeUnisonCopies(int n) noexcept;
    void updateStepDisplay() noexcept;
    void wake(int v) noexcept;

    void registerJwParameters() noexcept;
    bool softRestrikes() const noexcept { return flags_.zentoraVelocity || flags_.sustainRestrike; }

    CModule* record_;
    float sampleRate_;
    int outputsPerVoice_;
    FloatParameter* fine_;
    ZeroExpParameter* detune_;
    int maxVoices_;
    int polyphony_;
    int noteVoices_;
    int channelIndex_;
    bool follow_;
    Flags flags_;

    MidiInputState* midi_ = nullptr;
    bool ownsMidi_ = false;
    uint32_t eventClock_ = 0;
    int noteCursor_ = 0;
    int hookChannel_ = -1; // the channel state setMidiChannel holds a reference on

    std::unique_ptr<VoiceAllocator> allocators_[9];
    VoiceAllocator* current_ = nullptr;

    t_poly_keyboard_voice voices_[kMaxVoiceRecords];
    uint8_t changed_[kMaxVoiceRecords] = {};

    int32_t monoVelocity_[128] = {};
    int32_t monoChannel_[128] = {};
    int32_t monoOrder_[128] = {};
    int32_t orderCounter_ = 0;
    int32_t monoNote_ = -1;

    float pitchTable_[128];
    float lastOffset_ = 0.0f;

    LinearRamp bend_;
    float bendRange_;

    Ring rings_[4]; // gate, pitch, velocity, fourth (the last for the channel output only)
    int64_t ringSamples_ = 0;
    int ringRegionsUsed_ = 0; // regions written since the rings were last cleared
    uint32_t writePosition_ = 0;
    uint32_t readPositions_[3] = {};
    float lastUnisonDelay_ = 0.0f;

    int lastVoiceMode_ = 2;
    int unisonMode_ = 0;
    int lastMonoPoly_ = 1;
    bool lastArpActive_ = false;
    bool releaseNeeded_ = false;
    bool resetPending_ = false;

    TimeSaverSection* timeSavers_ = nullptr;
    Rand15 random_;

    NoteRecord records_[kNoteEventCapacity];
    int recordCount_ = 0;
    float* outputs_[kMaxVoiceRecords * kOutputsPerVoice] = {};
    float discard_[kMaxBlock] = {};
};

// The record of a keyboard of the given kind, or null with one diagnostic.
CModule* createPolyKeyboardRecord(const char* typeId, const char* line, t_poly_keyboard::Flags flags) noexcept;

// The keyboard behind a record made by one of the factories.
inline t_poly_keyboard* polyKeyboard(CModule* record) noexcept
{
    return static_cast<t_poly_keyboard*>(moduleData(record));
}

} // namespace qel
