// The wahs' designs: seven filter types, the frequency limits of each module and the gain laws.
#include "modules/effects/wahs_distortions/wah_common.h"

#include "dsp/fast_pow2.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// Turns a design frequency into radians per sample in update: w = kTwoPi * f / rate, so 1000 Hz at
// 44100 Hz gives about 0.1425.
constexpr float kTwoPi = 6.2831855f;
// Cutoff and resonance glide to a new target over ten updates; with an update every 401 samples,
// that is about 4010 samples.
constexpr int kUpdatesPerGlide = 10;

// The negated test sends NaN to `low` as well as anything below it.
float holdTo(float v, float low, float high) noexcept { return !(v >= low) ? low : (v > high ? high : v); }

} // namespace

WahDesign wahDesign(WahKind kind, int type, float c, float r, float d, float v) noexcept
{
    type = std::clamp(type, 0, 6);
    // The rms detector halves the cutoff before any type's design, including types 1 to 4.
    const bool rms = kind == WahKind::kAutoWahRms;
    if (rms)
        c *= 0.5f;
    WahDesign design;
    switch (type) {
    case 0: {
        // Types 0 and 6 sweep exponentially: c = 500 Hz and v * d = 1 give 1000 Hz, a Q of about
        // 4.88 and a gain of about 1.03, since the gain law reaches 1 near 976 Hz.
        float f = c * fastPow2(v * d);
        if (rms)
            f = holdTo(f, 430.0f, 2200.0f);
        else if (kind == WahKind::kAutoWah)
            f = holdTo(f, 20.0f, 5000.0f);
        design.frequency = f;
        design.q = 4880.0005f / f;
        design.gain = std::pow(f * 0.00102459011f, 1.173f);
        break;
    }
    case 5:
    case 6: {
        // Type 5 sweeps linearly, 885 Hz per unit of d * v above c.
        float f = type == 5 ? c + 885.0f * d * v : c * fastPow2(v * d);
        if (kind != WahKind::kAutoWah)
            f = holdTo(f, 430.0f, 2200.0f);
        design.frequency = f;
        // Q falls with frequency: at 1000 Hz it is about 11.14, and at 2200 Hz about 3.00.
        design.q = 17.9152546f - 0.0067796614f * f;
        // Above 2642.5 Hz the law's Q would reach 0, where the Euler band-pass is no stable filter.
        if (kind == WahKind::kAutoWah)
            design.q = std::max(design.q, 0.5f);
        // At 1000 Hz the gain is 2 to the power 2.770, about 6.82; it falls as the frequency
        // rises.
        design.gain = static_cast<float>(std::exp2(2.86398983 - 0.0000938397789 * static_cast<double>(f)));
        break;
    }
    // Types 1 to 4 leave the sweep to the section: the centre stays at the cutoff, the control
    // times the depth goes in as octaves, and the resonance is the Q.
    default:
        design.frequency = c;
        design.octaves = v * d;
        design.q = r;
        design.gain = 1.0f;
        break;
    }
    return design;
}

// The glides jump to their values, so the first update designs at the given settings without
// gliding.
void WahFilter::init(float rate, WahKind newKind, float cutoffValue, float resonanceValue) noexcept
{
    sampleRate = rate;
    kind = newKind;
    initialiseEqSection(section, rate, 30);
    updateCounter = 0;
    cutoff.length = kUpdatesPerGlide;
    cutoff.jumpTo(cutoffValue);
    resonance.length = kUpdatesPerGlide;
    resonance.jumpTo(resonanceValue);
    fade.init(rate);
}

void WahFilter::update(int selector, float depth, float control) noexcept
{
    cutoff.advance();
    resonance.advance();
    // Only the auto-wahs reach type 6; the plain wah's highest type is 5.
    const int type = std::clamp(selector, 0, kind == WahKind::kWah ? 5 : 6);
    // The design uses the glided cutoff and resonance, which advance one step per update.
    const WahDesign d = wahDesign(kind, type, cutoff.current, resonance.current, depth, control);
    const float w = kTwoPi * d.frequency / sampleRate;
    switch (type) {
    case 0:
    case 2:
        section.setBandpass(w, d.octaves, d.q, 0.0f);
        break;
    case 1:
        section.setLowpass(w, d.octaves, d.q, 0.0f);
        break;
    case 3:
        section.setHighpass(w, d.octaves, d.q, 0.0f);
        break;
    case 4:
        section.setNotch(w, d.octaves, d.q, 0.0f);
        break;
    default:
        // Types 5 and 6 use the Euler band-pass and ignore the octaves.
        section.setBandpassEuler(w, 0.0f, d.q, 0.0f);
        break;
    }
    // The output gain ramps toward the design's gain rather than jumping.
    section.gain.setTarget(d.gain);
    // This compares the raw selector, not the clamped type, so the states are cleared only when
    // the requested type changes.
    if (selector != typeInForce) {
        typeInForce = selector;
        clearStates();
    }
}

} // namespace qel
