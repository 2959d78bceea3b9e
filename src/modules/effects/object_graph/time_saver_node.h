// TimeSaverNode: a kernel behind outer controls, a volume crossfade to the dry input, and a CPU time saver that lets it sleep.
#pragma once

#include "modules/effects/object_graph/node_common.h"

#include <cmath>
#include <cstring>

namespace qel {

// A kernel gives kControlCount inner controls through controls(), initialise(rate) (names,
// ranges, first values), run(input, output, n) and clearState(). The graph writes only the
// node's outer controls; each call hands changed values on to the kernel before it runs.
template <class Kernel>
struct TimeSaverNode {
    static constexpr int kControlCount = Kernel::kControlCount;

    const float* input = getZeroBuffer(); // "kAudioInput"
    float output[kNodeBlock] = {};         // "kAudioOutput"
    Kernel kernel;
    SmoothedControl outer[kControlCount];
    SmoothedControl volume;               // "kVolume"
    SmoothedControl inputThreshold;       // "kCPUTimeSaverInputThreshold"
    SmoothedControl outputThreshold;      // "kCPUTimeSaverOutputThreshold"
    SmoothedControl outputTime;           // "kCPUTimeSaverOutputTime", seconds
    float silentTime = 0.0f;              // seconds the output has stayed below its threshold
    float sampleRate = 44100.0f;
    bool awake = true;

    SmoothedControl& control(int index) noexcept { return outer[index]; }

    void initialise(float rate) noexcept
    {
        kernel.initialise(rate);
        SmoothedControl* inner = kernel.controls();
        for (int i = 0; i < kControlCount; ++i)
            outer[i] = inner[i]; // the copy reads its own target
        initControl(volume, "kVolume", 0.0f, 1.0f, 1.0f, SmoothedControl::kLinearTimed);
        volume.rampLength = 64.0f;
        initControl(inputThreshold, "kCPUTimeSaverInputThreshold", 0.0f, kHighestFloat, 0.0f);
        initControl(outputThreshold, "kCPUTimeSaverOutputThreshold", 0.0f, kHighestFloat, 0.0f);
        initControl(outputTime, "kCPUTimeSaverOutputTime", kSmallestNormalFloat, kHighestFloat,
                    kSmallestNormalFloat);
        sampleRate = rate;
        silentTime = 0.0f;
        awake = true;
    }

    // The graph's reset: controls snapped, the kernel silenced, full volume at once. Whether the
    // node sleeps, and for how long it has been silent, stay as they are.
    void reset() noexcept
    {
        for (SmoothedControl& c : outer)
            c.snapToTarget();
        inputThreshold.snapToTarget();
        outputThreshold.snapToTarget();
        outputTime.snapToTarget();
        kernel.clearState();
        volume.setTarget(1.0f);
        volume.snapToTarget();
    }

    void resetKernel() noexcept
    {
        SmoothedControl* inner = kernel.controls();
        for (int i = 0; i < kControlCount; ++i)
            inner[i].snapToTarget();
        kernel.clearState();
    }

    void process(int n) noexcept
    {
        const float* x = input;
        volume.readSource();
        const float vOld = volume.current;
        const float vNew = volume.next();
        const bool wasAwake = awake;
        if (vNew > 0.0f && silentTime > outputTime.next()) {
            const float th = inputThreshold.next();
            bool loud = false;
            for (int i = 0; i < n && !loud; ++i)
                loud = std::fabs(x[i]) >= th;
            if (loud) {
                awake = true;
            } else {
                if (awake) {
                    resetKernel();
                    awake = false;
                }
                copyInput(n);
                return;
            }
        }
        float a, b;
        if (!wasAwake && awake) {
            // Waking starts at the volume's target without a fade.
            volume.snapToTarget();
            a = b = volume.next();
        } else if (awake) {
            a = vOld;
            b = vNew;
        } else {
            a = 0.0f;
            b = vNew;
        }
        if (a <= 0.0f && b <= 0.0f) {
            copyInput(n);
            return;
        }
        const bool full = a == 1.0f && b == 1.0f;
        const float slope = (b - a) / static_cast<float>(n);
        float scaled[kNodeBlock];
        const float* kernelInput = x;
        if (a < 1.0f || b < 1.0f) {
            for (int i = 0; i < n; ++i) {
                const float v = a + static_cast<float>(i) * slope;
                scaled[i] = x[i] * (v * v);
            }
            kernelInput = scaled;
        }
        forwardControls();
        kernel.run(kernelInput, output, n);
        if (!full) {
            for (int i = 0; i < n; ++i) {
                const float v = a + static_cast<float>(i) * slope;
                const float dry = 1.0f - v;
                output[i] = dry * dry * x[i] + v * v * output[i];
            }
        }
        if (b == 0.0f)
            resetKernel();
        const float th = outputThreshold.next();
        bool heard = false;
        for (int i = 0; i < n && !heard; ++i)
            heard = std::fabs(output[i]) >= th;
        silentTime = heard ? 0.0f : silentTime + static_cast<float>(n) / sampleRate;
    }

private:
    void copyInput(int n) noexcept { std::memcpy(output, input, static_cast<size_t>(n) * sizeof(float)); }

    void forwardControls() noexcept
    {
        SmoothedControl* inner = kernel.controls();
        for (int i = 0; i < kControlCount; ++i) {
            SmoothedControl& in = inner[i];
            SmoothedControl& out = outer[i];
            if (out.dirty && !in.dirty) {
                in.snapToTarget();
                out.next();
            }
            out.readSource();
            if (out.target != in.target)
                in.setTarget(out.target);
        }
    }
};

} // namespace qel
