// The gain engine of the qel compressors: ramped settings on a 10-sample tick, detector, knee, switched envelope and meters.
#pragma once

#include "dsp/level_follower.h"
#include "dsp/linear_ramp.h"
#include "modular/module.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"
#include "params/smooth_parameter.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace qel {

// A bilinear one-pole low-pass: X = k1·u + b0·v, u = v − a1·u.
struct QelCompressorEnvelope {
    float a1 = 0.0f;
    float b0 = 0.0f;
    float k1 = 0.0f;
};

// The set whose analogue corner is prewarped to `radians` (= pi · corner / rate): K = tan(radians).
QelCompressorEnvelope designCompressorEnvelope(float radians) noexcept;

// The over-threshold ratio after the knee: the soft knee is flat up to 0.2 and meets the line v
// with slope 1 at 1.8; the hard knee holds everything at or below 1 to 1.
inline float compressorKnee(float v, bool soft) noexcept
{
    if (!soft)
        return v > 1.0f ? v : 1.0f;
    if (v <= 0.2f)
        return 1.0f;
    if (v < 1.8f) {
        const float d = 0.62500006f * v - 0.125000015f;
        return 1.0f + 0.79999995f * (d * d);
    }
    return v;
}

// The envelope follower: attack while the target lies above the envelope, release otherwise. The
// state is rescaled when the set changes, so the envelope stays continuous across the switch.
struct QelGainEnvelope {
    float u = 0.0f;
    float W = 0.0f; // the a1 of the previous sample
    float X = 1.0f;

    void clear() noexcept
    {
        u = 0.0f;
        W = 0.0f;
        X = 1.0f;
    }

    float step(float v, const QelCompressorEnvelope& attack, const QelCompressorEnvelope& release,
               bool rescaleAlways) noexcept
    {
        const QelCompressorEnvelope& e = v > X ? attack : release;
        float scaled = u;
        if (rescaleAlways || e.a1 != W)
            scaled = u * (1.0f + W) / (1.0f + e.a1);
        X = e.k1 * scaled + e.b0 * v;
        u = v - e.a1 * scaled;
        W = e.a1;
        return X;
    }
};

// Report ids of the compressors' meters; the equaliser-compressor adds 200.
enum QelCompressorReport : int {
    kQelCompressorLevelDb = 40,
    kQelCompressorReductionDb = 42,
    kQelCompressorOutputDb = 44,
    kQelCompressorLevelLed = 15,
    kQelCompressorReductionLed = 20,
    kQelCompressorOutputLed = 31,
};

// The meters run once every 2001 samples.
inline constexpr int32_t kQelCompressorMeterPeriod = 2000;

struct QelCompressorCore {
    // The ramped values; on_off only in the stereo compressors.
    enum Value { kSideChainGain, kThreshold, kRatio, kAttack, kRelease, kOutputGain, kOnOff, kValueCount };

    float sampleRate = 44100.0f;
    int32_t reportOffset = 0; // added to every report id
    LinearRamp ramps[kValueCount];
    float last[kValueCount] = {};
    int32_t rmsApplied = 0, rmsPrevious = 0;
    int32_t softKneeApplied = 0;
    float controlGain = 1.0f;     // Q
    float thresholdFactor = 1.0f; // R
    float outputFactor = 1.0f;    // S
    QelCompressorEnvelope attack, release, rms;
    QelGainEnvelope envelope;
    float rmsState = 0.0f; // m
    LevelFollower outputSmoother; // its level is the smoothed output square q
    float levelMax = 0.0f;  // Y
    float gainMin = 1.0f;   // Z
    float outputMax = 0.0f; // A
    int32_t meterCountdown = kQelCompressorMeterPeriod;
    float dB[3] = {};       // level, reduction, output as last computed
    float reported[3] = {}; // as last written
    int32_t leds[3] = {};
    bool dirty = true;
    bool snap = true;
    bool first = true;
    int32_t countdown = 0;

    // The construction state: every ramp 400 steps long, the RMS detector at 100 Hz, the output
    // smoother at 10 ms, dirty, snap and first raised.
    void init(float rate, int32_t offset) noexcept;

    // Step 2 of a block: copies the switches and retargets (or, with snap, jumps) every ramp.
    void applyTargets(const float* targets, int32_t rmsOn, int32_t softKneeOn) noexcept;

    // The update tick; withOnOff for the stereo compressors, whose states clear and meters floor
    // when the on/off ramp reaches 0.
    void tick(CModule* record, bool withOnOff) noexcept;

