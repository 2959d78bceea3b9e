// DistWaveshaperModule ("dist_waveshaper"): pre-gain and bias, a chosen waveshaper at a chosen
// oversampling, a 20 Hz DC blocker and post-gain; publishes a text that draws the chosen curve.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "dsp/ramped_biquad.h"
#include "dsp/waveshaper.h"
#include "params/enum_parameter.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"
#include "params/smooth_parameter.h"
#include "params/string_parameter.h"

#include <memory>

namespace qel {

class DistWaveshaperModule : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    static constexpr int kShapes = 8;
    static constexpr int kOversamplings = 4;
    // Columns 0..3 play audio; the last one is the same curve without oversampling, for drawing.
    static constexpr int kDrawingColumn = kOversamplings;
    static constexpr int kCurvePoints = 101;
    static constexpr std::size_t kCurveTextCapacity = 10000;

    enum ParameterId : int {
        kOnOffId = 65535,
        kShapeId = 1,
        kOversamplingId = 2,
        kPreGainId = 3,
        kPostGainId = 4,
        kBiasId = 5,
        kCurveTextId = 6,
    };

    void setUp(std::istream& in) override;
    void release() override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    void reset() override;

    // The row and column the parameters choose, kept inside the table whatever a message set.
    int shapeRow() const noexcept;
    int oversamplingColumn() const noexcept;
    Waveshaper* shaper(int row, int column) const noexcept;
    const std::string& curveText() const noexcept { return curveText_.value; }

    EnumParameter onOff;
    EnumParameter shape;
    EnumParameter oversampling;
    ModulatableParameter<SmoothParameter_T<ExponentialDriver>> preGain;
    ModulatableParameter<SmoothParameter_T<ExponentialDriver>> postGain;
    Parameter_T<LinearDriver, ParameterFloatValue> bias;
    RampedBiquad dcBlocker{};

protected:
    // Every ramp of the section at 30 samples, the module's rate, output gain 1.
    void initialiseSection(RampedBiquad& section) const noexcept;

    // The reduced step of a section that only ever holds first-order designs: only b0, b1, a0 and
    // a1 take part and advance, and only x1 and y1 are kept.
    static float firstOrderStep(RampedBiquad& s, float x) noexcept
    {
        const float b0 = s.b0.current, b1 = s.b1.current, a0 = s.a0.current, a1 = s.a1.current;
        s.b0.advance();
        s.b1.advance();
        s.a0.advance();
        s.a1.advance();
        const float y = (b0 * (x + RampedBiquad::kDenormalGuard) + b1 * s.x1 - a1 * s.y1) / a0;
        s.x1 = x;
        s.y1 = y;
        return y;
    }

private:
    void distort(const float* in, float* out, int n) noexcept;
    void rebuildCurveText() noexcept;

    StringParameter curveText_;
    std::unique_ptr<Waveshaper> shapers_[kShapes][kOversamplings + 1];
    float work_[kMaxChunk] = {};
};

CModule* create_dist_waveshaper(const char* line);

} // namespace qel
