// The two-point breakpoint envelope that the delay-fade modules share: a delay held at 0, then
// a straight fade up to 1.
#pragma once

#include "dsp/multi_segment_envelope.h"

namespace qel {

// Sets the envelope up at `rate`: point 0 the delay, point 1 the fade (the sustain point), both
// 0 s long, and every rising gate restarting at 0 at once. Call once, before the times are set.
void configureDelayFade(MultiSegmentEnvelope& envelope, float rate);

// Stores both times. A fade of a sample or more runs free, so a falling gate never cuts it
// short; a shorter one follows the gate and holds what it has when the gate falls.
void setDelayFadeTimes(MultiSegmentEnvelope& envelope, float rate, float delay, float fade) noexcept;
void setDelayTime(MultiSegmentEnvelope& envelope, float delay) noexcept;
void setFadeTime(MultiSegmentEnvelope& envelope, float rate, float fade) noexcept;

// The envelope's gate: above one half.
inline bool delayFadeGate(float sample) noexcept { return sample > 0.5f; }

} // namespace qel