    // The detector level t of a detector input s, its gain g, and the level and gain meters.
    float gainOf(float s) noexcept;

    // The output meter's peak, then the meter update once every 2001 samples.
    void meter(CModule* record, float outputLevel) noexcept;

    // Writes each dB value that moved by more than 0.3 since it was last written.
    void report(CModule* record) noexcept;

    // What a reset clears: the envelope and the RMS state; the next block jumps its ramps.
    void reset() noexcept;
};

// The parameters of the stereo compressor, registered with ids from `base` (10 or 210) and names
// after `prefix`; Mix is a smooth parameter, or a modulatable one in the equaliser-compressor.
template <class Mix>
struct QelStereoCompressorParameters {
    using Linear = ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;
    using Exponential = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;
    using Switch = Parameter_T<LinearDriver, ParameterIntValue>;
    static constexpr bool kModulatedMix = std::is_base_of_v<ModulatableParameterInterface, Mix>;

    Linear sideChainGain, threshold;
    Exponential ratio, attack, release;
    Linear outputGain;
    Switch rmsOn, softKneeOn;
    Mix mix;
    Switch onOff;

    // Throws std::bad_alloc when a name cannot be stored.
    void init(int base, int onOffId, const std::string& prefix, float rate)
    {
        sideChainGain.init(base, -20.0f, 20.0f, 0.0f, (prefix + "side_chain_gain").c_str(), 1);
        threshold.init(base + 1, -12.0f, 12.0f, 0.0f, (prefix + "threshold").c_str(), 1);
        ratio.init(base + 2, 1.0f, 16.0f, 1.0f, (prefix + "ratio").c_str(), 1);
        attack.init(base + 3, 0.1f, 200.0f, 1.0f, (prefix + "attack").c_str(), 1);
        release.init(base + 4, 1.0f, 2000.0f, 100.0f, (prefix + "release").c_str(), 1);
        outputGain.init(base + 20, -20.0f, 20.0f, 0.0f, (prefix + "output_gain").c_str(), 1);
        rmsOn.init(base + 12, 0.0f, 1.0f, 0.0f, (prefix + "rms_on").c_str(), 1);
        softKneeOn.init(base + 14, 0.0f, 1.0f, 0.0f, (prefix + "soft_knee_on").c_str(), 1);
        mix.init(base + 22, 0.0f, 1.0f, 1.0f, static_cast<int>(0.01f * rate), (prefix + "mix").c_str(), 0);
        onOff.init(onOffId, 0.0f, 1.0f, 1.0f, (prefix + "on_off").c_str(), 1);
    }

    void registerOn(CModule* record) noexcept
    {
        Parameter* order[] = {&sideChainGain, &threshold, &ratio, &attack, &release, &outputGain,
                              &rmsOn, &softKneeOn, &mix, &onOff};
        for (Parameter* p : order)
            addModuleParameter(record, p, 0);
    }

    // The ramp targets: value + modulation, or value times 2^modulation; held to each parameter's
    // range when `clamp`.
    void targets(float* out, bool clamp) const noexcept;

    // The output's wet share at the current sample, and whether the mix stage has work.
    float mixValue() const noexcept;
    bool mixActive() const noexcept;
    void advanceMix() noexcept;
};

// One stretch of the stereo compressor on the given buffers: the report, the parameter step, the
// samples and the mix stage with the audio inputs as the dry signal. Nothing but the parameter
// step runs for n <= 0. Outputs may not alias the inputs.
template <class Mix>
void runQelStereoCompressor(CModule* record, QelStereoCompressorParameters<Mix>& p, QelCompressorCore& c,
                            const float* xL, const float* xR, const float* kL, const float* kR, float* outL,
                            float* outR, int n, bool clampTargets) noexcept;

extern template struct QelStereoCompressorParameters<SmoothParameter_T<LinearDriver>>;
extern template struct QelStereoCompressorParameters<ModulatableParameter<SmoothParameter_T<LinearDriver>>>;
extern template void runQelStereoCompressor(CModule*, QelStereoCompressorParameters<SmoothParameter_T<LinearDriver>>&,
                                            QelCompressorCore&, const float*, const float*, const float*,
                                            const float*, float*, float*, int, bool) noexcept;
extern template void runQelStereoCompressor(
    CModule*, QelStereoCompressorParameters<ModulatableParameter<SmoothParameter_T<LinearDriver>>>&,
    QelCompressorCore&, const float*, const float*, const float*, const float*, float*, float*, int, bool) noexcept;

} // namespace qel
