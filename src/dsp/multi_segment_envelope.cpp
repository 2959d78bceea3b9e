// The breakpoint envelope's segment starts, gate edges, segment advance and point retargeting.
#include "dsp/multi_segment_envelope.h"

#include "dsp/fast_pow2.h"

#include <cstdint>
#include <limits>

namespace qel {

namespace {

// Samples in a duration given in samples, truncated. A modulated time can reach infinity or
// stop being a number; both must still give a defined count.
std::int32_t truncatedSamples(float samples) noexcept
{
    // The negated test sends zero, negative and NaN lengths to 0, because every comparison with
    // NaN is false. A count of 0 makes the caller land on the target at once.
    if (!(samples > 0.0f))
        return 0;
    // Converting a float at or above 2^31 to int32 is undefined, so long and infinite lengths
    // saturate to the largest count instead.
    if (samples >= 2147483520.0f) // the largest float below 2^31
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(samples);
}

} // namespace

void MultiSegmentEnvelope::Point::startRamp(MultiSegmentEnvelope& env, float levelIn, float timeIn) const noexcept
{
    // Both modulations are exponential. A levelIn of 1 with levelDepth 1 doubles the level, and a
    // timeIn of 1 with timeDepth 1 halves the time.
    const float l = level * fastPow2(levelIn * levelDepth);
    const float t = time * fastPow2(-timeIn * timeDepth);
    const float lengthInSamples = env.sampleRate * t;
    const std::int32_t n = truncatedSamples(lengthInSamples);
    env.remaining = n;
    env.target = l;
    // Each exponential step is value + k * (aim - value), so it moves fraction k of the way toward
    // aim. For example, 1 s at 44100 Hz gives k = 3.4906588 / 44100, about 7.9e-5.
    if (curve == kExponential) {
        env.linear = false;
        if (n > 0) {
            const float k = kApproach / lengthInSamples;
            env.approachFactor = k;
            env.keepFactor = k - 1.0f;
            // The aim lies past l, so after n steps the curve has closed to about l while still
            // moving. process() then sets the value to target exactly.
            env.aim = env.value + (l - env.value) * kAimOvershoot;
        }
    } else {
        env.linear = true;
        // The increment uses the truncated count, so the ramp reaches l in exactly n steps. For
        // example, 0.5 to 1 over 100 samples steps by 0.005.
        if (n > 0)
            env.increment = (l - env.value) / static_cast<float>(n);
    }
    // A segment shorter than one sample jumps straight to its level. The next sample of process()
    // then sees remaining 0 and advances.
    if (n <= 0) {
        env.remaining = 0;
        env.value = l;
        env.segmentTime = 0.0f;
    } else {
        // The modulated length in seconds is kept so that setPointTime can work out how much of
        // this segment is left.
        env.segmentTime = t;
    }
}

bool MultiSegmentEnvelope::addPoint(float level, float time, std::int32_t curve, bool isSustain)
{
    if (!(time >= 0.0f))
        return false;
    Point p;
    p.curve = curve;
    p.level = level;
    p.time = time;
    if (isSustain && sustainIndex < 0) {
        p.isSustain = true;
        // The new point's index is the list size before the push.
        sustainIndex = static_cast<std::int32_t>(points.size());
    }
    points.push_back(p);
    return true;
}

void MultiSegmentEnvelope::hold() noexcept
{
    // Setting target to the current value keeps the snap to target in process() from jumping.
    target = value;
    remaining = 0;
    segmentTime = 0.0f;
    linear = true;
}

void MultiSegmentEnvelope::handleGate(bool gate, float levelIn, float timeIn) noexcept
{
    const int n = static_cast<int>(points.size());
    if (gate) {
        if (n == 0)
            return;
        // Damping runs only when a damp time is set and the value is above the threshold. With
        // index -1 and restartPending set, process() calls nextSegment when the glide ends, and
        // nextSegment then starts at point 0.
        if (dampOnRetrigger && dampTime > 0.0f && value > kDampThreshold) {
            // Glide down to the start level first; the advance starts the first segment.
            index = -1;
            target = startLevel;
            linear = true;
            remaining = truncatedSamples(sampleRate * dampTime);
            if (remaining <= 0) {
                remaining = 0;
                value = startLevel;
                segmentTime = 0.0f;
            } else {
                // For example, a value of 0.8 with startLevel 0 and a dampTime of 0.01 s at 44100
                // Hz gives 441 samples, with a step of about -0.00181.
                increment = (startLevel - value) / static_cast<float>(remaining);
                segmentTime = dampTime;
            }
            restartPending = true;
            return;
        }
        // From idle, or when damping is configured but the value is already near silent, the value
        // snaps to startLevel. Otherwise the first segment starts from wherever the value is.
        if (dampOnRetrigger || index == -1) {
            linear = true;
            target = startLevel;
            remaining = 0;
            value = startLevel;
            segmentTime = 0.0f;
        }
        restartPending = false;
        int first = 0;
        // Leading points shorter than a sample take effect at once, in order. If every point is
        // short, point 0 still runs, so a gate always starts a segment.
        while (first < n && isShort(points[first])) {
            value = points[first].level;
            ++first;
        }
        if (first == n)
            first = 0;
        index = first;
        points[first].startRamp(*this, levelIn, timeIn);
        return;
    }
    // process() only gets here on a low gate while a release is owed, meaning the gate was high on
    // the previous block and freeRun is off.
    startRelease(levelIn, timeIn);
}

void MultiSegmentEnvelope::startRelease(float levelIn, float timeIn) noexcept
{
    const int n = static_cast<int>(points.size());
    if (n == 0) {
        if (holdOnEmptyRelease)
            hold();
        index = -1;
        return;
    }
    int d;
    // d is the release destination: the loop end clamped to the last point, else the point after
    // the sustain point, else the last point.
    if (loopActive()) {
        d = loopEnd >= n ? n - 1 : loopEnd;
    } else if (sustainIndex >= 0) {
        d = sustainIndex + 1;
        if (d >= n) {
            // Nothing follows the sustain point: hold, or land on the last point at once.
            if (holdOnEmptyRelease) {
                hold();
            } else {
                // startRamp works out the modulated target. Forcing value to it then lands there
                // with no ramp.
                points[n - 1].startRamp(*this, levelIn, timeIn);
                value = target;
                remaining = 0;
                segmentTime = 0.0f;
                linear = true;
            }
            index = -1;
            return;
        }
    } else {
        d = n - 1;
    }
    int taken = d;
    // A short destination is replaced by the next lasting point after it, or failing that the
    // nearest lasting point before it, but not at or before the sustain point. Example: sustain 1,
    // points 2 and 3 short, point 4 long, so 4 is taken.
    if (isShort(points[d])) {
        int found = -1;
        for (int j = d + 1; j < n && found < 0; ++j)
            if (!isShort(points[j]))
                found = j;
        const int lowest = sustainIndex + 1 > 0 ? sustainIndex + 1 : 0;
        for (int j = d - 1; j >= lowest && found < 0; --j)
            if (!isShort(points[j]))
                found = j;
        if (found >= 0)
            taken = found;
    }
    // Releasing onto the segment that is already running leaves it undisturbed.
    if (taken == index)
        return;
    index = taken;
    points[taken].startRamp(*this, levelIn, timeIn);
}

void MultiSegmentEnvelope::nextSegment(bool gate, float levelIn, float timeIn) noexcept
{
    const int n = static_cast<int>(points.size());
    const bool looping = loopActive();
    const int old = index;
    int j = index + 1;
    if (j < n) {
        const bool stopAtLoopEnd = gate && looping;
        const bool stopAtSustain = gate && !looping && !freeRun;
        // While the gate is held, the scan stops at the loop end (when looping) or at the sustain
        // point (when not free-running), even if that point is short.
        for (; j < n; ++j) {
            if ((stopAtLoopEnd && j == loopEnd) || (stopAtSustain && j == sustainIndex))
                break;
            if (!isShort(points[j]))
                break;
            if (points[j].setLevelWhenSkipped)
                value = points[j].level;
        }
    }
    index = j;
    // Example: loopStart 1, loopEnd 3. From index 2, j reaches 3 and the envelope wraps to 1.
    // After release, with freeRun off, the loop end is reached and played instead.
    if (looping && old < loopEnd && j >= loopEnd && (gate || freeRun))
        index = loopStart;
    if (index >= 0 && index < n) {
        points[index].startRamp(*this, levelIn, timeIn);
        // The inputs are recorded so that setPointLevel and setPointTime retarget the running
        // segment with the same modulation it started with.
        levelInput = levelIn;
        timeInput = timeIn;
    } else {
        // Running past the last point finishes the envelope, which then holds the final target.
        index = -1;
        linear = true;
        remaining = 0;
        value = target;
        segmentTime = 0.0f;
    }
    restartPending = false;
}

void MultiSegmentEnvelope::setPointLevel(int i, float level) noexcept
{
    if (!validIndex(i))
        return;
    Point& p = points[i];
    p.level = level;
    if (i != index)
        return;
    // The running segment is retargeted with the levelInput recorded at its start, not the current
    // input. It reaches the new level over the samples still remaining.
    const float l = level * fastPow2(p.levelDepth * levelInput);
    const std::int32_t m = remaining;
    target = l;
    if (m <= 0) {
        remaining = 0;
        value = l;
        return;
    }
    if (linear) {
        increment = (l - value) / static_cast<float>(m);
    } else {
        // k is taken from the remaining count rather than the full length, so the reshaped curve
        // still lands within the remaining samples.
        const float k = kApproach / static_cast<float>(m);
        approachFactor = k;
        keepFactor = k - 1.0f;
        aim = value + (l - value) * kAimOvershoot;
    }
}

void MultiSegmentEnvelope::setPointTime(int i, float time) noexcept
{
    if (!validIndex(i))
        return;
    Point& p = points[i];
    p.time = time;
    if (i != index)
        return;
    float t = time * fastPow2(-timeInput * p.timeDepth);
    // A negative or NaN modulated time becomes 0.
    if (!(t > 0.0f))
        t = 0.0f;
    // Seconds left of the segment once its length becomes t.
    const float left = static_cast<float>(remaining) / sampleRate + (t - segmentTime);
    if (left <= 0.0f) {
        remaining = 0;
        value = target;
    } else {
        const float lengthInSamples = left * sampleRate;
        const std::int32_t m = truncatedSamples(lengthInSamples);
        remaining = m;
        if (m <= 0) {
            remaining = 0;
            value = target;
        } else if (linear) {
            increment = (target - value) / static_cast<float>(m);
        } else {
            const float k = kApproach / lengthInSamples;
            approachFactor = k;
            keepFactor = k - 1.0f;
            aim = value + (target - value) * kAimOvershoot;
        }
    }
    // The new length becomes the reference, so a later change is measured from it.
    segmentTime = t;
}

void MultiSegmentEnvelope::setPointLevelDepth(int i, float depth) noexcept
{
    if (validIndex(i))
        points[i].levelDepth = depth;
}

void MultiSegmentEnvelope::setPointTimeDepth(int i, float depth) noexcept
{
    if (validIndex(i))
        points[i].timeDepth = depth;
}

void MultiSegmentEnvelope::setPointCurve(int i, std::int32_t curve) noexcept
{
    if (validIndex(i))
        points[i].curve = curve;
}

void MultiSegmentEnvelope::setPointFlag(int i, bool setLevelWhenSkipped) noexcept
{
    if (i >= 0 && validIndex(i))
        points[i].setLevelWhenSkipped = setLevelWhenSkipped;
}

void MultiSegmentEnvelope::setLoop(int start, int end) noexcept
{
    // An end equal to the point count is accepted; startRelease then clamps it to the last point.
    if ((start == -1 && end == -1) || start < 0 || end > static_cast<int>(points.size())) {
        loopStart = -1;
        loopEnd = -1;
        return;
    }
    loopStart = start;
    loopEnd = end;
}

void MultiSegmentEnvelope::reset() noexcept
{
    index = -1;
    linear = true;
    target = 0.0f;
    remaining = 0;
    value = 0.0f;
    segmentTime = 0.0f;
    // Clearing lastGate makes the next high gate count as a rising edge.
    lastGate = false;
    releaseOwed = false;
    restartPending = false;
}

} // namespace qel
