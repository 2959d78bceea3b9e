// EffectEq3: a message glides a band to its new design over 30 samples; a load or a registration
// jumps there and starts the band from silence.
#include "modules/effects/equalisers/effect_eq_3.h"

#include "modular/adapters.h"

#include <algorithm>

namespace qel {

namespace {

constexpr int kDisplayLinearAsDb = 10;

// The corners in radians per sample times the rate: 2π·100, 2π·800 and 2π·6400.
constexpr float kLowCornerTimesRate = 628.31854f;
constexpr float kMidCornerTimesRate = 5026.5483f;
constexpr float kHighCornerTimesRate = 40212.387f;

// Loads and messages reach the gains unclamped; a gain of 0 or below would make the shelves
// divide by zero and the peak take a square root of a negative number.
float designGain(float g) noexcept
{
    if (!(g >= EffectEq3::kMinGain))
        return EffectEq3::kMinGain;
    return std::min(g, EffectEq3::kMaxGain);
}

} // namespace

void EffectEq3::setUp(std::istream&)
{
    for (RampedBiquad& band : bands)
        initialiseEqSection(band, sampleRate(), kRampLength);
    lowGain.init(kLowGainId, kMinGain, kMaxGain, 1.0f, "low_gain", kDisplayLinearAsDb);
    midGain.init(kMidGainId, kMinGain, kMaxGain, 1.0f, "mid_gain", kDisplayLinearAsDb);
    highGain.init(kHighGainId, kMinGain, kMaxGain, 1.0f, "high_gain", kDisplayLinearAsDb);
    registerParameter(&lowGain);
    registerParameter(&midGain);
    registerParameter(&highGain);
}

void EffectEq3::design(Band band) noexcept
{
    const float rate = static_cast<float>(sampleRate());
    RampedBiquad& s = bands[band];
    switch (band) {
    case kLow:
        s.setFirstOrderLowShelf(kLowCornerTimesRate / rate, designGain(lowGain.getValue()));
        break;
    case kMid:
        s.setPeak(kMidCornerTimesRate / rate, designGain(midGain.getValue()), kMidQ);
        break;
    case kHigh:
        s.setFirstOrderHighShelf(kHighCornerTimesRate / rate, designGain(highGain.getValue()));
        break;
    default:
        break;
    }
}

void EffectEq3::parameterChanged(int parameterId, int cause)
{
    if (parameterId < kLowGainId || parameterId > kHighGainId)
        return;
    const Band band = static_cast<Band>(parameterId - kLowGainId);
    design(band);
    if (cause != kChangeMessage)
        bands[band].reset();
}

void EffectEq3::reset()
{
    for (RampedBiquad& band : bands)
        band.reset();
}

void EffectEq3::process(int n)
{
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    if (!in || !out)
        return;
    RampedBiquad& low = bands[kLow];
    RampedBiquad& mid = bands[kMid];
    RampedBiquad& high = bands[kHigh];
    for (int i = 0; i < n; ++i)
        out[i] = high.processSample(mid.processSample(low.processSample(in[i])));
}

CModule* create_effect_eq_3(const char* line) noexcept { return createAdaptedModule<EffectEq3>(EffectEq3::kTypeName, line); }

} // namespace qel
