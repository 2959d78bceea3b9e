// "multi_mode": a bank of two-pole mode resonators projected from a modal table, driven by a
// force, damped by a damper gate and transposed by a pitch input.
#pragma once

#include "modular/module.h"
#include "dsp/ramped_biquad.h"
#include "modules/modal/modal_resonator_record.h"
#include "params/parameter_t.h"

#include <cstdint>

namespace qel {

struct MultiModeData : ModalResonatorData {
    int32_t gate = 0;
    float x1 = 0.0f, x2 = 0.0f; // force history
    float tickNumerator[kMaxModalModes] = {};
    RampedBiquad highpass;
    float hy1 = 0.0f, hy2 = 0.0f;
    Parameter_T<SquareDriver, ParameterFloatValue> ampHighpass;
};

// Builds the resonator from a table a body type has just made. The table is projected at the two
// rows and freed here in every case; the caller must not touch it afterwards. Rows outside the
// table and a sample rate that is not positive are refused. Null when refused or out of memory.
CModule* createMultiModeFromSystem(float sampleRate, int modeCount, t_modal_system* system, int excitation,
                                   int listening, const char* instanceName);

// A line written by a script carries no modal table, so the type by its own id answers no module
// (and says so in the engine diagnostic).
CModule* create_multi_mode(const char* line);

} // namespace qel
