// OnOffFade: the linear fade between a dry and a processed signal that effects run when switched on or off.
#pragma once

#include "dsp/linear_ramp.h"

#include <cstdint>

namespace qel {

// A plain record embedded in its module. The ramp holds the wet share (1 fully processed, 0 dry);
// `fading` stays raised until the owner sees the ramp land on its target.
struct OnOffFade {
    LinearRamp ramp;
    uint8_t on = 1;
    uint8_t fading = 0;

    // Length in samples: int(0.05 * rate), held within the integer range; starts fully on.
    void init(float sampleRate) noexcept
    {
        const float length = 0.05f * sampleRate;
        ramp.length = length < 2.0e9f ? static_cast<int>(length) : 2000000000;
        ramp.jumpTo(1.0f);
        on = 1;
        fading = 0;
    }

    // Lands on 1 or 0 at once, the flags as given.
    void setAt(float value, bool isOn) noexcept
    {
        ramp.jumpTo(value);
        on = isOn ? 1 : 0;
        fading = 0;
    }

    void fadeIn() noexcept
    {
        if (on)
            return;
        ramp.setTarget(1.0f);
        on = 1;
        fading = 1;
    }

    void fadeOut() noexcept
    {
        if (!on)
            return;
        ramp.setTarget(0.0f);
        on = 0;
        fading = 1;
    }

    // Neither on nor on its way: the owner passes its input through untouched.
    bool bypassed() const noexcept { return !on && !fading; }

    // One sample of the crossfade: the wet share before the ramp's step.
    float mix(float dry, float wet) noexcept
    {
        const float r = ramp.current;
        ramp.advance();
        return dry + (wet - dry) * r;
    }

    // After a block: a fade whose ramp has landed is over.
    void settle() noexcept
    {
        if (fading && !ramp.isRamping())
            fading = 0;
    }
};

} // namespace qel
