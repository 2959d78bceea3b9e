// "distortion": a pre-equalised curve run at eight times the sample rate, with a tone shelf, output level and per-type presets.
#pragma once

#include "modular/module.h"
#include "dsp/on_off_fade.h"
#include "dsp/ramped_biquad.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

// The seven curves of the seven types (types 0 and 6 share curve A), identity between their knees.
float distortionCurve(int type, float v) noexcept;

// The oversampling filters: h (27 taps, interpolating by 4 and decimating by 4) and g (8 taps,
// by 2). h keeps 0.0658195 at both index 9 and 10.
extern const float kDistortionH[27];
extern const float kDistortionG[8];

// The 8-times chain around the curve of a type: per input sample, 4x with h, 2x with g, the curve
// on each of the eight values, 2-to-1 with g and 4-to-1 with h (each keeping the last output of
// its group).
struct DistortionOversampler {
    float interpolate4[7] = {};  // the newest input and the six before it, newest first
    float interpolate2[4] = {};  // likewise for the 2x stage
    float decimate2[6] = {};     // the last six values at 8x, oldest first
    float decimate4[23] = {};    // the last 23 values at 4x, oldest first

    template <class Curve>
    float process(float x, Curve&& curve) noexcept
    {
        for (int i = 6; i > 0; --i)
            interpolate4[i] = interpolate4[i - 1];
        interpolate4[0] = x;
        float fast[14]; // six held values at 8x, then the eight new ones
        for (int i = 0; i < 6; ++i)
            fast[i] = decimate2[i];
        for (int j = 0; j < 4; ++j) {
            float v = 0.0f;
            for (int i = 0; i < 7; ++i) {
                const int tap = 4 * i + j;
                if (tap < 27)
                    v += kDistortionH[tap] * interpolate4[i];
            }
            interpolate2[3] = interpolate2[2];
            interpolate2[2] = interpolate2[1];
            interpolate2[1] = interpolate2[0];
            interpolate2[0] = v;
            const float a = kDistortionG[0] * interpolate2[0] + kDistortionG[2] * interpolate2[1] +
                            kDistortionG[4] * interpolate2[2] + kDistortionG[6] * interpolate2[3];
            const float b = kDistortionG[1] * interpolate2[0] + kDistortionG[3] * interpolate2[1] +
                            kDistortionG[5] * interpolate2[2] + kDistortionG[7] * interpolate2[3];
            fast[6 + 2 * j] = curve(a);
            fast[7 + 2 * j] = curve(b);
        }
        float middle[27]; // 23 held values at 4x, then the four new ones
        for (int i = 0; i < 23; ++i)
            middle[i] = decimate4[i];
        for (int j = 0; j < 4; ++j) {
            const int newest = 7 + 2 * j;
            float v = 0.0f;
            for (int k = 0; k < 8; ++k)
                v += kDistortionG[k] * fast[newest - k];
            middle[23 + j] = v;
        }
        for (int i = 0; i < 6; ++i)
            decimate2[i] = fast[8 + i];
        float z = 0.0f;
        for (int k = 0; k < 27; ++k)
            z += kDistortionH[k] * middle[26 - k];
        for (int i = 0; i < 23; ++i)
            decimate4[i] = middle[4 + i];
        return z;
    }
};

struct DistortionData {
    float sampleRate = 44100.0f;
    OnOffFade fade;
    Parameter_T<LinearDriver, ParameterIntValue> onOff;          // id 65535
    Parameter_T<ExponentialDriver, ParameterFloatValue> drive;   // id 1, input gain into the curve
    Parameter_T<ExponentialDriver, ParameterFloatValue> tone;    // id 2, below 1 darker, above brighter
    Parameter_T<SquareDriver, ParameterFloatValue> level;        // id 3, output gain
    Parameter_T<LinearDriver, ParameterIntValue> distortionType; // id 4, 0 to 6
    Parameter_T<LinearDriver, ParameterIntValue> bank;           // id 6, re-applies the presets
    DistortionOversampler oversampler;
    RampedBiquad preLow, prePeak, preHigh; // the type's fixed pre-equaliser
    RampedBiquad toneLow, toneHigh;        // one of them runs, by tone
    float toneIn = 0.0f;                   // the tone stage's previous input and output
    float toneOut = 0.0f;
    bool fidelon = false; // type and bank messages leave drive, tone and level alone
};

inline DistortionData* distortionData(CModule* record) noexcept
{
    return static_cast<DistortionData*>(moduleData(record));
}

// The record of both distortion types (type name "distortion"), built under the given type id.
CModule* createDistortionRecord(const char* typeId, const char* line) noexcept;

// Line: sample rate, buffer size (not used), instance name. Input 1 audio, output 1 audio.
CModule* create_distortion(const char* line) noexcept;

} // namespace qel
