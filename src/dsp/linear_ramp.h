// LinearRamp: the linear smoother of smoothed parameters, record-style modules and biquad coefficients.
#pragma once

namespace qel {

// Plain record (it is embedded in module records): current, target, step, remaining, length.
// Advanced one sample at a time by its owner; the last step lands exactly on the target.
struct LinearRamp {
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int remaining = 0;
    int length = 0;

    // A target equal to the current value stops the ramp; length 0 jumps at once.
    void setTarget(float newTarget) noexcept
    {
        target = newTarget;
        if (newTarget == current) {
            remaining = 0;
            return;
        }
        remaining = length;
        if (length == 0)
            current = newTarget;
        else
            step = (newTarget - current) / static_cast<float>(length);
    }

    // Sets current and target without a ramp.
    void jumpTo(float value) noexcept
    {
        current = value;
        target = value;
        remaining = 0;
    }

    // Ends any running ramp at once on its target.
    void snap() noexcept
    {
        current = target;
        remaining = 0;
    }

    float advance() noexcept
    {
        if (remaining == 0)
            return current;
        if (remaining == 1)
            current = target;
        else
            current += step;
        --remaining;
        return current;
    }

    bool isRamping() const noexcept { return remaining != 0; }
};

} // namespace qel
