// What the wah and the auto-wahs share: the swept section, its designs per filter type and the 401-sample update.
#pragma once

#include "dsp/linear_ramp.h"
#include "dsp/on_off_fade.h"
#include "dsp/ramped_biquad.h"

#include <cstdint>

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

} // namespace qel
