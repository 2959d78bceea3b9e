// The record-style oscillator "vco": sine, band-limited pulse and sawtooth, noise and the
// band-limited impulse train they are made from.
#pragma once

#include "modular/module.h"

namespace qel {

// Line: sample rate, buffer size, instance name. Inputs: 1 and 2 exponential frequency
// modulation (octaves, scaled by their gains), 3 pulse-width modulation; output 1 the signal.
// Null, with the engine diagnostic set, when the line has no positive sample rate or memory
// runs out.
CModule* create_vco(const char* line);

// The windowed-sinc impulse every instance reads: 385 points, 32 per sample, from -6 to +6
// samples. Built once, on the first call (the factory makes that call); read-only afterwards.
constexpr int kVcoImpulsePoints = 385;
const float* vcoImpulseTable() noexcept;

} // namespace qel
