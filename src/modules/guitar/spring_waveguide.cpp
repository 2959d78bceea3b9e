// SpringWaveguide: positions, far-end reflection, diffuser and scattering point.
#include "modules/guitar/spring_waveguide.h"

#include "modular/record_controls.h"

#include <cstring>

namespace qel {

int32_t SpringWaveguide::delayOf(float seconds, float rate) noexcept
{
    const float product = seconds * rate;
    // The negated test also sends NaN to 0 along with negative products. Example: 0.03 s at 44100
    // Hz gives 1323.
    if (!(product > 0.0f))
        return 0;
    return static_cast<int32_t>(product < kLongestDelay ? product : kLongestDelay);
}

void SpringWaveguide::initialise(float rate, float delaySeconds, float lengthRatio) noexcept
{
    sampleRate = rate;
    delaySamples = delayOf(delaySeconds, rate);
    junctionSamples = truncateToInt(static_cast<double>(static_cast<float>(delaySamples) * lengthRatio));
    forwardRead = backwardRead = 1;
    // With reads at 1 and writes at D, a sample written now is read D − 1 steps later in both
    // lines.
    forwardWrite = backwardWrite = diffuserIn = diffuserOut = static_cast<uint32_t>(delaySamples) & kMask;
    lowpassState = 0.0f;
    clearAllLines();
}

void SpringWaveguide::setDelay(float delaySeconds, float lengthRatio) noexcept
{
    delaySamples = delayOf(delaySeconds, sampleRate);
    // The forward write position and the backward read position stay put; the other two move so
    // that the D − 1 gap holds again.
    const uint32_t d = static_cast<uint32_t>(delaySamples);
    backwardWrite = (backwardRead + d - 1) & kMask;
    forwardRead = (forwardWrite - d + 1) & kMask;
    setLengthRatio(lengthRatio);
}

void SpringWaveguide::setLengthRatio(float lengthRatio) noexcept
{
    junctionSamples = truncateToInt(static_cast<double>(static_cast<float>(delaySamples) * lengthRatio));
    lowpassState = 0.0f;
    clearMainLines();
}

void SpringWaveguide::setLowpass(float f) noexcept
{
    // The bilinear one-pole: f = 2 gives a gain of 0.5 and a feedback of 0.
    lowpassGain = f / (f + 2.0f);
    lowpassFeedback = (f - 2.0f) / (f + 2.0f);
}

void SpringWaveguide::clearMainLines() noexcept
{
    std::memset(forwardLine, 0, sizeof forwardLine);
    std::memset(backwardLine, 0, sizeof backwardLine);
}

void SpringWaveguide::clearAllLines() noexcept
{
    clearMainLines();
    std::memset(diffuserInLine, 0, sizeof diffuserInLine);
    std::memset(diffuserOutLine, 0, sizeof diffuserOutLine);
}

float SpringWaveguide::process(float x, float g, int32_t m, float damping) noexcept
{
    const uint32_t lag = static_cast<uint32_t>(m);
    // The input end takes the returning backward wave, negated, along with the input.
    forwardLine[forwardWrite] = x - backwardLine[backwardRead];
    const float a = forwardLine[forwardRead];
    diffuserInLine[diffuserIn] = a;
    // All-pass: with g = 0 the arriving wave passes m samples late.
    const float d = diffuserOutLine[(diffuserOut - lag) & kMask] * g + (diffuserInLine[(diffuserIn - lag) & kMask] - a * g);
    diffuserOutLine[diffuserOut] = d;
    // The arriving sample is replaced by its diffused value. The lowpass then averages it with the
    // sample before it.
    forwardLine[forwardRead] = d;
    const float y = (d * lowpassGain + forwardLine[(forwardRead - 1) & kMask] * lowpassGain) * damping -
                    lowpassState * lowpassFeedback;
    // The far end's output is the lowpassed, damped wave, sent back along the backward line.
    backwardLine[backwardWrite] = y;
    const uint32_t l = static_cast<uint32_t>(junctionSamples);
    const uint32_t p = (forwardWrite - l) & kMask;
    const uint32_t q = (backwardRead + l - 1) & kMask;
    // The scattering point sits L samples from the input end in both lines. With k = 0 (surface
    // ratio 1), u is 0 and nothing scatters.
    const float u = (forwardLine[p] - backwardLine[q]) * junctionCoefficient;
    forwardLine[p] += u;
    backwardLine[q] += u;
    // The output is read after the scattering, in case the junction wrote to this slot.
    const float out = forwardLine[forwardRead];
    lowpassState = y;
    forwardRead = (forwardRead + 1) & kMask;
    backwardRead = (backwardRead + 1) & kMask;
    forwardWrite = (forwardWrite + 1) & kMask;
    backwardWrite = (backwardWrite + 1) & kMask;
    diffuserIn = (diffuserIn + 1) & kMask;
    diffuserOut = (diffuserOut + 1) & kMask;
    return out;
}

} // namespace qel
