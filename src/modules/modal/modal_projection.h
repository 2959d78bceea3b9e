// The modal bank the modal resonators share: projecting a modal table onto the modes that an
// excitation and a listening point hear, the bilinear mode coefficients, and the point rule.
#pragma once

#include "dsp/modal_system.h"

#include <cmath>
#include <cstdint>

namespace qel {

// The registered limit of the number of modes: every per-mode table is this long.
constexpr int kMaxModalModes = 50;

// One two-pole resonator per kept mode, in contiguous arrays the per-sample loop runs over.
struct ModalBank {
    int32_t count = 0;  // kept modes
    int32_t active = 0; // kept modes below 0.9 pi at the current pitch factor
    float dampingPerSample[kMaxModalModes] = {};
    float damping[kMaxModalModes] = {}; // D, per second
    float omega[kMaxModalModes] = {};   // radians per sample, unscaled by the pitch
    float gain[kMaxModalModes] = {};
    float b[kMaxModalModes] = {};
    float a1[kMaxModalModes] = {};
    float a2[kMaxModalModes] = {};
    float y1[kMaxModalModes] = {};
    float y2[kMaxModalModes] = {};

    // Projects `system` at the two rows and keeps, in table order, at most `requested` modes whose
    // gain exceeds 0.1 % of the largest one. The rows must lie inside the table; the table is
    // left to the caller. Needs no allocation: only the diagonals of the modal matrices are formed.
    void project(const t_modal_system& system, int excitation, int listening, int requested, float sampleRate) noexcept;

    // Every kept mode's D and D / sampleRate.
    void setDamping(float d, float sampleRate) noexcept;

    // Bilinear coefficients at pitch factor t (the transform of gain t s / (s^2 + (I/2) s + W^2),
    // prewarped so that the peak sits at omega t). dampingScale multiplies each mode's damping
    // per sample; the numerator is divided by numeratorDivisor. Modes from the first one above
    // 0.9 pi on stay silent with their states kept until an update lets them back.
    void update(float t, float dampingScale, float dampFreq, float numeratorDivisor) noexcept;

    // x is the excitation difference x[n] - x[n-2]; returns the sum of the active modes.
    float run(float x) noexcept
    {
        float sum = 0.0f;
        for (int i = 0; i < active; ++i) {
            const float y = x * b[i] + 1e-22f - (a1[i] * y1[i] + a2[i] * y2[i]);
            y2[i] = y1[i];
            y1[i] = y;
            sum += y;
        }
        return sum;
    }

    // Old rate over new rate on every frequency and damping per sample.
    void rescale(float ratio) noexcept;
};

// The point of a one-dimensional body of n points that a position along `length` lands on:
// round((n + 1) p / L) less one, held to 0 .. n - 1. Positions are held as floats before they
// become integers, so no position overflows the conversion.
int32_t position_to_point_index(float length, float position, int n) noexcept;

} // namespace qel
