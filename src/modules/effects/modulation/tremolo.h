// "tremolo" and the record its family shares: a triangle blended with an edge-smoothed square on a beat clock.
#pragma once

#include "modular/module.h"
#include "dsp/beat_clock.h"
#include "dsp/linear_ramp.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

// int(seconds * rate), held within the integer range for absurd rates.
inline int tremoloSamples(float seconds, float rate) noexcept
{
    const float n = seconds * rate;
    return n < 2.0e9f ? static_cast<int>(n) : 2000000000;
}

// One record for the three variants and the two MPE types; each type uses the part it needs.
struct TremoloData {
    float sampleRate = 44100.0f;
    LinearRamp square;         // the square component, 0 until its first half-cycle change
    int32_t squareHalf = 0;    // 0 first half of the cycle, 1 second half
    int32_t ledValue = 0;      // last reported, 0 to 8
    int32_t ledCounter = 2500;
    int32_t variant = 3;       // 1 "tremolo", 2 "zentora_tremolo", 3 "tremolo_with_wave_mix"; MPE types 3
    bool makeupSnap = true;
    bool speedLoaded = false;  // a "speed" line came with the state being loaded
    LinearRamp makeup;         // variant 3: fastPow2(-depth / 2), else 1
    LinearRamp depthRamp;      // the base depth, stepped once every 5 samples
    int32_t tickCounter = 0;
    bool fading = false;
    Parameter_T<LinearDriver, ParameterIntValue> onOff;                                // id 65535
    Parameter_T<LinearDriver, ParameterIntValue> monoStereo;                           // id 5
    ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>> depth;        // id 2
    Parameter_T<LinearDriver, ParameterIntValue> waveType;                             // id 3
    ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>> waveMix;      // id 4
    Parameter_T<LinearDriver, ParameterIntValue> syncIndex;                            // id 10
    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> speed;   // id 9, cycles per minute
    Parameter_T<ExponentialDriver, ParameterFloatValue> frequency;                     // id 11, legacy Hz
    BeatClock clock;
    // The MPE types: amounts 13 to 18, their switch, the total depth, the gate's last sample.
    DirectSmoothParameter amounts[6];
    Parameter_T<LinearDriver, ParameterIntValue> mpeOnOff; // id 19
    LinearRamp totalDepth;
    float previousGate = 0.0f;
    bool squareSnap = true;

    // depth + its modulation, held within 0 to 1.
    float depthTarget() noexcept;
    // wave_mix + its modulation, held within 0 to 1.
    float mixValue() noexcept;

    // Variants 1 and 2 (and the MPE tremolo): -1 at phase 0, +1 at 0.5; variant 3: 0 at phase 0,
    // +1 at 0.25, -1 at 0.75.
    static float triangle(float p, bool centred) noexcept
    {
        if (centred)
            return p < 0.25f ? 4.0f * p : (p < 0.75f ? 2.0f - 4.0f * p : 4.0f * p - 4.0f);
        return p < 0.5f ? 4.0f * p - 1.0f : 3.0f - 4.0f * p;
    }

    // The square: +1 in the first half of the cycle, -1 in the second, each edge over 53 ms.
    float squareAt(float p) noexcept
    {
        if (p >= 0.5f && squareHalf == 0) {
            squareHalf = 1;
            aimSquare(-1.0f);
        } else if (p < 0.5f && squareHalf == 1) {
            squareHalf = 0;
            aimSquare(1.0f);
        }
        return square.advance();
    }

    void aimSquare(float target) noexcept
    {
        square.length = tremoloSamples(0.053f, sampleRate);
        square.setTarget(target);
    }

    // The LED of the phase, 0 to 8, once every 2502 samples; reports 4 times it as parameter 6.
    void stepLed(CModule* record, float p) noexcept;

    // One sample of the base depth's glide, stepped every 5 samples; true at a step.
    bool stepDepth(bool& moving) noexcept
    {
        if (tickCounter-- > 1)
            return false;
        tickCounter = 5;
        if (!depthRamp.isRamping())
            moving = false;
        else
            depthRamp.advance();
        return true;
    }
};

inline TremoloData* tremoloData(CModule* record) noexcept { return static_cast<TremoloData*>(moduleData(record)); }

// The parameter handling of every tremolo but the phase source; `legacy` applies the frequency
// rule of variant 1 and 2 states.
void tremoloParameterChanged(CModule* record, int id, int cause);
// speed and sync_index as the clock's tempo and division.
void tremoloApplySpeed(TremoloData& d) noexcept;
void tremoloApplySync(TremoloData& d) noexcept;
void tremoloSetSampleRate(CModule* record, int rate);
void tremoloDestroy(CModule* record);

// The record of a tremolo type with its data built and the common parameters initialised (not
// registered); null with the diagnostic when the line is refused or memory runs out.
CModule* makeTremoloRecord(const char* typeId, const char* line, int inputs, int outputs) noexcept;

// The three classic variants: 1 "tremolo", 2 "zentora_tremolo", 3 "tremolo_with_wave_mix".
CModule* createTremoloVariant(const char* typeId, const char* line, int variant) noexcept;

// Line: sample rate, buffer size (not used), instance name. Input 1 audio (both channels);
// outputs 1 left, 2 right.
CModule* create_tremolo(const char* line) noexcept;

} // namespace qel
