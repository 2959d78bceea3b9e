// The mallet model "hv_mallet" and "qel_mallet" share: a two-pole force pulse per strike, blended
// with high-passed noise, with eleven panel parameters, manual trigger and module on/off.
#pragma once

#include "modular/module.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"
#include "platform/rand15.h"

#include <type_traits>

namespace qel {

using MalletExpParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using MalletLinParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using MalletIntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

// kModulated: stiffness, noise amount and noise frequency take modulation and bounds ("qel_mallet").
template <bool kModulated>
struct MalletData {
    template <class P>
    using Modulatable = std::conditional_t<kModulated, ModulatableParameter<P>, P>;

    float sampleRate = 44100.0f;
    float a1 = 0, a2 = 0, b0 = 0, b1 = 0, b2 = 0; // force low-pass
    float w0 = 0, w1 = 0, w2 = 0;
    float a1n = 0, a2n = 0, b0n = 0, b1n = 0, b2n = 0; // noise high-pass
    float u0 = 0, u1 = 0, u2 = 0;
    bool noiseFilterStale = false;
    bool held = false;
    bool triggerRequest = false;
    float noiseMix = 0;
    bool moduleOn = true;
    bool outputClearPending = true;

    MalletExpParameter strength;
    MalletLinParameter strengthMod;
    Modulatable<MalletExpParameter> stiffness;
    MalletIntParameter forceType;
    MalletExpParameter stiffnessEmphasis;
    MalletLinParameter stiffnessMod;
    Modulatable<MalletLinParameter> noiseAmount;
    Modulatable<MalletExpParameter> noiseFrequency;
    MalletIntParameter noiseType;
    MalletExpParameter noiseEmphasis;
    MalletLinParameter noiseAmountMod;

    Rand15 noise;
};

using HvMalletData = MalletData<false>;
using QelMalletData = MalletData<true>;

// "%f %d %63s": sample rate, buffer size, instance name. Four inputs, one output.
template <bool kModulated>
CModule* createMallet(const char* typeId, const char* line);

extern template CModule* createMallet<false>(const char*, const char*);
extern template CModule* createMallet<true>(const char*, const char*);

} // namespace qel
