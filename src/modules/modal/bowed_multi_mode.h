// "bowed_multi_mode": the modal bank of "multi_mode" driven by a bow's friction force.
#pragma once

#include "modular/module.h"
#include "modules/modal/modal_resonator_record.h"
#include "platform/rand15.h"

#include <cstdint>

namespace qel {

struct BowedMultiModeData : ModalResonatorData {
    float force = 0.0f;
    float velocity = 0.0f;
    float noise = 0.0f;
    float lastOutput = 0.0f; // the unscaled mode sum: the body's velocity at the bow
    float phi1 = 0.0f, phi2 = 0.0f; // friction history
    Rand15 random; // the bow noise; one generator per instance
};

// As createMultiModeFromSystem: takes the table over and frees it in every case.
CModule* createBowedMultiModeFromSystem(float sampleRate, int modeCount, t_modal_system* system, int excitation,
                                        int listening, const char* instanceName);

// Refuses every script line: the modal table comes only from a bowed body type.
CModule* create_bowed_multi_mode(const char* line);

} // namespace qel
