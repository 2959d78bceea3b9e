// RX5Equalizer3: the gains glide over 400 ticks of 10 samples, and a shelf is redesigned on a tick
// only when its gain moved.
#include "modules/effects/equalisers/rx5_eq3.h"

#include "modular/gain_stages.h"
#include "modular/standard_module_record.h"
#include "dsp/eq_ramp_tick.h"

#include <cmath>
#include <initializer_list>

namespace qel {

namespace {

float prewarped(float corner, int rate) noexcept
{
    // Computed in double. For example, a 1000 Hz corner at 44100 Hz gives tan(0.07124), about
    // 0.0714.
    return std::tan(static_cast<float>(static_cast<double>(corner) * 3.14159 / static_cast<double>(rate)));
}

} // namespace

// The parameters take ids 3 and 1, and high is registered first. Both ramps start at gain 0. reset
// sets the jump flags, and force makes the first tick design both shelves.
void RX5Equalizer3::setUp(std::istream&)
{
    initDirectParameter(high, 3, "high", 0.0f, -kUnboundedValue, kUnboundedValue);
    initDirectParameter(low, 1, "low", 0.0f, -kUnboundedValue, kUnboundedValue);
    registerParameter(&high);
    registerParameter(&low);
    for (Shelf* s : {&highShelf, &lowShelf}) {
        s->ramp.length = kEqRampSteps;
        s->ramp.jumpTo(0.0f);
    }
    reset();
    force = true;
}

void RX5Equalizer3::reset()
{
    StandardModule::reset();
    // Only the delay states are cleared; the coefficients stay until the next design.
    highShelf.w1 = 0.0f;
    lowShelf.w1 = 0.0f;
    changed = true;
    immediate = true;
}

void RX5Equalizer3::parameterChanged(int, int cause)
{
    changed = true;
    // A later non-load change before the next process overwrites a pending jump with a glide.
    immediate = cause == kChangeLoaded;
}

void RX5Equalizer3::tick() noexcept
{
    highShelf.ramp.advance();
    lowShelf.ramp.advance();
    // Comparing against the last designed gain skips the design when the ramp has not moved.
    const bool highMoved = force || highShelf.ramp.current != highShelf.last;
    const bool lowMoved = force || lowShelf.ramp.current != lowShelf.last;
    force = false;
    if (highMoved) {
        Shelf& s = highShelf;
        s.last = s.ramp.current;
        const float t = prewarped(s.corner, sampleRate());
        // g = sqrt(2^last), so a parameter of 2 gives g = 2. At gain 0, g = 1, so a1 = b1 =
        // (t-1)/(t+1) and b0 = 1, and the shelf is flat.
        const float g = std::sqrt(std::exp2(s.last));
        const float d = g * t + 1.0f;
        s.a1 = (g * t - 1.0f) / d;
        s.b0 = g * (g + t) / d;
        s.b1 = g * (t - g) / d;
    }
    if (lowMoved) {
        Shelf& s = lowShelf;
        s.last = s.ramp.current;
        const float t = prewarped(s.corner, sampleRate());
        // Same gain law as the high shelf, with a different denominator (r + t). At r = 1 it is
        // flat as well.
        const float r = std::sqrt(std::exp2(s.last));
        const float d = r + t;
        s.a1 = (t - r) / d;
        s.b0 = r * (r * t + 1.0f) / d;
        s.b1 = r * (r * t - 1.0f) / d;
    }
}

void RX5Equalizer3::process(int n)
{
    if (changed) {
        if (immediate) {
            highShelf.ramp.jumpTo(high.getValue());
            lowShelf.ramp.jumpTo(low.getValue());
            // Zeroing countdown makes the next sample tick, so the jumped gains are designed at
            // once rather than up to an interval later.
            countdown = 0;
        } else {
            highShelf.ramp.setTarget(high.getValue());
            lowShelf.ramp.setTarget(low.getValue());
        }
        changed = false;
    }
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    if (!in || !out)
        return;
    for (int i = 0; i < n; ++i) {
        if (countdown <= 0) {
            tick();
            countdown = kEqTickInterval;
        }
        // The high shelf runs first, and its output feeds the low shelf.
        out[i] = lowShelf.process(highShelf.process(in[i]));
        --countdown;
    }
}

CModule* create_rx5_eq3(const char* line) noexcept { return createStandardModuleRecord<RX5Equalizer3>(line); }

} // namespace qel
