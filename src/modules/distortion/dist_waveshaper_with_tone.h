// DistWaveshaperWithToneModule ("dist_waveshaper_with_tone"): the distortion followed by a tilt
// tone of two first-order shelves and a dry/wet mix.
#pragma once

#include "modules/distortion/dist_waveshaper.h"

namespace qel {

class DistWaveshaperWithToneModule : public DistWaveshaperModule {
public:
    enum ToneParameterId : int {
        kToneId = 100,
        kMixId = 101,
    };

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    void reset() override;

    // The tone value scaled by its modulation in octaves: above 1 cuts the lows, below 1 the highs.
    float tilt() const noexcept;

    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> tone;
    ModulatableParameter<SmoothParameter_T<LinearDriver>> mix;
    RampedBiquad lowShelf{};  // 200 Hz
    RampedBiquad highShelf{}; // 3000 Hz
};

// A plain factory: the multi-effect builds its distortions with it outside the type repository.
CModule* create_dist_waveshaper_with_tone(const char* line);

} // namespace qel
