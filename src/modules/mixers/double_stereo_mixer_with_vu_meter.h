// DoubleStereoMixerWithVuMeter ("double_stereo_mixer_with_vu_meter"): the double stereo mixing
// strip metered by two stereo level meters (RMS in decibels and clip lamps).
#pragma once

#include "modules/mixers/double_stereo_mixer.h"
#include "dsp/stereo_level_meter.h"

namespace qel {

class DoubleStereoMixerWithVuMeter : public DoubleStereoMixing {
public:
    DirectParameter channel1LeftRms;   // "Channel1LeftRMS", id 8
    DirectParameter channel1RightRms;  // id 9
    DirectParameter channel2LeftRms;   // id 10
    DirectParameter channel2RightRms;  // id 11
    DirectParameter channel1LeftClip;  // "Channel1LeftClip", id 12
    DirectParameter channel1RightClip; // id 13
    DirectParameter channel2LeftClip;  // id 14
    DirectParameter channel2RightClip; // id 15

    void setUp(std::istream& in) override;
    void process(int n) override;
    void processAsleep(int n) override;
    void reset() override;

    const StereoLevelMeter& meter(int channel) const noexcept { return meters_[channel]; }

private:
    void publish();
    void reportAll();
    StereoLevelMeter meters_[2];
};

CModule* create_double_stereo_mixer_with_vu_meter(const char* line) noexcept;

} // namespace qel
