// LevelModule ("level_rms"): RMS and peak readings as choices of a 128-step decibel scale, a clip
// lamp held 10 s, and an adjustable integration time.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/enum_parameter.h"
#include "params/parameter_t.h"

namespace qel {

class LevelModule : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 0;

    Parameter_T<LinearDriver, ParameterFloatValue> integrationTime; // id 1, seconds
    EnumParameter clip;                                             // id 2, "Good" / "Clipped"
    EnumParameter rms;                                              // id 3
    EnumParameter peakReading;                                      // id 4

    // Reads the scale's offset d: label i is "i - 127 - d dB".
    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;

private:
    float k_ = 0.0f;
    float kMinusOne_ = 0.0f;
    float meanSquare_ = 0.0f;
    float peak_ = 0.0f; // squared sample
    bool clipFlag_ = false;
    int clipHold_ = 0;
    int peakHold_ = 5;
    int countdown_ = 0;
};

CModule* create_level_rms(const char* line) noexcept;

} // namespace qel
