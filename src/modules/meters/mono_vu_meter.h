// MonoVuMeter ("mono_vu_meter"): the RMS reading in decibels and a clip lamp of one signal; asleep,
// the reading falls back and then stops.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "dsp/stereo_level_meter.h"

namespace qel {

class MonoVuMeter : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 0;

    DirectParameter rmsReading;  // "RMS", id 0
    DirectParameter clipReading; // "Clip", id 1

    void setUp(std::istream& in) override;
    void process(int n) override;
    void reset() override;
    void processAsleep(int n) override;

    // The meter channel (its left side; the right side follows the same signal).
    const StereoLevelMeter& meter() const noexcept { return meter_; }

private:
    void publish();
    StereoLevelMeter meter_;
    bool peaksPending_ = false;
    bool active_ = false;
};

CModule* create_mono_vu_meter(const char* line) noexcept;

} // namespace qel
