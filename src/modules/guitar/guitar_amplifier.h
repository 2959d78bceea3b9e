// GuitarAmplifierModule ("guitar_amplifier"): a two-channel guitar amplifier. Channel 1 (clean):
// optional bite filters, a mid punch peak, drive and one tube-like stage; channel 2 (lead): input
// high-pass, a tube-like stage, drive into a soft clipper, growl shelves and a low resonance. Both
// end in a shared power stage with a two-band tone control. The stages run four times oversampled.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/guitar/guitar_sections.h"
#include "dsp/waveshaper.h"
#include "params/enum_parameter.h"
#include "params/linear_int_parameter.h"
#include "params/modulatable_parameter.h"
#include "params/smooth_var.h"

namespace qel {

// The signal path and parameters both amplifier types share; they differ in how the channel is
// chosen and in the ids of the eight level and tone parameters.
class GuitarAmplifierCore : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;
    using Level = ModulatableParameter<LinearIntParameter>;

    bool needsReset = true;
    EnumParameter onOff;   // "OnOff", id 65535
    EnumParameter channel; // "Channel", id 1
    EnumParameter channel1Bite;
    Level channel1Drive, channel1Punch, channel1Level;
    Level channel2Drive, channel2Growl, channel2Level;
    Level eqLow, eqHigh;

    RampedBiquad biteHighpass;
    RampedBiquad biteHighpassFirstOrder;
    RampedBiquad biteShelf;
    RampedBiquad punchPeak;
    SmoothVar drive1Gain;
    Asym3Waveshaper<VelmontOversampler4x> stageA{7, 1};
    RampedBiquad dcBlockA;
    SmoothVar level1Gain;
    RampedBiquad leadHighpass;
    SmoothVar drive2Gain;
    Asym3Waveshaper<VelmontOversampler4x> stageB{7, 1};
    RampedBiquad dcBlockB;
    RampedBiquad growlLowShelf;
    RampedBiquad growlHighShelf;
    Asym1Waveshaper<VelmontOversampler4x> clipper{-0.15f, 0.15f, -1.0f, 1.0f};
    SmoothVar level2Gain;
    RampedBiquad lowResonance;
    Asym3Waveshaper<VelmontOversampler4x> powerStage{7, 1};
    RampedBiquad dcBlockPower;
    RampedBiquad eqLowShelf;
    RampedBiquad eqHighShelf;

    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    void reset() override { needsReset = true; }

    // 10^((v + m) / 20) of a level or tone parameter: its whole decibels plus its modulation.
    static float gainOf(const Level& level) noexcept;

protected:
    // firstLevelId: the id of "Channel1Drive"; the eight level and tone ids follow it.
    void setUpAmplifier(int firstLevelId, bool withBite);
    virtual bool usesLeadChannel() const noexcept = 0;
    virtual bool biteOn() const noexcept = 0;

private:
    void resetAndWarmUp() noexcept;
    void runCleanChannel(const float* in, float* out, int n) noexcept;
    void runLeadChannel(const float* in, float* out, int n) noexcept;
    int firstLevelId_ = 3;
    // In and out of each waveshaper pass.
    float scratch_[kMaxChunk] = {};
    float shaped_[kMaxChunk] = {};
};

class GuitarAmplifierModule : public GuitarAmplifierCore {
public:
    void setUp(std::istream& in) override;

protected:
    bool usesLeadChannel() const noexcept override { return channel.getPosition() != 0; }
    bool biteOn() const noexcept override { return channel1Bite.getPosition() > 0; }
};

CModule* create_guitar_amplifier(const char* line);

} // namespace qel
