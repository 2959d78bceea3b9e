// Parameter set-up and ramp lengths shared by the gains, mixers and selectors.
#include "modular/gain_stages.h"

namespace qel {

void initDirectParameter(DirectParameter& parameter, int id, const char* name, float value, float min, float max)
{
    parameter.index = id;
    parameter.name = name;
    parameter.min = min;
    parameter.max = max;
    parameter.value = value;
    // changed starts false so the default is not taken as a new setting.
    parameter.changed = false;
}

void initSmoothParameter(DirectSmoothParameter& parameter, int id, const char* name, float value, float min, float max,
                         int rampLength)
{
    parameter.index = id;
    parameter.name = name;
    parameter.min = min;
    parameter.max = max;
    parameter.ramp.length = rampLength;
    parameter.ramp.jumpTo(value);
    parameter.changed = false;
}

int hundredMillisecondRamp(int sampleRate) noexcept
{
    // Truncates toward zero: 44100 gives 4410.
    return static_cast<int>(static_cast<double>(sampleRate) * 0.1);
}

int singleMillisecondRamp(int sampleRate) noexcept
{
    // 44100 gives 44, since 44.1 is truncated; 0.001f is inexact, so the product is rounded to
    // float before truncation.
    return static_cast<int>(static_cast<float>(sampleRate) * 0.001f);
}

int fiftyMillisecondRamp(int sampleRate) noexcept
{
    // 44100 gives 2205 and 48000 gives 2400.
    return static_cast<int>(static_cast<float>(sampleRate) * 0.05f);
}

} // namespace qel
