// MiniVuMeter ("mini_vu_meter"): stereo RMS readings that fall back slowly and peaks held 0.1 s,
// in decibels; asleep, the RMS readings keep falling towards -210.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/meters/meter_ballistics.h"
#include "params/direct_parameter.h"

namespace qel {

class MiniVuMeter : public StandardModule {
public:
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 0;

    DirectParameter leftRms;   // "LeftRMS", id 0
    DirectParameter rightRms;  // "RightRMS", id 1
    DirectParameter leftPeak;  // "LeftPeak", id 2
    DirectParameter rightPeak; // "RightPeak", id 3

    void setUp(std::istream& in) override;
    void process(int n) override;
    void reset() override;
    void processAsleep(int n) override;
    void parameterChanged(int, int) override {}

private:
    DecibelMeterSide sides_[2];
    bool peaksPending_ = false;
    bool active_ = false;
};

CModule* create_mini_vu_meter(const char* line) noexcept;

} // namespace qel
