// LfoWaveform: the eleven LFO shapes over a 0..1 phase, and the per-sample clocked phase step.
#pragma once

#include "dsp/lfo_sine.h"
#include "dsp/beat_clock.h"
#include "platform/rand15.h"

#include <cstdint>

namespace qel {

// A plain record embedded in its module; the module calls init when it is created and sets the
// shape and width from its parameters. Evaluated on the audio thread only.
struct LfoWaveform {
    enum Shape : int32_t {
        kSquareLowFirst = 0,
        kTriangle = 1,
        kSine = 2,
        kRampUp = 3,
        kRampDown = 4,
        kHeldValue = 5,
        kLineFromPrevious = 6,
        kSampleAndHold = 7,
        kRandomRamp = 8,
        kTwoSegments = 9,
        kSquareHighFirst = 10,
    };

    int32_t shape = kSine;
    float width = 0.5f;      // where the square switches, the triangle peaks, the first segment ends
    float fallLength = 0.5f; // 1 - width
    float held = 0.0f;       // the random value being held, -1 to +1
    float previous = 0.0f;   // the one held before it
    float slope1 = -4.0f, slope2 = 4.0f;  // the two segments of shape 9
    float offset1 = 1.0f, offset2 = -3.0f;
    float increment = 0.0f;  // for a user that keeps its phase here
    float phase = 0.0f;
    float lastPhase = 0.0f;  // the phase of the previous evaluation, to see a cycle wrap
    Rand15 random{0u};       // seeded by init: voice copies do not repeat each other

    // Start values with the given shape; seeds the generator and draws previous, then held.
    void init(int32_t shapeNumber, uint32_t seed = Rand15::nextInstanceSeed()) noexcept;

    // Width 0 to 1 (clamped); also moves the two segments of shape 9 so that they meet -1
    // at 0.9 w + 0.05.
    void setWidth(float w) noexcept;

    // -1 to 1 - 2^-14, from one 15-bit draw.
    float drawRandom() noexcept
    {
        const float unit = static_cast<float>(random.next() * (1.0 / 32768.0));
        return 2.0f * unit - 1.0f;
    }

    // The value of the current shape at phase x (0 to 1, 1 itself included). Shapes 7 and 8 draw
    // a new value when x is below the phase of the previous call (the cycle wrapped).
    float valueAt(float x) noexcept
    {
        float value;
        switch (shape) {
        case kSquareLowFirst:
            value = x < width ? -1.0f : 1.0f;
            break;
        case kTriangle:
            if (x < width)
                value = 2.0f * x / width - 1.0f;
            else if (fallLength > 0.0f)
                value = 2.0f * (width - x) / fallLength + 1.0f;
            else
                value = -1.0f; // width 1: the end point of the falling line
            break;
        case kRampUp:
            value = 2.0f * x - 1.0f;
            break;
        case kRampDown:
            value = 1.0f - 2.0f * x;
            break;
        case kHeldValue:
            value = held;
            break;
        case kLineFromPrevious:
            value = previous + (held - previous) * x;
            break;
        case kSampleAndHold:
            if (x < lastPhase) {
                previous = held;
                held = drawRandom();
            }
            value = held;
            break;
        case kRandomRamp:
            if (x < lastPhase) {
                previous = held;
                held = drawRandom();
            }
            value = previous + (held - previous) * x;
            break;
        case kTwoSegments:
            if (x < width)
                value = slope1 * x + offset1;
            else if (x < 1.0f)
                value = slope2 * x + offset2;
            else
                value = slope1 + offset1;
            break;
        case kSquareHighFirst:
            value = x < width ? 1.0f : -1.0f;
            break;
        default:
            value = lfoSine(x);
            break;
        }
        lastPhase = x;
        return value;
    }
};

// One sample of a clock-driven LFO: advances the clock (reset input, external clock input, rate
// factor) and evaluates the waveform at the new phase.
inline float advanceClockedPhase(BeatClock& clock, LfoWaveform& waveform, float clockIn, float resetIn,
                                 float rateFactor) noexcept
{
    clock.tick(resetIn, clockIn, rateFactor);
    return waveform.valueAt(clock.phase);
}

} // namespace qel
