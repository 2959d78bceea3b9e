// The MIDI-to-CV module ("direct_midi_to_cv_basic"): gate, pitch with bend and delayed vibrato,
// velocity, plain pitch and modulation of a monophonic voice, last note priority.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "dsp/multi_segment_envelope.h"
#include "dsp/lfo_waveform.h"
#include "params/direct_parameter.h"
#include "dsp/linear_ramp.h"
#include "platform/rand15.h"

#include <cstdint>

namespace qel {

class DirectMidiToCvBasicModule : public StandardModule {
public:
    static constexpr const char* kTypeName = "direct_midi_to_cv_basic";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 5;
    static constexpr int kRetriggerHold = 16;
    // The vibrato rate spread in octaves is limited here before it becomes a factor.
    static constexpr float kMaxRateSpread = 64.0f;

    enum Id {
        kPitchBendRange = 1,
        kVibratoOnOff,
        kVibratoError,
        kVibratoDelay,
        kVibratoFade,
        kVibratoRate,
        kVibratoMidiCCDepth,
        kVibratoAmount,
        kVibratoMidiCtrl,
        kDetune,
        kFineTune,
    };

    void setUp(std::istream& in) override;
    void process(int n) override;
    void processAsleep(int n) override;
    void parameterChanged(int id, int cause) override;
    void reset() override;

    // Seeds the rate spread's generator (tests repeat a run with it).
    void seedRandom(uint32_t seed) noexcept { random_.seed(seed); }

    DirectParameter pitchBendRange;
    DirectParameter vibratoOnOff;
    DirectParameter vibratoError;
    DirectParameter vibratoDelay;
    DirectParameter vibratoFade;
    DirectParameter vibratoRate;
    DirectParameter vibratoMidiCCDepth;
    DirectSmoothParameter vibratoAmount;
    DirectParameter vibratoMidiCtrl;
    DirectParameter detune;
    DirectParameter fineTune;

    LinearRamp bendRamp;
    float lastBend = 0.0f;
    LinearRamp depthRamp;
    float lastControllerValue = 0.0f;
    LfoWaveform vibratoLfo;
    float phase = 0.0f;
    float phaseIncrement = 0.0f;
    MultiSegmentEnvelope fadeEnvelope;
    int currentNote = 60;
    float pitch = 0.0f;
    float velocity = 0.0f;
    bool noteHeld = false;
    int gateGap = 0;
    int pitchHold = 0;
    int velocityHold = 0;
    float previousPitch = 0.0f;
    float previousVelocity = 0.0f;
    float noteTuning[128] = {};
    bool asleep = false;
    bool resetPending = false;

protected:
    // What a change of a raw parameter does to the running state.
    void rawParameterChanged(int id, int cause) noexcept;

private:
    void writeGate(int t) noexcept;
    void writeVelocity(int t) noexcept;
    void renderPitch(int t) noexcept;
    float vibratoStep(float& bend) noexcept;
    float* output(int k) noexcept;

    Rand15 random_;
    int gatePosition_ = 0;
    int velocityPosition_ = 0;
    int pitchPosition_ = 0;
    float* outputs_[kOutputs] = {};
    float discard_[kMaxChunk] = {};
};

CModule* create_direct_midi_to_cv_basic(const char* line) noexcept;

} // namespace qel
