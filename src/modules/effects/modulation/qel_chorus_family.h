// What the qel chorus and flanger family shares: control ramps on the equalisers' tick, target positions
// held on the ring, the equal-power mix, the delay report, the answer to a changed parameter, and the chorus
// engine of the four chorus types.
#pragma once

#include "dsp/eq_ramp_tick.h"
#include "dsp/linear_ramp.h"
#include "dsp/three_point_reader.h"
#include "modular/module.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

namespace qel_chorus_family {

// Every target position stays where its three taps lie inside the ring; a value that is not a number
// takes the nearest end.
inline float holdTarget(float a) noexcept { return holdOnRing(a, 2.0f); }

// A new effective value at the start of a block: a load jumps there, anything else starts a fresh
// ramp unless the ramp already heads there.
inline void retarget(LinearRamp& r, float value, bool snap) noexcept
{
    if (snap) {
        r.jumpTo(value);
        r.length = kEqRampSteps;
    } else if (value != r.target || value == r.current) {
        r.setTarget(value);
    }
}

// Starts the ramps toward the block's effective values (a load lands there at once, and the next
// tick comes at once); the change is taken.
template <class Data>
void retargetAll(Data& d, const float (&value)[Data::kValueCount]) noexcept
{
    for (int v = 0; v < Data::kValueCount; ++v)
        retarget(d.ramps[v], value[v], d.snap);
    if (d.snap)
        d.countdown = 0;
    d.change = false;
    d.snap = false;
}

// One tick of the ramps: where each stands now and whether it moved since the last tick (all
// have, at the first).
template <class Data>
void advanceRamps(Data& d, float (&now)[Data::kValueCount], bool (&moved)[Data::kValueCount]) noexcept
{
    for (int v = 0; v < Data::kValueCount; ++v) {
        now[v] = d.ramps[v].advance();
        moved[v] = d.first || now[v] != d.last[v];
        d.last[v] = now[v];
    }
}

// A changed parameter makes the next tick retarget the ramps; a loaded one lands there at once.
template <class Data, Data* (*dataOf)(CModule*) noexcept>
void parameterChanged(CModule* record, int, int cause)
{
    Data& d = *dataOf(record);
    d.change = true;
    if (cause == kChangeLoaded)
        d.snap = true;
}

// The equal-power blend of a mix from 0 (dry) to 1 (wet).
struct EqualPowerMix {
    float dry = 1.0f;
    float wet = 0.0f;
    void set(float mix) noexcept;
};

// Writes the delay to the host only when its integer differs from the last one written.
void reportDelay(CModule* record, int parameterId, int32_t value, int32_t& lastReported);

} // namespace qel_chorus_family

enum class QelChorusForm : int32_t {
    kMono,         // "qel_chorus": one ring, one output
    kMonoToStereo, // "qel_stereo_chorus": one ring spread to two outputs
    kStereo,       // "qel_stst_chorus" and its unity-gain variant: a ring per channel
};

// A linear value that the stereo-in chorus modulates and the other choruses keep plain: the record
// lists the one its type uses.
struct QelChorusValue {
    using Plain = Parameter_T<LinearDriver, ParameterFloatValue>;
    Plain plain;
    ModulatableParameter<Plain> modulated;
    bool isModulated = false;

    void init(int id, const char* name, bool modulatable);
    Parameter* parameter() noexcept { return isModulated ? static_cast<Parameter*>(&modulated) : &plain; }
    float effective() const noexcept
    {
        return isModulated ? modulated.getValue() + modulated.modulation.getValue() : plain.getValue();
    }
};

struct QelChorusData {
    static constexpr int kVoices = 4;
    enum Value { kDelayValue, kDepthValue, kSpreadValue, kMixValue, kValueCount };

    QelChorusForm form = QelChorusForm::kMono;
    bool unityGain = false;
    float sampleRate = 44100.0f;
    Parameter_T<ExponentialDriver, ParameterFloatValue> delay; // milliseconds
    Parameter_T<LinearDriver, ParameterIntValue> twoFour;
    QelChorusValue depth, spread, mix;
    LinearRamp ramps[kValueCount];
    float last[kValueCount] = {};
    int32_t twoFourSetting = 0, lastTwoFour = 0;
    float left[kFracRingLength] = {};
    float right[kFracRingLength] = {}; // the stereo form's right ring
    float position = 0.0f;             // the base position P: the delay in samples minus 0.5
    t_slewed_tap taps[kVoices];
    int32_t write = kFracRingMask;
    float swing[kVoices] = {};         // each voice's modulation reach in samples at depth 1
    float depthNow = 0.0f;
    qel_chorus_family::EqualPowerMix blend;
    float spreadSine = 0.0f, spreadCosine = 0.0f;
    int32_t voices = 2;
    int32_t lastReported = 0;
    bool change = true, snap = true, first = true;
    int32_t countdown = 0;
};

inline QelChorusData* qelChorusData(CModule* record) noexcept
{
    return static_cast<QelChorusData*>(moduleData(record));
}

// Builds a chorus record of the given form from "rate size name"; recordTypeName is what its state
// text shows.
CModule* createQelChorus(const char* typeId, const char* recordTypeName, QelChorusForm form, const char* line) noexcept;

} // namespace qel
