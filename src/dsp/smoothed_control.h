// SmoothedControl and ControlOutput: the named control inputs and scalar outputs of kernel-graph nodes.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace qel {

// A control reads its wanted target through `source` (its own `target` unless the owner aims it
// at a float of its own), clamps it and moves `current` towards it once per call of next().
// Plain value code: no allocation, no locking, no virtual dispatch, cheap enough per block.
struct SmoothedControl {
    enum Kind : int32_t {
        kImmediate = 0,
        kStepped = 1,
        kExponential = 4,
        kLinearStep = 5,
        kLinearTimed = 6,
    };

    const char* name = nullptr;
    float min = std::numeric_limits<float>::lowest();
    float max = std::numeric_limits<float>::max();
    int32_t kind = kImmediate;
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;         // increment (kinds 5, 6) or factor (kind 4)
    float floor = 0.0f;        // kind 4: first value when rising from 0, and the level where a fall to 0 ends
    float rampLength = 1.0f;   // kind 6: calls a change takes
    uint8_t dirty = 1;         // the value must be taken as a jump; cleared by next()
    float triggerThreshold = 0.5f;
    float* source = &target;
    // Kept for a host-side reporter; no smoothing operation reads or writes them.
    float reportLow = 0.0f;
    float reportHigh = 1.0f;
    float reportLast = std::numeric_limits<float>::lowest();
    uint8_t reportEnabled = 0;
    uint8_t reportPending = 0;

    SmoothedControl() noexcept = default;
    // A copy that followed its own target follows the copy's own target, never the original's.
    SmoothedControl(const SmoothedControl& other) noexcept { *this = other; }
    SmoothedControl& operator=(const SmoothedControl& other) noexcept
    {
        if (this == &other)
            return *this;
        name = other.name;
        min = other.min;
        max = other.max;
        kind = other.kind;
        current = other.current;
        target = other.target;
        step = other.step;
        floor = other.floor;
        rampLength = other.rampLength;
        dirty = other.dirty;
        triggerThreshold = other.triggerThreshold;
        source = other.source == &other.target ? &target : other.source;
        reportLow = other.reportLow;
        reportHigh = other.reportHigh;
        reportLast = other.reportLast;
        reportEnabled = other.reportEnabled;
        reportPending = other.reportPending;
        return *this;
    }

    float clamp(float value) const noexcept
    {
        if (value < min)
            return min;
        if (value > max)
            return max;
        return value;
    }

    // Takes a new target. The comparison is made after clamping, so that a source parked
    // outside the range does not restart a timed ramp on every call. A NaN is no change.
    void setTarget(float value) noexcept
    {
        if (std::isnan(value))
            return;
        const float limited = clamp(value);
        if (limited == target)
            return;
        if (kind == kLinearTimed)
            step = std::fabs(current - limited) / rampLength;
        target = limited;
    }

    float readSource() noexcept
    {
        if (source)
            setTarget(*source);
        return target;
    }

    float next() noexcept
    {
        readSource();
        advance();
        dirty = 0;
        return current;
    }

    // next(), and where the value stands against the trigger threshold:
    // 2 rising across it, 3 falling across it, 1 at or above it both times, 0 below it both times.
    int nextWithTrigger() noexcept;

    // readSource(), then whether the node has something to recompute.
    bool isPending() noexcept;

    // The following next() returns the target at once and reports a jump through `dirty`.
    void snapToTarget() noexcept;

private:
    void advance() noexcept
    {
        if (target == current || std::isnan(target) || std::isnan(current))
            return;
        switch (kind) {
        case kLinearStep:
        case kLinearTimed:
            if (target >= current) {
                current += step;
                if (current > target)
                    current = target;
            } else {
                current -= step;
                if (current < target)
                    current = target;
            }
            break;
        case kExponential:
            if (target >= current) {
                if (current == 0.0f) {
                    current = floor;
                } else {
                    current *= step;
                    if (current > target)
                        current = target;
                }
            } else {
                current /= step;
                if (current < target)
                    current = target;
                else if (target == 0.0f && current < floor)
                    current = 0.0f;
            }
            break;
        case kStepped:
            target = std::floor(target);
            current = target;
            break;
        default:
            current = target;
            break;
        }
    }
};

// A node's named scalar output; the graph reads `value` directly.
struct ControlOutput {
    const char* name = nullptr;
    float value = 0.0f;
    float reportLow = 0.0f;
    float reportHigh = 1.0f;
    float reportLast = std::numeric_limits<float>::lowest();
    uint8_t reportEnabled = 0;
    uint8_t reportPending = 0;
};

} // namespace qel
