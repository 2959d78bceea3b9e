// "string_machine": one waveguide string voice struck, plucked, bowed or driven, with damper,
// finger termination and pickup, its 46 parameters, panel ids and saved state.
#pragma once

#include "modular/module.h"
#include "modules/instruments/string_machine_model.h"
#include "params/modulatable_parameter.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

using StringExp = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using StringExpZero = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;
using StringModExp = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;
using StringModLin = ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;

struct StringMachineData {
    static constexpr int kIds = 140;

    double sampleRate = 44100.0;
    MessageCallback defaultMessage = nullptr;
    GetValueCallback defaultGetValue = nullptr;

    StringModExp decayUp, cutoff, excitatorPosition, pickupPosition;
    StringModLin inharmonicity;
    StringExpZero decayFactor, decayKbd, cutoffKbd, damperMassKbd, damperStiffnessKbd, damperVelocityKbd;
    StringExpZero fingerMassKbd, fingerMassVel, excitatorPositionKbd, excitatorPositionVel;
    StringExpZero damperPositionKbd, damperPositionVel, fxKbd, fxVel, sxKbd, sxVel, vxKbd, vxVel;
    StringExp hammerMass, hammerStiffness, hammerVelocity, contact19, hammerDamping;
    StringExp damperMass, damperStiffness, damperVelocity, damperDamping, contact42;
    StringExp plectrumVelocity, plectrumProtrusion, plectrumStiffness, plectrumDamping;
    StringExp bowForce, bowVelocity, bowVc, fingerMass, fingerStiffness, fingerOffset;
    StringExp anvilStiffness, anvilOffset, damperPosition;

    Parameter* byId[kIds] = {};
    ModulatableParameterInterface* modulationOf[kIds] = {};
    double sign[kIds] = {}; // by sign id (the amount's id + 1): +1 or -1

    bool excitatorOn = true, damperOn = false, damperGated = true, terminationOn = false;
    bool excitatorPositionAbs = false, damperPositionAbs = false, pickupOn = false;
    int32_t excitatorType = 2;

    StringModel model;
};

// "%lf %d %63s": sample rate, an unused integer, instance name. Four inputs (gate, velocity or
// force, pitch, base pitch; pitches in octaves from 261.62 Hz), three outputs (the first sounds).
CModule* create_string_machine(const char* line);

} // namespace qel
