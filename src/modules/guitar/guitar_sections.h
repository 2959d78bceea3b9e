// What the guitar models share: 30-sample ramped sections snapped on their designs, and the
// 4096-float ring that carries a cabinet's negated input to its reflections.
#pragma once

#include "modules/filters/eq_band.h"
#include "dsp/ramped_biquad.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace qel {

inline constexpr int kGuitarSectionRamp = 30;

// Prepares a section for a design at the module's rate; call snapSection after the design.
inline RampedBiquad& prepareGuitarSection(RampedBiquad& section, int rate) noexcept
{
    initialiseEqSection(section, rate, kGuitarSectionRamp);
    return section;
}
inline void snapSection(RampedBiquad& section) noexcept { section.reset(); }

// The full form of a section: every ramp steps.
inline float fullStep(RampedBiquad& section, float x) noexcept { return section.processSample(x); }
// The first-order form: only b0, b1, a0 and a1 take part and step.
inline float firstOrderStep(RampedBiquad& section, float x) noexcept { return eqFirstOrderStep(section, x); }

struct ReflectionLine {
    static constexpr uint32_t kSize = 4096;
    static constexpr uint32_t kMask = kSize - 1;

    std::unique_ptr<float[]> samples{new float[kSize]()};
    uint32_t readIndex = 0;
    uint32_t writeIndex = 0;

    // delay seconds at the rate, truncated and held to the ring.
    void setDelay(float seconds, float rate) noexcept
    {
        const float product = seconds * rate;
        const uint32_t d = product >= 4095.0f ? 4095u : (product > 0.0f ? static_cast<uint32_t>(product) : 0u);
        readIndex = (writeIndex - d) & kMask;
    }
    // Reads the reflection due now, then stores the negated input.
    float exchange(float x) noexcept
    {
        const float v = samples[readIndex];
        samples[writeIndex] = -x;
        readIndex = (readIndex + 1) & kMask;
        writeIndex = (writeIndex + 1) & kMask;
        return v;
    }
    void clear() noexcept { std::memset(samples.get(), 0, kSize * sizeof(float)); }
};

} // namespace qel
