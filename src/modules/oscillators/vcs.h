// "vcs": a sine read from a shared 4096-point table, with exponential and linear FM.
#pragma once

#include "modular/module.h"

namespace qel {

struct VcsData {
    float sampleRate = 44100.0f;
    float coarse = 0.0f;    // base-2 logarithm of Hz
    float fine = 0.0f;      // octaves
    float basePitch = 0.0f; // log2(range) + coarse + fine
    float range = 1.0f;     // frequency multiplier
    float pitchMod1 = 0.0f; // scale of input 1, octaves per unit
    float pitchMod2 = 0.0f; // depth of input 2, a thousandth of a Hz per unit
    float phase = 0.0f;     // table positions, 0..4096
};

inline VcsData* vcsData(CModule* record) noexcept { return static_cast<VcsData*>(moduleData(record)); }

// sin(k·2π/4096) for k = 0..4095; built once per process, on first use.
const float* sineTable4096() noexcept;

// Ports: input 1 pitch in octaves, input 2 linear frequency modulation, output 1.
// Line: sample rate, buffer size, instance name.
CModule* create_vcs(const char* line);

} // namespace qel
