// The mallet noise source ("mallet_noise_source"): per voice, random impulses of controllable
// density, enveloped, through a two-section main filter or a ten-band bank, added to a through input.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "dsp/multi_segment_envelope.h"
#include "dsp/ramped_biquad.h"
#include "params/direct_parameter.h"
#include "dsp/linear_ramp.h"
#include "params/modulatable_parameter.h"

#include <cstdint>

namespace qel {

// Parameter ids run from 1 to 37 in declaration order, as the trailing numbers show. The ten band
// amplitudes take ids 28 to 37, one per entry of bankAmp, so kBands and that id span must change
// together.
class MalletNoiseSource : public StandardModule {
public:
    static constexpr int kInputs = 5;
    static constexpr int kOutputs = 1;
    // kBands sizes bankAmp, bankFirstStage and bankSecondStage alike, so band k owns amplitude k
    // and stage k of each array, for k from 0 to 9.
    static constexpr int kBands = 10;

    DirectParameter onOff;                                  // 1
    ModulatableParameter<DirectParameter> volume;           // 2
    DirectParameter volumePitchMod;                         // 3
    DirectParameter volumeVelMod;                           // 4
    ModulatableParameter<DirectParameter> volumeLfoMod;     // 5
    ModulatableParameter<DirectParameter> density;          // 6
    DirectParameter densityEnvMod;                          // 7
    DirectParameter densityPitchMod;                        // 8
    DirectParameter densityVelMod;                          // 9
    ModulatableParameter<DirectParameter> densityLfoMod;    // 10
    DirectParameter filterType;                             // 11
    ModulatableParameter<DirectParameter> filterCutoff;     // 12
    ModulatableParameter<DirectParameter> filterQ;          // 13
    ModulatableParameter<DirectParameter> filterWidth;      // 14
    DirectParameter filterEnvMod;                           // 15
    DirectParameter filterPitchMod;                         // 16
    DirectParameter filterVelMod;                           // 17
    ModulatableParameter<DirectParameter> filterLfoMod;     // 18
    DirectParameter mixVolume;                              // 19
    DirectParameter envType;                                // 20
    DirectParameter delay;                                  // 21
    ModulatableParameter<DirectParameter> attack;           // 22
    DirectParameter hold;                                   // 23
    ModulatableParameter<DirectParameter> decay;            // 24
    ModulatableParameter<DirectParameter> sustain;          // 25
    ModulatableParameter<DirectParameter> release;          // 26
    DirectParameter dirac;                                  // 27
    DirectSmoothParameter bankAmp[kBands];                  // 28 .. 37

    MultiSegmentEnvelope adsrControlEnvelope;
    MultiSegmentEnvelope adsrAmplitudeEnvelope;
    MultiSegmentEnvelope ahdControlEnvelope;
    MultiSegmentEnvelope ahdAmplitudeEnvelope;
    // These two sections make up the main filter. The bank's bands keep their own two stages in
    // the arrays below, indexed the same way as bankAmp.
    RampedBiquad firstMainSection;
    RampedBiquad secondMainSection;
    RampedBiquad bankFirstStage[kBands];
    RampedBiquad bankSecondStage[kBands];

    // The generator's state; the calendar clock seeds it, tests may set it.
    std::uint32_t noiseSeed = 1;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int id, int cause) override;
    void reset() override;

    void updateFilter(float pitch, float velocity, float envelope, float lfo, bool snap) noexcept;

    // These readers give read-only access to the private state below; only noiseSeed and the
    // public members above can be written from outside.
    int controlInterval() const noexcept { return controlInterval_; }
    int noiseRateDivider() const noexcept { return noiseRateDivider_; }
    float noiseRate() const noexcept { return noiseRate_; }
    float diracScale() const noexcept { return diracScale_; }
    float heldNoiseValue() const noexcept { return heldNoiseValue_; }
    float repeatGain() const noexcept { return repeatGain_; }
    float lastPitch() const noexcept { return lastPitch_; }

private:
    // The readers return these fields as they are, so until the source file assigns them a caller
    // sees these defaults: interval and divider 1, rate 44100, Dirac scale and repeat gain 1, last
    // pitch 10000, held noise 0.
    int controlInterval_ = 1;
    LinearRamp amplitudeRamp_;
    bool wasGateOn_ = false;
    float heldNoiseValue_ = 0.0f;
    int dividerCounter_ = 0;
    int noiseRateDivider_ = 1;
    float noiseRate_ = 44100.0f;
    float diracScale_ = 1.0f;
    float repeatGain_ = 1.0f;
    float lastPitch_ = 10000.0f;
    float lastVelocityGain_ = 1.0f;
};

// Being noexcept, the factory can never let an exception reach the engine that calls it.
CModule* create_mallet_noise_source(const char* line) noexcept;

} // namespace qel
