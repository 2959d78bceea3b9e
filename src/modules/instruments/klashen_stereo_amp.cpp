// The Klashen stereo amp: new gain and pan targets are taken only once the previous ramps have ended.
#include "modules/instruments/klashen_stereo_amp.h"

#include "modular/adapters.h"

#include <algorithm>

namespace qel {

void KlashenStereoAmp::setUp(std::istream&)
{
    const int length = sampleRate() / 500;
    leftGain = SmoothVar(1.0f, 1.0f, length);
    rightGain = SmoothVar(1.0f, 1.0f, length);
    lastPanInput_ = 0.0f;
    gain.init(1, 0.0f, 2.0f, 1.0f, "gain", 10);
    pan.init(2, -1.0f, 1.0f, 0.0f, "pan", 22);
    registerParameter(&gain);
    registerParameter(&pan);
}

// Left and right gains of a pan position: the far side falls linearly, the near side keeps the gain.
void KlashenStereoAmp::aim(float p, float g) noexcept
{
    leftGain.setTarget((p < 0.0f ? 1.0f : 1.0f - p) * g);
    rightGain.setTarget((p >= 0.0f ? 1.0f : 1.0f + p) * g);
}

void KlashenStereoAmp::process(int n)
{
    const float* left = inputBuffer(1);
    const float* right = inputBuffer(2);
    const float* panIn = inputBuffer(3);
    float* outLeft = outputBuffer(1);
    float* outRight = outputBuffer(2);
    if (!left || !right || !panIn || !outLeft || !outRight)
        return;
    for (int i = 0; i < n; ++i) {
        lastPanInput_ = panIn[i];
        if (leftGain.current == leftGain.target && rightGain.current == rightGain.target)
            aim(std::clamp(panIn[i] + pan.data.value, -1.0f, 1.0f), gain.data.value);
        outLeft[i] = leftGain.current * left[i];
        outRight[i] = rightGain.current * right[i];
        leftGain.advance();
        rightGain.advance();
    }
}

void KlashenStereoAmp::parameterChanged(int, int cause)
{
    if (cause == kChangeRegistered)
        return;
    aim(std::clamp(lastPanInput_ + pan.data.value, -1.0f, 1.0f), gain.data.value);
    if (cause != kChangeMessage)
        reset();
}

void KlashenStereoAmp::reset()
{
    StandardModule::reset();
    leftGain.snap();
    rightGain.snap();
}

CModule* create_klashen_stereo_amp(const char* line) noexcept
{
    return createAdaptedModule<KlashenStereoAmp>("klashen_stereo_amp", line);
}

} // namespace qel
