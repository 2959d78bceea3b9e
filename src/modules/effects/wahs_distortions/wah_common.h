// What the wah and the auto-wahs share: the swept section, its designs per filter type and the 401-sample update.
#pragma once

#include "dsp/fast_pow2.h"
#include "dsp/linear_ramp.h"
#include "dsp/on_off_fade.h"
#include "dsp/ramped_biquad.h"

#include "params/modulatable_parameter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qel {

// Which module designs: the limits on the swept frequency differ.
enum class WahKind : int32_t {
    kWah,           // type 5 held within 430 to 2200 Hz
    kAutoWah,       // rectifying detector: type 0 held within 20 to 5000 Hz, types 5 and 6 free
    kAutoWahRms,    // rms detector: cutoff halved, types 0, 5 and 6 held within 430 to 2200 Hz
};

struct WahDesign {
    float frequency = 0.0f; // Hz, the design's centre (types 1 to 4: the unswept cutoff)
    float octaves = 0.0f;   // the sweep of types 1 to 4, handed to the design
    float q = 0.0f;
    float gain = 1.0f;
};

// The design of filter type `type` (held to 0..6) for cutoff c, resonance r, depth d and control v.
WahDesign wahDesign(WahKind kind, int type, float c, float r, float d, float v) noexcept;

// The section and its glides, common to both records.
struct WahFilter {
    float sampleRate = 44100.0f;
    RampedBiquad section;    // its x1, x2, y1, y2 are the four filter states
    int32_t updateCounter = 0;
    LinearRamp cutoff;       // one step per update
    LinearRamp resonance;
    int32_t typeInForce = 0;
    WahKind kind = WahKind::kWah;
    OnOffFade fade;

    // Coefficients at their start values, the glides on the given settings, the fade on.
    void init(float rate, WahKind newKind, float cutoffValue, float resonanceValue) noexcept;

    // One sample of the update check and the section; `selector` is the block's filter type.
    float process(float x, int selector, float depth, float control) noexcept
    {
        if (updateCounter <= 0) {
            updateCounter = 400;
            update(selector, depth, control);
        } else {
            --updateCounter;
        }
        return step(x);
    }

    // y = (b0 (x + g) + b1 x1 + b2 x2 - a1 y1 - a2 y2) / a0 + g with the guard g also kept in x1,
    // scaled by the gain ramp; every ramp then steps. The offset on the input never reaches the
    // output of a band-pass or a high-pass: their zeros cancel a constant, so on silence the
    // recursion would ring down through subnormal numbers for thousands of samples. The second
    // offset feeds the recursion itself, whose state then rests far above them.
    float step(float x) noexcept
    {
        RampedBiquad& s = section;
        const float guarded = x + RampedBiquad::kDenormalGuard;
        const float y = (s.b0.current * guarded + s.b1.current * s.x1 + s.b2.current * s.x2 - s.a1.current * s.y1 -
                         s.a2.current * s.y2) /
                            s.a0.current +
                        RampedBiquad::kDenormalGuard;
        const float out = s.gain.current * y;
        s.advanceRamps();
        s.x2 = s.x1;
        s.x1 = guarded;
        s.y2 = s.y1;
        s.y1 = y;
        return out;
    }

    // n samples of the block: switched off and settled, the input passes as it is; else the
    // control value of each sample (`control(i, x)`, run before the section) sweeps the section,
    // mixed with the input while the switch fades.
    template <class Control>
    void run(const float* in, float* out, int n, int selector, float depth, Control&& control) noexcept
    {
        if (fade.bypassed()) {
            if (out != in)
                std::memmove(out, in, static_cast<std::size_t>(n) * sizeof(float));
            return;
        }
        const bool fading = fade.fading;
        for (int i = 0; i < n; ++i) {
            const float v = control(i, in[i]);
            const float x = in[i];
            const float y = process(x, selector, depth, v);
            out[i] = fading ? fade.mix(x, y) : y;
        }
        fade.settle();
    }

    void update(int selector, float depth, float control) noexcept;
    void clearStates() noexcept { section.x1 = section.x2 = section.y1 = section.y2 = 0.0f; }

    // The switch of "on_off": loaded from a state it lands at once; registered or by message,
    // switching on starts from a reset filter (`restart`) and fades in, switching off fades out.
    template <class Restart>
    void switchOnOff(bool on, int cause, Restart&& restart) noexcept
    {
        if (cause == 1) {
            if (on)
                restart();
            fade.setAt(on ? 1.0f : 0.0f, on);
        } else if (on) {
            restart();
            fade.setAt(0.0f, false);
            fade.fadeIn();
        } else {
            fade.fadeOut();
        }
    }

    // The engine's reset: a fresh update at the next sample from clear states, the fade landed.
    void reset(int selector, bool on) noexcept
    {
        updateCounter = 0;
        clearStates();
        typeInForce = selector;
        fade.setAt(on ? 1.0f : 0.0f, on);
    }
};

// The ids every wah record gives its switch, cutoff and resonance; each record numbers the rest.
namespace wah_id {
inline constexpr int kOnOff = 65535;
inline constexpr int kCutoff = 1;
inline constexpr int kResonance = 2;
} // namespace wah_id

// The settings every wah record handles alike: the switch, the cutoff (with its modulation), the
// resonance and the filter type, whose id differs between the records. False for the others.
template <class Data, class Restart>
bool changeWahSetting(Data& d, int id, int cause, int filterSelectorId, Restart&& restart) noexcept
{
    using namespace wah_id;
    constexpr int kCompanion = ModulatableParameterInterface::kCompanionIdOffset;
    switch (id) {
    case kOnOff:
        d.filter.switchOnOff(d.onOff.data.value != 0, cause, restart);
        return true;
    case kCutoff:
    case kCutoff + kCompanion:
        d.filter.cutoff.setTarget(d.cutoff.getValue() * fastPow2(d.cutoff.modulation.ramp.current));
        return true;
    case kResonance:
        d.filter.resonance.setTarget(d.resonance.getValue());
        return true;
    default:
        if (id != filterSelectorId)
            return false;
        d.filter.updateCounter = 0;
        return true;
    }
}

} // namespace qel
