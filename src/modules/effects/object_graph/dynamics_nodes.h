// The dynamics of the object effect's graph: gate, expander, stereo look-ahead limiter and the envelope matcher kernel.
#pragma once

#include "modules/effects/object_graph/node_common.h"

namespace qel {

// Opens when the block's peak reaches "kPeakWakeLevel" or "kRMSInput" reaches "kGateLevel";
// once closed it lets the signal through while a hold gain falls by "kReleaseFactorPerSecond"
// per second, then writes silence, only where the buffer is not silent already.
struct GateNode {
    const float* input = getZeroBuffer();
    float output[kNodeBlock] = {};
    SmoothedControl rmsInput;       // "kRMSInput"
    SmoothedControl gateLevel;      // "kGateLevel"
    SmoothedControl peakWakeLevel;  // "kPeakWakeLevel"
    SmoothedControl releaseFactor;  // "kReleaseFactorPerSecond"
    float sampleRate = 44100.0f;
    float holdGain = 1.0f;
    float factor = 1.0f;            // per-sample fall of the hold gain
    int zeroed = 0;                 // leading output samples known to be 0

    void initialise(float rate) noexcept;
    void process(int n) noexcept;
    void reset() noexcept;
};

// Below "kKneeLevel" the gain follows the square of the level ratio (1:3 in dB); the gain ramps
// across each block, and a silent output is written only where needed.
struct ExpanderNode {
    const float* input = getZeroBuffer();
    float output[kNodeBlock] = {};
    SmoothedControl rmsInput;  // "kRMSInput"
    SmoothedControl kneeLevel; // "kKneeLevel"
    float sampleRate = 44100.0f;
    float gain = 1.0f;
    int zeroed = 0;

    void initialise(float rate) noexcept;
    void process(int n) noexcept;
    void reset() noexcept;
};

// Two channels under one gain: a bilinear one-pole envelope of the louder channel over the
// threshold, attack and release sets switching with the state rescaled, one sample of look-ahead,
// and a hard clip at +-1 as the last guard.
struct StereoLimiterNode {
    const float* input1 = getZeroBuffer();
    const float* input2 = getZeroBuffer();
    float output1[kNodeBlock] = {};
    float output2[kNodeBlock] = {};
    SmoothedControl threshold; // "kThreshold", linear
    SmoothedControl attack;    // "kAttack", seconds
    SmoothedControl release;   // "kRelease", seconds
    ControlOutput active;      // "limiter_active"
    ControlOutput clip;        // "clip"
    float sampleRate = 44100.0f;
    float ha = 0.0f, aa = 0.0f, ba = 0.0f;
    float hr = 0.0f, ar = 0.0f, br = 0.0f;
    float s = 0.0f, w = 0.0f, e = 1.0f;
    float p1 = 0.0f, p2 = 0.0f;

    // The set (h, a, b) of y = h s + b u, s' = u - a s, that is b (1 + z^-1) / (1 + a z^-1): the
    // bilinear one-pole low-pass whose corner is corner / (pi seconds 1000) Hz.
    static void designSet(float seconds, float corner, float sampleRate, float& h, float& a, float& b) noexcept;

    void initialise(float rate) noexcept;
    void process(int n) noexcept;
    void reset() noexcept;
};

// Scales its input so that its RMS follows a held reference level, a fifth of the way (in the
// log domain) per block; the held reference falls by 60 dB per "kReleaseTime".
struct EnvelopeMatcherKernel {
    static constexpr int kControlCount = 6;
    enum Control { kReferenceEnvelope, kReferenceEnvelopeMax, kIntegrationTime, kMatchFloor, kMaxGain, kReleaseTime };

    SmoothedControl controls_[kControlCount];
    float sampleRate = 44100.0f;
    float meanSquare = 0.0f;
    float gain = 1e-5f;
    float held = 1e-5f;
    bool belowFloor = true;

    SmoothedControl* controls() noexcept { return controls_; }
    void initialise(float rate) noexcept;
    void run(const float* input, float* output, int n) noexcept;
    // The held reference and the below-floor flag carry on.
    void clearState() noexcept
    {
        meanSquare = 0.0f;
        gain = 1e-5f;
    }
};

} // namespace qel
