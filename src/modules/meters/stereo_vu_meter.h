// StereoVuMeter ("stereo_vu_meter"): RMS readings in decibels and clip lamps of a stereo signal;
// asleep, the readings fall back and then stop.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "dsp/stereo_level_meter.h"

namespace qel {

class StereoVuMeter : public StandardModule {
public:
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 0;

    DirectParameter leftRms;   // "LeftRMS", id 0
    DirectParameter rightRms;  // "RightRMS", id 1
    DirectParameter leftClip;  // "LeftClip", id 2
    DirectParameter rightClip; // "RightClip", id 3

    void setUp(std::istream& in) override;
    void process(int n) override;
    void reset() override;
    void processAsleep(int n) override;

    const StereoLevelMeter& meter() const noexcept { return meter_; }

private:
    void publish();
    StereoLevelMeter meter_;
    bool peaksPending_ = false;
    bool active_ = false;
};

CModule* create_stereo_vu_meter(const char* line) noexcept;

} // namespace qel
