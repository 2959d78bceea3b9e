// PlektoEq: a message glides the redesigned section over 30 samples; registration and loading
// land on the design at once with cleared states. Switched off, the sections stand still.
#include "modules/instruments/plekto_eq.h"

#include "modular/adapters.h"

#include <algorithm>

namespace qel {

namespace {

// Values reach the parameters unclamped by value messages and state texts; the shelf and peak
// designs need them inside the ranges (a negative gain makes the shelves NaN, a mid frequency
// far above its range an unstable peak).
float inRange(const Parameter_T<ExponentialDriver, ParameterFloatValue>& p) noexcept
{
    const float v = p.getValue();
    if (!(v >= p.lower))
        return p.lower;
    return std::min(v, p.upper);
}

} // namespace

void PlektoEq::setUp(std::istream&)
{
    for (RampedBiquad* s : {&lowCutSection, &lowShelf, &midPeak, &highShelf})
        initialiseEqSection(*s, sampleRate(), 30);
    onOff.init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", 9);
    lowCut.init(kLowCut, 16.0f, 1000.0f, 16.0f, "low_cut", 3);
    lowGain.init(kLowGain, 0.17f, 5.8f, 1.0f, "low_gain", 10);
    midGain.init(kMidGain, 0.17f, 5.8f, 1.0f, "mid_gain", 10);
    midFreq.init(kMidFreq, 120.0f, 2500.0f, 250.0f, "mid_freq", 3);
    highGain.init(kHighGain, 0.17f, 5.8f, 1.0f, "high_gain", 10);
    registerParameter(&onOff);
    registerParameter(&lowCut);
    registerParameter(&lowGain);
    registerParameter(&midGain);
    registerParameter(&midFreq);
    registerParameter(&highGain);
}

void PlektoEq::parameterChanged(int parameterId, int cause)
{
    const float rate = static_cast<float>(sampleRate());
    RampedBiquad* section = nullptr;
    switch (parameterId) {
    case kLowCut:
        section = &lowCutSection;
        section->setHighpass(lowCut.getValue() * 6.2831855f / rate, 0.0f, 0.7f, 0.0f);
        break;
    case kLowGain:
        section = &lowShelf;
        section->setLowShelf(3141.5928f / rate, inRange(lowGain), 0.6f);
        break;
    case kMidGain:
    case kMidFreq:
        section = &midPeak;
        section->setSimplePeak(inRange(midFreq) * 6.2831855f / rate, inRange(midGain), 0.4f);
        break;
    case kHighGain:
        section = &highShelf;
        section->setHighShelf(18849.557f / rate, inRange(highGain), 0.6f);
        break;
    default:
        return; // on_off is read in process
    }
    if (cause != kChangeMessage)
        section->reset();
}

void PlektoEq::process(int n)
{
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    if (!in || !out)
        return;
    if (onOff.getPosition() == 0) {
        std::copy(in, in + n, out);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const float a = lowCutSection.processSample(in[i]);
        const float b = lowShelf.processSample(a);
        const float c = midPeak.processSample(b);
        out[i] = highShelf.processSample(c);
    }
}

CModule* create_plekto_eq(const char* line) noexcept { return createAdaptedModule<PlektoEq>(PlektoEq::kTypeName, line); }

} // namespace qel
