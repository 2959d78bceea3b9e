// TempoPulseClock: the square-wave clock that tempo-synced modules run at their own tempo or take
// from an input, and the rising edges they count on it.
#pragma once

#include <cstdint>

namespace qel {

struct TempoPulseClock {
    float level = 0.0f;      // the clock value of the last sample
    int32_t high = 0;        // 1 from a rising edge until the clock falls below 0.1
    float counter = 0.0f;    // samples since the own clock last toggled
    float halfPeriod = 0.0f; // samples between the own clock's toggles

    // 240 cycles per quarter note, as the transport's clock runs.
    static float halfPeriodAt(float sampleRate, float tempo) noexcept
    {
        return sampleRate * 30.0f / (240.0f * tempo);
    }

    void restart() noexcept
    {
        level = 0.0f;
        high = 0;
        counter = 0.0f;
    }

    // One sample. Source 0 runs the own clock, 1 takes the input sample, any other holds the last
    // value. True at a rising edge: the clock reaching 0.1 after it fell below.
    bool step(int32_t source, float input) noexcept
    {
        if (source == 1) {
            level = input;
        } else if (source == 0) {
            counter += 1.0f;
            if (counter > halfPeriod) {
                counter -= halfPeriod;
                level = level > 0.5f ? 0.0f : 1.0f;
            }
        }
        if (level < 0.1f) {
            high = 0;
            return false;
        }
        if (high != 0)
            return false;
        high = 1;
        return true;
    }
};

} // namespace qel
