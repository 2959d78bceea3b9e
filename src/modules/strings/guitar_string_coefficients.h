// What the guitar strings compute from their parameters outside the per-sample loop: effective
// values, the single coefficient routines and the reset; the block and the messages call them.
#pragma once

#include "modules/strings/guitar_string_core.h"

#include <cmath>
#include <cstdint>

namespace qel::guitar_string {

// floor(x) as an index; a value that is not a number, or beyond the int range, is held inside it.
inline int32_t floorToInt(float x) noexcept
{
    if (!(x == x))
        return 0;
    const float f = std::floor(x);
    if (f >= 2147483520.0f)
        return INT32_MAX - 127;
    if (f <= -2147483520.0f)
        return INT32_MIN + 128;
    return static_cast<int32_t>(f);
}

inline int32_t wrap(int32_t index) noexcept { return index & kGuitarRailMask; }

inline bool has(const GuitarStringData& d, GuitarSlot s) noexcept { return d.parameter[s] != nullptr; }

int plectrumType(const GuitarStringData& d) noexcept;

// The "_real" cache of `base` from its offset.
void computeEffective(GuitarStringData& d, GuitarSlot base) noexcept;

// Targets of the polarisations' output weights and of the px1 dry/wet gains.
void balanceTargets(const GuitarStringData& d, float& s1, float& s2) noexcept;
void dryWetTargets(const GuitarStringData& d, float& a, float& b) noexcept;

float onePolePhaseDelay(float b0, float b1, float a1, float w) noexcept;
float allpassPhaseDelay(const GuitarAllpass& section, float w) noexcept;
void setOnePoleLowpass(GuitarOnePole& f, float t) noexcept;
// Three-tap interpolator for the palm path's fractional delay u.
void palmWindow(GuitarStringData& d, float u) noexcept;
// The loop-filter delay in use follows `openString`.
void selectLoopDelays(GuitarStringData& d) noexcept;
// Below this inharmonicity the per-fret dispersion is left out.
inline float dispersionThreshold() noexcept { return 0.025f; }

void updateBodyFilter(GuitarStringData& d) noexcept;
// The loss filters of the record's variant: one-pole, electric or shelving.
void updateAnyLoopFilters(GuitarStringData& d) noexcept;
void updateFixedDispersion(GuitarStringData& d) noexcept;
void updateNutFilter(GuitarStringData& d) noexcept;
void updatePlectrumFilter(GuitarStringData& d) noexcept;
void updateHammerFilter(GuitarStringData& d) noexcept;
void updatePalmFilter(GuitarStringData& d) noexcept;
void updatePluckTaps(GuitarStringData& d) noexcept;
void updateSwitchingRamp(GuitarStringData& d) noexcept;
void updateMutingRamp(GuitarStringData& d) noexcept;
void updateCoupling(GuitarStringData& d) noexcept;

} // namespace qel::guitar_string
