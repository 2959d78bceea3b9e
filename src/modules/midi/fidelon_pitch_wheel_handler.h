// The pitch-wheel handler ("fidelon_pitch_wheel_handler"): a bend signal split into an upward part
// and a downward part folded into the pitch, with a 100 ms crossfade between the two ways.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"
#include "params/smooth_var.h"

namespace qel {

class FidelonPitchWheelHandler : public StandardModule {
public:
    static constexpr const char* kTypeName = "fidelon_pitch_wheel_handler";
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 4;

    // "pitch" (id 2), 0 .. 4, added to the bend input.
    ModulatableParameter<DirectSmoothParameter> pitch;

    void setUp(std::istream& in) override;
    void reset() override;
    void process(int n) override;

    const SmoothVar& crossfade() const noexcept { return crossfade_; }

private:
    void snapAll() noexcept;

    // 1 while the bend rests at or below 0, 0 while it is above.
    SmoothVar crossfade_{1.0f, 1.0f, 0};
    // The first block after construction or a reset starts on the targets.
    bool snapPending_ = true;
};

CModule* create_fidelon_pitch_wheel_handler(const char* line) noexcept;

} // namespace qel
