// SmoothStereoSelector: pairs fade in and out on their own ramps; a pair resting at 0 costs nothing.
#include "modules/controls/smooth_stereo_selector.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"

#include <algorithm>

namespace qel {

void SmoothStereoSelector::setUp(std::istream&)
{
    // Each gain ramps over 10 ms at the current rate; pair 0 starts fully on and the others off,
    // with nothing in motion.
    const int length = tenMillisecondRamp(sampleRate());
    for (int k = 0; k < kPairs; ++k) {
        const float start = k == 0 ? 1.0f : 0.0f;
        pairGains[k] = SmoothVar(start, start, length);
    }
    initDirectParameter(selector, 1, "Selector", 0.0f, -kUnboundedValue, kUnboundedValue);
    registerParameter(&selector);
}

void SmoothStereoSelector::parameterChanged(int, int)
{
    for (int k = 0; k < kPairs; ++k) {
        // An exact float match: 2.5 or 12 matches no pair, so every pair fades to silence.
        const float wanted = selector.value == static_cast<float>(k) ? 1.0f : 0.0f;
        // A ramp already heading there keeps going; a turned-around one restarts from where it is.
        if (pairGains[k].target != wanted)
            pairGains[k].setTarget(wanted);
    }
}

void SmoothStereoSelector::process(int n)
{
    if (n <= 0)
        return;
    float* outL = outputBuffer(1);
    float* outR = outputBuffer(2);
    // Outputs are cleared first because pairs add in; during a crossfade the old and new pairs
    // both sound.
    std::fill_n(outL, n, 0.0f);
    std::fill_n(outR, n, 0.0f);
    for (int k = 0; k < kPairs; ++k) {
        SmoothVar& g = pairGains[k];
        // A pair is skipped only while its gain rests at or below 0, and then its inputs are not
        // read.
        if (g.target <= 0.0f && g.current == g.target)
            continue;
        const float* inL = inputBuffer(2 * k + 1);
        const float* inR = inputBuffer(2 * k + 2);
        for (int i = 0; i < n; ++i) {
            outL[i] += inL[i] * g.current;
            outR[i] += inR[i] * g.current;
            // Each pair's gain steps once per sample on its own ramp.
            g.advance();
        }
    }
}

void SmoothStereoSelector::reset()
{
    // The selector value is left alone, so the same pair stays chosen.
    for (SmoothVar& g : pairGains)
        g.snap();
}

CModule* create_smooth_stereo_selector(const char* line) noexcept
{
    return createAdaptedModule<SmoothStereoSelector>("smooth_stereo_selector", line);
}

} // namespace qel
