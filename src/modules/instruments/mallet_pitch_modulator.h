// The mallet pitch modulator ("mallet_pitch_modulator"): per voice, two sets of pitch controls, each
// a static part (base and key following) and a dynamic part (a decaying envelope started at every
// note-on, the pitch offset and the LFO).
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "dsp/multi_segment_envelope.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"

namespace qel {

class MalletPitchModulator : public StandardModule {
public:
    static constexpr int kInputs = 5;
    static constexpr int kOutputs = 4;

    // Set A: its dynamic controls take modulation and are clamped.
    DirectParameter basePitchA;                                // 1
    DirectParameter keyFollowA;                                // 2
    ModulatableParameter<DirectParameter> lfoAmountA;          // 3, 0 .. 1/6
    ModulatableParameter<DirectParameter> pitchEnvAmountA;     // 4, -1 .. 1
    ModulatableParameter<DirectParameter> pitchEnvTimeA;       // 5, 0 .. 1000 s
    ModulatableParameter<DirectParameter> pitchEnvVelModA;     // 6, 0 .. 1
    // Set B: plain values, unclamped.
    DirectParameter basePitchB;      // 7
    DirectParameter keyFollowB;      // 8
    DirectParameter lfoAmountB;      // 9
    DirectParameter pitchEnvAmountB; // 10
    DirectParameter pitchEnvTimeB;   // 11
    DirectParameter pitchEnvVelModB; // 12

    MultiSegmentEnvelope pitchEnvelopeA;
    MultiSegmentEnvelope pitchEnvelopeB;

    void setUp(std::istream& in) override;
    void process(int n) override;

private:
    bool wasGateOn_ = false;
};

CModule* create_mallet_pitch_modulator(const char* line) noexcept;

} // namespace qel
