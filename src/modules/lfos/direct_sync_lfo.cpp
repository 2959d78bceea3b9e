// DirectSyncLFO: the beat clock drives the phase, the shared LFO waveform shapes it, and On and
// Gain glide over 50 ms.
#include "modules/lfos/direct_sync_lfo.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"
#include "dsp/fast_pow2.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

constexpr int kLastDivision = 24; // the division list holds 25 entries, 0 "Off"
constexpr float kLowestRate = 5.9604645e-8f; // 2^-24 cycles per minute

// Rounds half up through double: 2.5 gives 3, 1.49 gives 1 and -0.5 gives 0, so slider values
// between whole numbers still pick a single list entry.
int roundedIndex(float v) noexcept { return static_cast<int>(std::floor(static_cast<double>(v) + 0.5)); }

} // namespace

// The clock gets the sample rate before any parameter is set. On and Gain share one 50 ms ramp
// length. lastGate starts false, so a gate that is already high in the first block counts as a
// rising edge.
void DirectSyncLFO::setUp(std::istream&)
{
    clock.init(static_cast<float>(sampleRate()));
    waveform.init(LfoWaveform::kSine);
    const int ramp = fiftyMillisecondRamp(sampleRate());
    initSmoothParameter(on, kOn, "On", 1.0f, 0.0f, kUnboundedValue, ramp);
    initSmoothParameter(gain, kGain, "Gain", 1.0f, 0.0f, kUnboundedValue, ramp);
    initDirectParameter(waveshape, kWaveshape, "Waveshape", 0.0f, 0.0f, 6.0f);
    initDirectParameter(pulseWidth, kPulseWidth, "PulseWidth", 0.5f, 0.0f, 1.0f);
    initDirectParameter(lfoSync, kLfoSync, "LfoSync", 0.0f, 0.0f, 24.0f);
    initDirectParameter(lfoRate, kLfoRate, "LfoRate", 120.0f, kLowestRate, kUnboundedValue);
    initDirectParameter(resetOnGate, kResetOnGate, "ResetOnGate", 0.0f, 0.0f, 1.0f);
    initDirectParameter(dephase, kDephase, "Dephase", 0.0f, 0.0f, 1.0f);
    initDirectParameter(kx1Compatibility, kKx1Compatibility, "KX1Compatibility", 0.0f, 0.0f, 1.0f);
    registerParameter(&on);
    registerParameter(&gain);
    registerParameter(&waveshape);
    registerParameter(&pulseWidth);
    registerParameter(&lfoSync);
    registerParameter(&lfoRate);
    registerParameter(&resetOnGate);
    registerParameter(&dephase);
    registerParameter(&kx1Compatibility);
    lastGate = false;
    setGateInput(3);
}

void DirectSyncLFO::applyRate() noexcept
{
    // Values are rounded and then clamped into the 25-entry list: 24.4 gives 24, and a negative
    // value gives 0. The free rate is passed along with the index.
    const int index = std::clamp(roundedIndex(lfoSync.value), 0, kLastDivision);
    clock.selectDivision(index, lfoRate.value);
}

void DirectSyncLFO::applyShape() noexcept
{
    // KX1Compatibility is read only here, so it picks which half the square starts on when
    // Waveshape changes. Index 6, like any value outside 0 to 5, leaves the current shape in
    // place.
    switch (roundedIndex(waveshape.value)) {
    case 0: waveform.shape = LfoWaveform::kSine; break;
    case 1: waveform.shape = LfoWaveform::kTriangle; break;
    case 2:
        waveform.shape = kx1Compatibility.value > 0.5f ? LfoWaveform::kSquareHighFirst : LfoWaveform::kSquareLowFirst;
        break;
    case 3: waveform.shape = LfoWaveform::kSampleAndHold; break;
    case 4: waveform.shape = LfoWaveform::kRandomRamp; break;
    case 5: waveform.shape = LfoWaveform::kTwoSegments; break;
    default: break; // 6 keeps the waveform it has
    }
}

void DirectSyncLFO::parameterChanged(int parameterId, int)
{
    switch (parameterId) {
    case kLfoSync:
    case kLfoRate:
        applyRate();
        break;
    case kPulseWidth: {
        // This module's two-slope wave rises to +1 at 0.95 and on past it up to the wrap.
        const float w = pulseWidth.value;
        // For w = 0.5: q = 0.5, slope1 = -4 (falls from +1 at 0 to -1 at q), slope2 = 2/0.45 ≈
        // 4.44, offset2 ≈ -3.22 (rises from -1 at q to +1 at 0.95). q stays between 0.05 and 0.95.
        const float q = 0.9f * w + 0.05f;
        waveform.width = w;
        waveform.fallLength = 1.0f - w;
        waveform.slope1 = -2.0f / q;
        waveform.slope2 = 2.0f / (0.95f - q);
        waveform.offset1 = 1.0f;
        waveform.offset2 = -1.0f - waveform.slope2 * q;
        break;
    }
    case kDephase: {
        // Moves the phase by the change in Dephase, not to it. For example, phase 0.7 with old
        // Dephase 0.2 and new 0.6 gives 1.1, wrapped to 0.1. A non-finite result restarts at 0.
        const float moved = clock.phase + dephase.value - clock.resetPhase;
        clock.phase = std::isfinite(moved) ? moved - std::floor(moved) : 0.0f;
        clock.resetPhase = dephase.value;
        break;
    }
    case kWaveshape:
        applyShape();
        break;
    default:
        break;
    }
}

void DirectSyncLFO::restart()
{
    // Only flags the reset, so the clock applies it on its next tick, which is the next sample
    // processed.
    clock.resetPending = 1;
    on.ramp.snap();
    gain.ramp.snap();
}

void DirectSyncLFO::process(int n)
{
    const float* sync = inputBuffer(1);
    const float* gate = inputBuffer(3);
    float* out = outputBuffer(1);
    if (!out || n <= 0)
        return;
    // Read once per block: a modulation of +1 octave doubles the rate and -1 halves it. Modulation
    // changes take effect at block boundaries.
    const float rateFactor = fastPow2(lfoRate.modulation.ramp.current);

    // Only the block's first gate sample is tested, against 0.5. A rising edge restarts the cycle
    // only with ResetOnGate on. Without a gate input the gate reads as low.
    const bool g = gate && gate[0] >= 0.5f;
    if (g != lastGate && g && resetOnGate.value > 0.5f)
        clock.resetPending = 1;
    lastGate = g;

    // The silent and unity shortcuts are taken only while neither ramp moves. During a glide each
    // sample is scaled by both current ramp values.
    const bool steady = !on.ramp.isRamping() && !gain.ramp.isRamping();
    const bool silent = steady && (on.ramp.current == 0.0f || gain.ramp.current == 0.0f);
    const bool unity = steady && on.ramp.current == 1.0f && gain.ramp.current == 1.0f;
    for (int i = 0; i < n; ++i) {
        clock.tick(0.0f, sync ? sync[i] : 0.0f, rateFactor);
        if (silent)
            out[i] = 0.0f;
        else if (unity)
            out[i] = waveform.valueAt(clock.phase);
        else
            out[i] = waveform.valueAt(clock.phase) * on.ramp.current * gain.ramp.current;
        // Ramps advance one step per sample, so a 50 ms glide carries over block boundaries.
        on.ramp.advance();
        gain.ramp.advance();
    }
}

CModule* create_direct_sync_lfo(const char* line) noexcept
{
    return createAdaptedModule<DirectSyncLFO>("direct_sync_lfo", line);
}

} // namespace qel
