// DoubleStereoMixer ("double_stereo_mixer"): two stereo channels with gain, pan, mute and solo
// fades and a master gain, metered per channel in decibels with held peaks. Its mixing strip is
// shared with the VU-metered variant.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/meters/meter_ballistics.h"
#include "params/direct_parameter.h"
#include "params/smooth_var.h"

namespace qel {

// The mixing strip: inputs 1, 2 channel 1 left and right, 3, 4 channel 2; outputs the mix.
// Each block leaves the channels after pan and gain (before mute, solo and master) in the
// channel buffers for the meters.
class DoubleStereoMixing : public StandardModule {
public:
    static constexpr int kInputs = 4;
    static constexpr int kOutputs = 2;

    DirectSmoothParameter gain1;  // "Gain1", id 0
    DirectSmoothParameter gain2;  // "Gain2", id 1
    DirectSmoothParameter pan1;   // "Pan1", id 2
    DirectSmoothParameter pan2;   // "Pan2", id 3
    DirectSmoothParameter master; // "Master", id 4
    DirectParameter mute1;        // "Mute1", id 5
    DirectParameter mute2;        // "Mute2", id 6
    DirectParameter soloBusState; // "SoloBusState", id 7: 0 mutes apply, 1 channel 1 alone, 2 channel 2 alone
    SmoothVar channel1Fade;
    SmoothVar channel2Fade;

    void parameterChanged(int, int) override {}
    void reset() override;

protected:
    void setUpMixing();
    void mix(int n);
    // 1 left, 1 right, 2 left, 2 right.
    float channels_[4][kMaxChunk] = {};
    bool peaksPending_ = true;
    bool active_ = true;

private:
    bool anyGliding() const noexcept;
    void stepAll() noexcept;
};

class DoubleStereoMixer : public DoubleStereoMixing {
public:
    DirectParameter chan1LeftDb;       // "Chan1LeftDB", id 9
    DirectParameter chan1RightDb;      // id 10
    DirectParameter chan2LeftDb;       // id 11
    DirectParameter chan2RightDb;      // id 12
    DirectParameter chan1PeakLeftDb;   // "Chan1PeakLeftDB", id 13
    DirectParameter chan1PeakRightDb;  // id 14
    DirectParameter chan2PeakLeftDb;   // id 15
    DirectParameter chan2PeakRightDb;  // id 16

    void setUp(std::istream& in) override;
    void process(int n) override;
    void processAsleep(int n) override;

    const DecibelMeterSide& side(int k) const noexcept { return sides_[k]; }

private:
    void reportAll();
    DecibelMeterSide sides_[4];
};

CModule* create_double_stereo_mixer(const char* line) noexcept;

} // namespace qel
