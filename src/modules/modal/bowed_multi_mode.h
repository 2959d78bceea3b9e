// "bowed_multi_mode": the modal bank of "multi_mode" driven by a bow's friction force.
#pragma once

#include "modular/module.h"
#include "modules/modal/modal_projection.h"
#include "platform/rand15.h"

#include <cstdint>

namespace qel {

struct BowedMultiModeData {
    float sampleRate = 44100.0f;
    float modulation = 1.0f;
    float dampFreq = 0.0f;
    float ampFreq = 0.0f; // kept, reported and saved; no effect on the sound
    float freqDev = 0.2f; // kept, reported and saved; no effect on the sound
    int32_t request = 1; // the first sample designs the bank, whatever the inputs
    float pitchFactor = 1.1f;
    float amplitude = 1.0f;
    float force = 0.0f;
    float velocity = 0.0f;
    float noise = 0.0f;
    float lastOutput = 0.0f; // the unscaled mode sum: the body's velocity at the bow
    int32_t countdown = 20;
    float phi1 = 0.0f, phi2 = 0.0f; // friction history
    float lastPitch = 0.0f;
    float lastDamping = 0.0f; // the damping last set, reported when no mode was kept
    ModalBank bank;
    Rand15 random; // the bow noise; one generator per instance
};

// As createMultiModeFromSystem: takes the table over and frees it in every case.
CModule* createBowedMultiModeFromSystem(float sampleRate, int modeCount, t_modal_system* system, int excitation,
                                        int listening, const char* instanceName);

// Refuses every script line: the modal table comes only from a bowed body type.
CModule* create_bowed_multi_mode(const char* line);

} // namespace qel
