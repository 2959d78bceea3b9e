// The small nodes of the object effect's graph: bypass router, gain, dry/wet mix, scalar arithmetic, RMS meter, sum.
#pragma once

#include "modules/effects/object_graph/node_common.h"

namespace qel {

// Sends its input to output 0 or 1; a switch crossfades over one block, and the output left
// behind is cleared at the next call, so the unselected output otherwise holds zeros.
struct RouterNode {
    const float* input = getZeroBuffer();
    float output[2][kNodeBlock] = {};
    SmoothedControl selector; // "kSelector"
    int pending = -1;         // the output to clear at the next call

    void initialise(float sampleRate) noexcept;
    void process(int n) noexcept;
    void reset() noexcept { selector.snapToTarget(); }
};

// Multiplies by "kAmp", ramping across the block when it changes; a rising edge of "kReset"
// through 0.5 makes the new gain apply at once.
struct GainNode {
    const float* input = getZeroBuffer();
    float output[kNodeBlock] = {};
    SmoothedControl amp;   // "kAmp"
    SmoothedControl reset_; // "kReset"

    void initialise(float sampleRate) noexcept;
    void process(int n) noexcept;
    void reset() noexcept
    {
        amp.snapToTarget();
        reset_.snapToTarget();
    }
};

// Dry (A) and wet (B) with squared gain laws: -1 dry alone, 0 both at full level, +1 wet alone.
// "kValue" moves by at most 0.01 per call and the gains ramp across each block.
struct MixNode {
    const float* inputA = getZeroBuffer();
    const float* inputB = getZeroBuffer();
    float output[kNodeBlock] = {};
    SmoothedControl value; // "kValue"

    static float dryGain(float v) noexcept { return v > 0.0f ? (1.0f - v) * (1.0f - v) : 1.0f; }
    static float wetGain(float v) noexcept { return v < 0.0f ? (1.0f + v) * (1.0f + v) : 1.0f; }

    void initialise(float sampleRate) noexcept;
    void process(int n) noexcept;
    void reset() noexcept { value.snapToTarget(); }
};

// Passes one of three inputs, chosen by the stepped "kSelector"; only the chosen one advances.
struct SelectorNode {
    SmoothedControl selector;
    SmoothedControl in[3];
    ControlOutput out;

    void initialise(float sampleRate) noexcept;
    void evaluate() noexcept;
    void reset() noexcept;
};

// The product of two or three inputs, each advanced in order.
template <int N>
struct MultiplyNode {
    static_assert(N == 2 || N == 3);
    SmoothedControl in[N];
    ControlOutput out;

    void initialise(float sampleRate) noexcept
    {
        static constexpr const char* kNames[3] = {"kIn1", "kIn2", "kIn3"};
        for (int i = 0; i < N; ++i)
            initControl(in[i], kNames[i], kLowestFloat, kHighestFloat, 1.0f);
        out = ControlOutput();
        out.name = "kOutValue";
    }
    void evaluate() noexcept
    {
        const float a = in[0].next();
        const float b = in[1].next();
        if constexpr (N == 2) {
            out.value = a * b;
        } else {
            const float c = in[2].next();
            out.value = c * (b * a);
        }
    }
    void reset() noexcept
    {
        for (SmoothedControl& c : in)
            c.snapToTarget();
    }
};

// Base-2 logarithm of "kValue" in single precision.
struct Log2Node {
    SmoothedControl value;
    ControlOutput out;

    void initialise(float sampleRate) noexcept;
    void evaluate() noexcept;
    void reset() noexcept { value.snapToTarget(); }
};

// fastPow2 of "kValue": octaves to a factor.
struct Exp2Node {
    SmoothedControl value;
    ControlOutput out;

    void initialise(float sampleRate) noexcept;
    void evaluate() noexcept;
    void reset() noexcept { value.snapToTarget(); }
};

// A one-pole average of the square over "kIntegrationTime"; reports the root of its last, largest
// and mean value over the block.
struct RmsMeterNode {
    const float* input = getZeroBuffer();
    SmoothedControl integrationTime; // "kIntegrationTime", seconds
    ControlOutput average;           // "kAverageRMSOut"
    ControlOutput maximum;           // "kMaxRMSOut"
    ControlOutput last;              // "kLastRMSOut"
    float meanSquare = 0.0f;
    float sampleRate = 44100.0f;

    void initialise(float rate) noexcept;
    void process(int n) noexcept;
    void reset() noexcept;
};

struct SumNode {
    const float* inputA = getZeroBuffer();
    const float* inputB = getZeroBuffer();
    float output[kNodeBlock] = {};

    void process(int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            output[i] = inputA[i] + inputB[i];
    }
};

} // namespace qel
