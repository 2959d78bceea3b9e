// MultiSegmentEnvelope: the breakpoint envelope (linear or exponential segments, sustain, loop,
// damped retrigger) that envelope, noise, pitch and control modules embed.
#pragma once

#include <cstdint>
#include <vector>

namespace qel {

// Plain record: the owner adds its points once at set-up, sets the configuration fields
// directly, stores its rate into sampleRate and shortTestRate, and calls process() per sample.
// Nothing allocates after the points are added.
struct MultiSegmentEnvelope {
    struct Point {
        std::int32_t curve = 0; // kExponential, anything else is linear
        bool isSustain = false; // informative; the envelope follows sustainIndex
        float level = 0.0f;
        float time = 0.0f; // seconds
        float levelDepth = 0.0f; // level factor = fastPow2(level input * levelDepth)
        float timeDepth = 0.0f; // time factor = fastPow2(-time input * timeDepth)
        bool setLevelWhenSkipped = true;

        // Starts this point's segment on env from env.value.
        void startRamp(MultiSegmentEnvelope& env, float levelInput, float timeInput) const noexcept;
    };

    static constexpr std::int32_t kExponential = 1;
    // An exponential step covers 1 - e^-3.49 of the way to an aim set this much beyond the
    // target, so that it ends close to the target; the value then lands on it exactly.
    static constexpr float kApproach = 3.4906588f;
    static constexpr float kAimOvershoot = 1.0313935f;
    // Below this a retrigger restarts at once instead of damping.
    static constexpr float kDampThreshold = 0.0001f;

    float value = 0.0f;
    float segmentTime = 0.0f; // seconds of the running ramp after time modulation
    float target = 0.0f;
    float increment = 0.0f; // linear step per sample
    float aim = 0.0f; // exponential: the level approached
    float keepFactor = 0.0f; // exponential: k - 1
    float approachFactor = 0.0f; // exponential: k
    std::int32_t remaining = 0;
    float sampleRate = 44100.0f;
    bool linear = true;
    std::vector<Point> points;
    std::int32_t sustainIndex = -1;
    float startLevel = 0.0f;
    bool dampOnRetrigger = false;
    float dampTime = 0.0f; // seconds
    std::int32_t loopStart = -1;
    std::int32_t loopEnd = -1;
    bool freeRun = false;
    bool holdOnEmptyRelease = false;
    std::int32_t index = -1; // running segment, -1 when idle or finished
    bool lastGate = false;
    bool releaseOwed = false;
    float levelInput = 0.0f; // modulation inputs recorded by the last segment advance
    float timeInput = 0.0f;
    bool restartPending = false; // a damp ramp runs; the first segment starts when it ends
    float shortTestRate = 44100.0f;

    // Appends a point; refuses a time that is negative or not a number. Only the first point
    // flagged as sustain becomes the sustain point.
    bool addPoint(float level, float time, std::int32_t curve, bool isSustain);

    // Runs count samples and answers the value at the start of the block, after the gate edge.
    float process(bool gate, float levelIn, float timeIn, int count) noexcept
    {
        if (gate ? !lastGate : (releaseOwed && !freeRun))
            handleGate(gate, levelIn, timeIn);
        const float result = value;
        for (int i = 0; i < count; ++i) {
            if (remaining > 0) {
                if (linear)
                    value = value + increment;
                else
                    value = aim * approachFactor - value * keepFactor;
                --remaining;
                continue;
            }
            value = target;
            if (index >= 0 || restartPending) {
                const bool holding = !loopActive() && !freeRun && gate && index >= 0 && index == sustainIndex;
                if (!holding)
                    nextSegment(gate, levelIn, timeIn);
            }
        }
        lastGate = gate;
        releaseOwed = gate || freeRun;
        return result;
    }

    // Point setters ignore indices outside the point list. Level and time retarget the running
    // segment at once; the others take effect when the point's segment next starts.
    void setPointLevel(int i, float level) noexcept;
    void setPointTime(int i, float time) noexcept;
    void setPointLevelDepth(int i, float depth) noexcept;
    void setPointTimeDepth(int i, float depth) noexcept;
    void setPointCurve(int i, std::int32_t curve) noexcept;
    void setPointFlag(int i, bool setLevelWhenSkipped) noexcept;

    // Stores (start, end), or no loop when start is negative or end lies past the last point.
    void setLoop(int start, int end) noexcept;

    // Back to idle at 0; points and configuration stay.
    void reset() noexcept;

    bool loopActive() const noexcept { return loopStart >= 0 && loopEnd >= 0; }

    // A point shorter than one sample (by its unmodulated time) is skipped over.
    bool isShort(const Point& p) const noexcept { return p.time * shortTestRate < 1.0f; }

    // Moves to the segment after the running one (or the first after a damp ramp).
    void nextSegment(bool gate, float levelIn, float timeIn) noexcept;

private:
    void handleGate(bool gate, float levelIn, float timeIn) noexcept;
    void startRelease(float levelIn, float timeIn) noexcept;
    void hold() noexcept;
    bool validIndex(int i) const noexcept
    {
        return static_cast<unsigned>(i) < static_cast<unsigned>(points.size());
    }
};

} // namespace qel
