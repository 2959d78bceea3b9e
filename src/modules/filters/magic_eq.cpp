// MagicEq: the deferred two-shelf design and the shelf pair.
#include "modules/filters/magic_eq.h"

#include "modular/adapters.h"
#include "modules/filters/eq_band.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

// Registers the on/off switch, the gain (-12 to 12 dB, starting at 0) and the order, in that
// order, after both shelf sections are initialised at the module's sample rate.
void MagicEq::setUp(std::istream&)
{
    initialiseEqSection(lowShelf, sampleRate(), 30);
    initialiseEqSection(highShelf, sampleRate(), 30);
    onOff.init(kOnOffId, 1, "on_off", "Off", "On", static_cast<const char*>(nullptr));
    dbGain.init(kGainId, -12.0f, 12.0f, 0.0f, "dbgain", 22);
    order.init(kOrderId, 1, "order", "ordre 1", "ordre 2", static_cast<const char*>(nullptr));
    registerParameter(&onOff);
    registerParameter(&dbGain);
    registerParameter(&order);
}

void MagicEq::parameterChanged(int parameterId, int cause)
{
    // The switch never needs a redesign, because process reads its value directly at every block.
    if (parameterId == kOnOffId)
        return;
    // The new design is not computed here; process runs design() at the start of the next block.
    redesignPending = true;
    // A glide already pending to a jump stays a jump: the later message must not undo it.
    if (parameterId == kOrderId || cause != 2)
        jumpPending = true;
}

void MagicEq::design() noexcept
{
    const float rate = static_cast<float>(sampleRate());
    // Decibels to linear amplitude: +12 dB gives 10^0.6 ≈ 3.98, and -12 dB gives ≈ 0.251.
    const float g = std::pow(10.0f, dbGain.getValue() / 20.0f);
    // Corner frequencies in radians per sample; at 48000 Hz the low shelf gets 2π·125/48000 ≈
    // 0.0164.
    const float lowW = 6.2831853f * 125.0f / rate;
    const float highW = 6.2831853f * 3200.0f / rate;
    if (order.data.value == 0) {
        lowShelf.setFirstOrderLowShelf(lowW, g);
        // With max(g, 1) a cut only lowers the low shelf and leaves the high shelf at unity, while
        // a boost raises both shelves.
        highShelf.setFirstOrderHighShelf(highW, std::max(g, 1.0f));
    } else {
        lowShelf.setLowShelf(lowW, g, 0.707f);
        highShelf.setHighShelf(highW, std::max(g, 1.0f), 0.707f);
    }
    // Clearing the shelf memories makes the new coefficients take effect at once rather than
    // gliding.
    if (jumpPending) {
        lowShelf.reset();
        highShelf.reset();
    }
    jumpPending = false;
}

void MagicEq::process(int n)
{
    // The flag is cleared before design(), so a change that arrives during this block schedules
    // another redesign.
    if (redesignPending) {
        redesignPending = false;
        design();
    }
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    if (!in || !out)
        return;
    if (onOff.data.value == 0) {
        // When off, the input is copied through unchanged; memmove keeps this correct if the input
        // and output buffers overlap.
        std::memmove(out, in, static_cast<std::size_t>(n) * sizeof(float));
        return;
    }
    if (order.data.value == 0) {
        // The high shelf runs first, and its output feeds the low shelf.
        for (int i = 0; i < n; ++i)
            out[i] = eqFirstOrderStep(lowShelf, eqFirstOrderStep(highShelf, in[i]));
    } else {
        for (int i = 0; i < n; ++i)
            out[i] = lowShelf.processSample(highShelf.processSample(in[i]));
    }
}

CModule* create_magic_eq(const char* line)
{
    return createAdaptedModule<MagicEq>("magic_eq", line);
}

} // namespace qel
