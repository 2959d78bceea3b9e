// The guitar strings' block: control inputs turned into fret changes, mutes, plucks, hammer-ons,
// palm mutes and glides, and the two-polarisation waveguide run once per sample.
#include "modules/strings/guitar_string_block.h"

#include "modules/strings/guitar_string_coefficients.h"
#include "modular/record_controls.h"
#include "modular/wires.h"
#include "dsp/fast_pow2.h"

#include <cmath>
#include <cstring>

namespace qel::guitar_string {

namespace {

// Reflection and transmission of a junction with impedance z on a unit-impedance string, so t is
// always 1 + r. For example, z = 0.001 gives r ≈ -0.0005 and t ≈ 0.9995, a nearly transparent
// fret. z = 1000 gives r ≈ -0.998 and t ≈ 0.002, a nearly total inverted reflection. z must not be
// -2.
inline void scatter(float z, float& r, float& t) noexcept
{
    r = -z / (z + 2.0f);
    t = 2.0f / (z + 2.0f);
}

// A fourth-order direct-form-II section. a[0] is never read, so the denominator is taken as monic.
// w[1..4] hold the four previous intermediate values, and w[0] mirrors the newest one.
inline float runAllpass(GuitarAllpass& s, float x) noexcept
{
    float* w = s.w;
    const float wn = x - (s.a[1] * w[1] + s.a[2] * w[2] + s.a[3] * w[3] + s.a[4] * w[4]);
    const float y = s.b[0] * wn + s.b[1] * w[1] + s.b[2] * w[2] + s.b[3] * w[3] + s.b[4] * w[4];
    w[4] = w[3];
    w[3] = w[2];
    w[2] = w[1];
    w[1] = wn;
    w[0] = wn;
    return y;
}

// A second-order direct-form-II section computed in double. c[0..2] form the numerator and c[4],
// c[5] the denominator; c[3] is not read. state[1] and state[2] are the delayed values, and
// state[0] mirrors the newest.
inline double runBody(const double* c, double* state, double x) noexcept
{
    const double w = x - c[4] * state[1] - c[5] * state[2];
    const double y = c[0] * w + c[1] * state[1] + c[2] * state[2];
    state[2] = state[1];
    state[1] = w;
    state[0] = w;
    return y;
}

// A five-tap dot product. With coefficients from guitarLagrange5 or a fret window, it reads a
// fractional position out of a five-sample history.
inline float window5(const float* c, const float* h) noexcept
{
    return c[0] * h[0] + c[1] * h[1] + c[2] * h[2] + c[3] * h[3] + c[4] * h[4];
}

// Shifts the history one place, so h[0] is always the newest sample and h[4] the oldest.
inline void pushHistory(float* h, float x) noexcept
{
    h[4] = h[3];
    h[3] = h[2];
    h[2] = h[1];
    h[1] = h[0];
    h[0] = x;
}

// A first-order recurrence on the impedance itself, run once per ramp sample. Its fixed point is
// target·k[1]/(1+k[0]), so the ramp coefficients decide both the speed and where z settles.
inline void impedanceStep(float& z, float target, const float* k) noexcept { z = target * k[1] - z * k[0]; }
// The same recurrence run on reciprocals (1/z toward 1/target). Both target and z must be nonzero.
// It is used when the target is the open-fret 1000 and for the incoming fret's impedance.
inline void admittanceStep(float& z, float target, const float* k) noexcept
{
    z = 1.0f / (k[1] / target - k[0] / z);
}

// One pass of a junction: towards the nut through the window on rail b, towards the bridge
// through the window on rail a (and the bank's dispersion section where it acts). Inlined by force:
// it runs twice every sample, and GCC otherwise keeps it a call.
template <bool Dispersion>
[[gnu::always_inline]] inline void junction(float* railA, float* railB, int32_t ja, int32_t jb, int32_t wa,
                                            int32_t wb, GuitarWindow& win, GuitarAllpass& dispersion, float r,
                                            float t) noexcept
{
    // Order matters here. The nut-bound rail is written at ja before rail A is read at wa for the
    // bridge-bound history, so a window tap that coincides with ja sees the newly scattered value.
    pushHistory(win.historyB, railB[wb]);
    railA[ja] = t * railA[ja] + r * window5(win.c, win.historyB);
    pushHistory(win.historyA, railA[wa]);
    float v = window5(win.c, win.historyA);
    if constexpr (Dispersion)
        v = runAllpass(dispersion, v + 1e-22f);
    railB[jb] = r * v + t * railB[jb];
}

// The control inputs' thresholds of pitch: a step beyond it changes the fret.
constexpr float pitchThresholdOf(GuitarVariant v) noexcept
{
    // Pitch inputs are in octaves, as fastPow2(pitch) in step 8 shows. The Electric threshold is
    // 1/24 octave (half a semitone); the others use 1/13 octave.
    return v == GuitarVariant::Electric ? 0.041666668f : 0.07692308f;
}

// A block is steady when none of its samples would move the control state (steps 1 to 9 of the
// block): the pitch within its threshold, no left-hand request, no hammer, no pitch modulation, the
// palm off, the trigger resting or held, no pluck pending and no impedance ramp. Its samples then
// run only the waveguide's steps, each as the general form runs it, so the output is the same.
bool steadyBlock(CModule* record, int n, float pitchThreshold) noexcept
{
    const GuitarStringData& d = guitarData(record);
    // Any running ramp (stringState 1 or 2), a pluck waiting to start, or an unserved left-hand
    // request needs the general form. An empty block also goes to the general form, where the loop
    // simply does nothing.
    if (n <= 0 || d.stringState != 0 || d.prePluck || d.leftHandRequest)
        return false;
    // Inputs 7 and 8 are not scanned. Velocity only matters at a pluck or hammer start, and the
    // palm control only while the palm is on, and the scan excludes both.
    const float* palm = inputOrSilence(record, 1);
    const float* hand = inputOrSilence(record, 2);
    const float* trigger = inputOrSilence(record, 3);
    const float* hammer = inputOrSilence(record, 4);
    const float* pitch = inputOrSilence(record, 5);
    const float* modulation = inputOrSilence(record, 6);
    const float currentPitch = d.currentPitch;
    // Muted, the hand's rise above 0.1 asks for a change; pressing, its fall below 0.1 does. Held,
    // the trigger's fall below 0.1 releases it; resting, its rise above 0.1 plucks.
    const float handLow = d.leftHandMuted ? -INFINITY : 0.1f;
    const float handHigh = d.leftHandMuted ? 0.1f : INFINITY;
    const float triggerLow = d.trigHeld ? 0.1f : -INFINITY;
    const float triggerHigh = d.trigHeld ? INFINITY : 0.1f;
    // Counted without early exits, so that the scan runs as vector compares.
    int moving = 0;
    for (int i = 0; i < n; ++i)
        moving += !(palm[i] >= 0.1f) | (hand[i] < handLow) | (hand[i] > handHigh) | (trigger[i] < triggerLow) |
                  (trigger[i] > triggerHigh) | (hammer[i] > 0.1f) |
                  (std::fabs(pitch[i] - currentPitch) > pitchThreshold) | (modulation[i] != 0.0f);
    return moving == 0;
}

template <GuitarVariant V, bool Steady>
void processString(CModule* record, int n) noexcept
{
    constexpr bool kAcoustic = V == GuitarVariant::Acoustic;
    constexpr bool kElectric = V == GuitarVariant::Electric;
    constexpr bool kPx1 = V == GuitarVariant::Px1;
    GuitarStringData& d = guitarData(record);
    const float* in1 = inputOrSilence(record, 1);
    const float* in2 = inputOrSilence(record, 2);
    const float* in3 = inputOrSilence(record, 3);
    const float* in4 = inputOrSilence(record, 4);
    const float* in5 = inputOrSilence(record, 5);
    const float* in6 = inputOrSilence(record, 6);
    const float* in7 = inputOrSilence(record, 7);
    // The Px1 variant takes input 8's slot from input 7.
    const float* in8 = kPx1 ? inputOrSilence(record, 7) : inputOrSilence(record, 8);
    // Missing outputs stay null, and each write in step 18 checks for null. At most four outputs
    // are served, whatever outputCount says.
    float* out[4] = {};
    for (int k = 0; k < record->outputCount && k < 4; ++k)
        out[k] = getOutputSamples(record, k + 1);

    const float fs = d.sampleRate;
    // For example, a semitone offset of 5 gives 0.4167 octave. Step 8 compares the pitch input
    // against this value.
    const float semitoneOctaves = d.value(kGsSemitoneOffset) / 12.0f;
    // A pitch more than this far below the open string (1/48 octave for Electric, 1/24 otherwise)
    // is clamped to the open string in step 8.
    const float openBelow = kElectric ? 0.020833334f : 0.041666668f;
    const float pitchThreshold = pitchThresholdOf(V);
    const int type = plectrumType(d);
    const float nutAmplitude = d.value(kGsNutAmplitude);
    const bool bodyOnS1 = kPx1 || (kAcoustic && d.value(kGsBodyOn) > 0.5f);
    const float zMute = d.value(kGsZMute);
    const float pmFrequencyMod = kPx1 ? 0.0f : d.value(kGsPmFrequencyMod);
    // Bounds a glide's delay change so the lengthened read stays inside a rail of kGuitarRail
    // samples. For example, fs = 48000 and a reference of 261.625 Hz give floor(91.73) + 18 + 12 =
    // 121, so the limit is kGuitarRail - 121.
    const float glideLimit =
        static_cast<float>(kGuitarRail - (floorToInt(fs / (2.0f * d.referenceFrequency)) + 18) - 12);
    // For each polarisation p, rail[p][0] carries waves from the bridge toward the nut (written in
    // step 10, read at the nut in step 17). rail[p][1] carries them back (written at the nut, read
    // at the bridge).
    float (*rail)[2][kGuitarRail] = d.rail;

    if constexpr (kAcoustic) {
        // A change of the acoustic inharmonicity switch only marks the dispersion as dirty. The
        // new mode takes effect at the next pluck, in step 5.
        const uint8_t wanted = d.value(kGsVariableInharmonicityOn) != 0.0f ? 1 : 0;
        if (d.dispersionMode != wanted)
            d.dispersionDirty = 1;
    }
    // cur selects the window and dispersion set of the sounding fret junction; 1 - cur holds the
    // set being prepared for a new fret. Both flip together when a fret change finishes in step 9.
    int cur = d.bank == 1 ? 0 : 1;
    float r, t, r2 = 0.0f, t2 = 0.0f;
    // r and t serve the sounding junction. r2 and t2 are only meaningful while stringState is 1,
    // when a second junction is fading in.
    scatter(d.fretImpedance, r, t);
    if (d.stringState == 1)
        scatter(d.newFretImpedance, r2, t2);
    int lossSet = kAcoustic ? 0 : (d.openString ? 1 : 0);
    // Read once per block; the palm re-reads it when it engages.
    float palmGain = d.value(kGsPmAmplitude);
    if constexpr (kPx1) {
        // The Px1 palm tap is re-derived every block from the bridge write tap plus the fixed
        // palmDelay.
        if (d.palmActive)
            for (int p = 0; p < 2; ++p)
                d.taps[p][kTapPalm] = wrap(d.taps[p][kTapBridgeWrite] + d.palmDelay);
    }

    if constexpr (Steady) {
        // What the first sample's steps 3 and 4 do in a steady block: the pitch modulation is 0
        // and the palm is off. Nothing else in the block moves these flags or the dispersion mode.
        d.glideActive = 0;
        if constexpr (!kPx1)
            if (d.palmActive)
                d.palmControl = in8[0];
        d.palmActive = 0;
    }
    const uint8_t blockDispersionMode = d.dispersionMode;
    // In the steady form, step 5 never runs, so the mode cannot change and the snapshot can be
    // hoisted out of the loop. The general form reads the live value, since a pluck may change it
    // mid-block.
    auto dispersionMode = [&] { return Steady ? blockDispersionMode : d.dispersionMode; };

    auto glideTarget = [&](float pm) {
        // The delay change in samples for a modulation of pm octaves. For example, a half period
        // of 91.7 and pm = 1/12 give 2·91.7·(1 - 1.0595) ≈ -10.9 for the acoustic variants and ≈
        // -10.3 for Electric, so a positive pm shortens the loop.
        float g = kElectric ? 2.0f * d.halfPeriod * (fastPow2(-pm) - 1.0f)
                            : 2.0f * d.halfPeriod * (1.0f - fastPow2(pm));
        // The lengthened loop stays on the rails.
        if (!(g <= glideLimit))
            g = glideLimit;
        if (!(g >= -glideLimit))
            g = -glideLimit;
        return g;
    };

    for (int i = 0; i < n; ++i) {
        bool pitchChanged = false;
        // Steps 1 to 9 answer the control inputs; a steady block has nothing for them to do.
        if constexpr (!Steady) {
            const float velocity = in7[i];
            pitchChanged = std::fabs(in5[i] - d.currentPitch) > pitchThreshold;
            bool fretPending = false;

            // 1. Left-hand request.
            const float m2 = in2[i];
            // The request is edge-like. It is raised only when input 2 disagrees with the current
            // muted flag, and it is served in step 6.
            if (d.leftHandMuted) {
                if (m2 > 0.1f)
                    d.leftHandRequest = 1;
            } else if (m2 < 0.1f) {
                d.leftHandRequest = 1;
            }

            // 2. Hammer-on start.
            if (in4[i] > 0.1f && !d.hammerActive) {
                d.hammerFilter[6] = d.effective[kGsHamAmplitude] *
                                    fastPow2((velocity - 0.5f) * d.effective[kGsHamAmplitudeMod]);
                d.hammerActive = 1;
            }

            // 3. Pitch modulation.
            const float pm = in6[i];
            // The glide has three phases: a zero input stops it; the first nonzero sample places a
            // fractional read tap; after that, the target is re-aimed every ten samples.
            if (pm == 0.0f) {
                d.glideActive = 0;
            } else if (!d.glideActive) {
                const float g = glideTarget(pm);
                d.glideDelay = g;
                const int32_t m = floorToInt(g - 1.5f);
                const float phi = g - 1.5f - static_cast<float>(m);
                guitarLagrange5(phi + 1.5f, d.glideCoefficients);
                for (int p = 0; p < 2; ++p) {
                    // The glide tap sits m samples behind the bridge read tap. Its history is
                    // primed with the four samples ending there, so the first fractional read has
                    // a full window.
                    const int32_t gr = wrap(d.taps[p][kTapBridgeRead] - m);
                    d.taps[p][kTapGlideRead] = gr;
                    for (int k = 0; k < 4; ++k)
                        d.glideHistory[p][k] = rail[p][1][wrap(gr - k)];
                }
                d.glideCountdown = 10;
                d.glideActive = 1;
            } else if (d.glideCountdown > 1) {
                --d.glideCountdown;
            } else {
                // Each re-aim moves the integer part by at most one sample. For example, mOld = 5
                // and a new target g = 7.3 give m = 6 and phi = 1.3, which is clamped to 0.98, so
                // glideDelay becomes 8.48 and the glide reaches 7.3 over later updates.
                const int32_t mOld = floorToInt(d.glideDelay - 1.5f);
                const float g = glideTarget(pm) - 1.5f;
                const int32_t mNew = floorToInt(g);
                int32_t m = mOld;
                float phi;
                if (mNew > mOld) {
                    m = mOld + 1;
                    phi = g - static_cast<float>(m);
                    if (!(phi < 1.0f))
                        phi = 0.98f;
                    for (int p = 0; p < 2; ++p) {
                        // Stepping the tap back one sample and dropping the newest history value
                        // makes step 10's next advance re-read that same sample, which lengthens
                        // the delay by one.
                        d.taps[p][kTapGlideRead] = wrap(d.taps[p][kTapGlideRead] - 1);
                        float* h = d.glideHistory[p];
                        for (int k = 0; k < 4; ++k)
                            h[k] = h[k + 1];
                    }
                } else if (mNew < mOld) {
                    m = mOld - 1;
                    phi = g - static_cast<float>(m);
                    if (phi < 0.0f)
                        phi = 0.02f;
                    for (int p = 0; p < 2; ++p) {
                        // Stepping forward pushes the skipped sample into the history now, which
                        // shortens the delay by one.
                        const int32_t gr = wrap(d.taps[p][kTapGlideRead] + 1);
                        d.taps[p][kTapGlideRead] = gr;
                        pushHistory(d.glideHistory[p], rail[p][1][gr]);
                    }
                } else {
                    phi = g - static_cast<float>(m);
                }
                d.glideDelay = static_cast<float>(m) + phi + 1.5f;
                guitarLagrange5(phi + 1.5f, d.glideCoefficients);
                d.glideCountdown = 10;
            }

            // 4. Palm mute.
            if constexpr (kPx1) {
                // Input 1 below 0.1 engages the palm. Its output is held back for 16 samples
                // (palmCountdown), and its history is seeded from the two newest bridge writes.
                if (in1[i] >= 0.1f) {
                    d.palmActive = 0;
                } else if (!d.palmActive) {
                    d.palmCountdown = 16;
                    d.palmState[0] = d.palmState[1] = 0.0f;
                    palmGain = d.value(kGsPmAmplitude);
                    for (int p = 0; p < 2; ++p) {
                        const int32_t bw = d.taps[p][kTapBridgeWrite];
                        d.taps[p][kTapPalm] = wrap(bw + d.palmDelay);
                        d.palmHistory[p][0] = rail[p][0][bw];
                        d.palmHistory[p][1] = rail[p][0][wrap(bw - 1)];
                    }
                    d.palmActive = 1;
                }
            } else {
                bool controlChanged = false;
                if (d.palmActive) {
                    // While the palm is on, any change of the control input retunes the filter and
                    // re-places the tap at once.
                    controlChanged = in8[i] != d.palmControl;
                    d.palmControl = in8[i];
                }
                if (in1[i] >= 0.1f) {
                    d.palmActive = 0;
                } else if (!d.palmActive || controlChanged) {
                    d.palmCountdown = 16;
                    if (!d.palmActive) {
                        d.palmState[0] = d.palmState[1] = 0.0f;
                        palmGain = d.value(kGsPmAmplitude);
                        d.palmControl = in8[i];
                        d.palmActive = 1;
                    }
                    // A normalised cutoff. For example, a reference of 261.625 Hz, kGsPmFrequency
                    // 16, a control of 0 and fs = 48000 give f ≈ 0.0872. The Electric variant
                    // clamps f to [0.0001, 0.45]; the others clamp it to [4/fs, 20000/fs]. A NaN
                    // becomes the low bound.
                    float f = d.referenceFrequency * d.effective[kGsPmFrequency] *
                              fastPow2(4.0f * d.palmControl * pmFrequencyMod) / fs;
                    const float high = kElectric ? 0.45f : 20000.0f / fs;
                    const float low = kElectric ? 0.0001f : 4.0f / fs;
                    f = f > high ? high : f;
                    f = f < low || !(f == f) ? low : f;
                    setOnePoleLowpass(d.palmFilter, std::tan(3.14159f * f));
                    // The filter's phase delay at the reference frequency's radian frequency
                    // decides where the palm path writes. Its integer part offsets the palm tap
                    // from the bridge write tap, and the remaining fraction (+0.5) sets
                    // palmWindow.
                    const float tau =
                        onePolePhaseDelay(d.palmFilter.b0, d.palmFilter.b1, d.palmFilter.a1,
                                          6.28318596f * d.referenceFrequency / fs);
                    const float delay = -tau - 0.5f;
                    const int32_t m = floorToInt(delay);
                    palmWindow(d, delay - static_cast<float>(m) + 0.5f);
                    for (int p = 0; p < 2; ++p) {
                        const int32_t bw = d.taps[p][kTapBridgeWrite];
                        d.taps[p][kTapPalm] = wrap(bw + m);
                        d.palmHistory[p][0] = rail[p][0][bw];
                        d.palmHistory[p][1] = rail[p][0][wrap(bw - 1)];
                    }
                }
            }

            // 5. Pending coefficient updates at a pluck.
            if (in3[i] > 0.1f && !d.trigHeld) {
                const bool any = d.loopFilterDirty || d.dispersionDirty || d.tapsDirty;
                if (d.loopFilterDirty) {
                    updateAnyLoopFilters(d);
                    d.tapsDirty = 1;
                    pitchChanged = true;
                }
                if (d.dispersionDirty) {
                    if constexpr (kElectric) {
                        // The Electric variant just clears the flag, since step 8 designs its
                        // dispersion afresh at every fret change.
                        d.dispersionDirty = 0;
                    } else {
                        updateFixedDispersion(d);
                        if constexpr (kAcoustic)
                            d.dispersionMode = d.value(kGsVariableInharmonicityOn) != 0.0f ? 1 : 0;
                    }
                    pitchChanged = true;
                }
                if (any)
                    updatePluckTaps(d);
            }

            // 6. Left-hand state machine.
            if (!d.prePluck) {
                if (d.stringState != 1 && pitchChanged) {
                    if (d.leftHandRequest) {
                        if (m2 >= 0.1f) {
                            d.newFretTarget = 1000.0f;
                            d.leftHandMuted = 0;
                        } else {
                            d.newFretTarget = zMute;
                            d.leftHandMuted = 1;
                        }
                        d.leftHandRequest = 0;
                    } else {
                        d.newFretTarget = d.leftHandMuted ? zMute : 1000.0f;
                    }
                    // For example, the default switching time 0.01 at fs = 48000 gives a
                    // 480-sample ramp. A pitch change arriving during a crossfade keeps
                    // pitchChanged set but leaves currentPitch alone, so it is re-detected once
                    // the crossfade ends.
                    d.rampCountdown = floorToInt(d.value(kGsSwitchingTime) * fs);
                    d.impedanceRamp[0] = d.switchingRamp[0];
                    d.impedanceRamp[1] = d.switchingRamp[1];
                    d.currentPitch = in5[i];
                    d.fretTarget = 0.001f;
                    d.newFretImpedance = 0.001f;
                    scatter(d.newFretImpedance, r2, t2);
                    pitchChanged = false;
                    fretPending = true;
                    d.stringState = 1;
                } else if (d.stringState != 1 && d.leftHandRequest) {
                    if (m2 >= 0.1f) {
                        d.rampCountdown = floorToInt(d.value(kGsSwitchingTime) * fs);
                        d.impedanceRamp[0] = d.switchingRamp[0];
                        d.impedanceRamp[1] = d.switchingRamp[1];
                        d.fretTarget = 1000.0f;
                        d.leftHandMuted = 0;
                    } else {
                        d.rampCountdown = floorToInt(d.value(kGsMutingTime) * fs);
                        d.impedanceRamp[0] = d.mutingRamp[0];
                        d.impedanceRamp[1] = d.mutingRamp[1];
                        d.fretTarget = zMute;
                        d.leftHandMuted = 1;
                    }
                    d.leftHandRequest = 0;
                    d.stringState = 2;
                }
            }

            // 7. Right-hand trigger and plectrum start.
            if (d.trigHeld) {
                if (in3[i] < 0.1f)
                    d.trigHeld = 0;
            } else if (in3[i] > 0.1f) {
                // A trigger during a ramp swaps in the attack ramp. rampCountdown is then reloaded
                // with the pre-pluck time, so the running ramp now lasts that long.
                if (d.stringState != 0) {
                    d.impedanceRamp[0] = d.attackRamp[0];
                    d.impedanceRamp[1] = d.attackRamp[1];
                }
                d.rampCountdown = floorToInt(d.prePluckTime * fs);
                d.prePluck = 1;
                d.trigHeld = 1;
            }
            if (d.prePluck) {
                // At rest, the pre-pluck countdown is run down here. During a ramp, step 9
                // decrements it instead, and the pluck starts once the ramp has ended.
                bool start;
                if (d.stringState == 0)
                    start = --d.rampCountdown <= 0;
                else
                    start = d.rampCountdown <= 0;
                if (start) {
                    // q runs from -0.5 to 0.5 for velocities 0 to 1. For example, velocity 1 with
                    // a stiffness modulation of 6 scales stiffness and damping by 2^3 = 8. The
                    // non-Electric nonlinear plectrum (type 3) adds ×10 stiffness and ×6 damping.
                    // plectrumY starts just short of contact.
                    const float q = velocity - 0.5f;
                    const float stiffnessMod = fastPow2(q * d.effective[kGsPlectrumStiffnessMod]);
                    const bool nonlinear = type == 3 && !kElectric;
                    d.pluckStiffness = d.effective[kGsPlectrumStiffness] * (nonlinear ? 10.0f : 1.0f) * stiffnessMod;
                    d.pluckDamping = d.value(kGsPlectrumDamping) * (nonlinear ? 6.0f : 1.0f) * stiffnessMod;
                    if constexpr (kAcoustic) {
                        d.pluckSpeed = d.value(kGsPlectrumSpeed) * fastPow2(q * d.effective[kGsPlectrumDampingMod]);
                        d.pluckProtrusion = d.value(kGsPlectrumProtrusion);
                    } else {
                        d.pluckSpeed = kElectric ? d.value(kGsPlectrumSpeed) *
                                                       fastPow2(q * d.effective[kGsPlectrumSpeedMod])
                                                 : d.value(kGsPlectrumSpeed);
                        d.pluckProtrusion =
                            d.value(kGsPlectrumProtrusion) * fastPow2(q * d.effective[kGsPlectrumDampingMod]);
                    }
                    d.plectrumY = -0.0001f;
                    d.plectrumIdle = 0;
                    d.prePluck = 0;
                }
            }

            // 8. Fret change.
            if (fretPending) {
                float pitch = in5[i];
                // The open-string flag uses a 1/24-octave margin above the open pitch. It selects
                // the loop delays and, outside the acoustic variant, the loss set.
                d.openString = pitch < semitoneOctaves + 0.041666668f ? 1 : 0;
                if (pitch < semitoneOctaves - openBelow)
                    pitch = semitoneOctaves;
                selectLoopDelays(d);
                if constexpr (!kAcoustic)
                    lossSet = d.openString ? 1 : 0;
                const float factor = fastPow2(pitch);
                // 523.25 is twice 261.625, so half is half the period in samples. For example, fs
                // = 48000 and pitch 0 give 91.73. The negated comparison also turns NaN into
                // kGuitarMaxHalfPeriod.
                float half = fs / (523.25f * factor);
                if (!(half <= kGuitarMaxHalfPeriod))
                    half = kGuitarMaxHalfPeriod;
                d.halfPeriod = half;
                const int other = 1 - cur;
                for (int p = 0; p < 2; ++p) {
                    // The new fret's dispersion is designed into the idle bank, and its state is
                    // zeroed so no stale history sounds. Its phase delay is measured at
                    // 1643.8385·factor, which is 2π·261.625·factor, the radian frequency of the
                    // new fundamental.
                    if (kElectric || (kAcoustic && d.dispersionMode == 1)) {
                        const float b = d.effective[p == 0 ? kGsInharmonicityS1 : kGsInharmonicityS2];
                        GuitarAllpass& section = d.dispersion[p][other];
                        guitarDesignAllpass(section, guitarDispersionCoefficient(b, 261.625f * factor, fs,
                                                                                 dispersionThreshold()));
                        std::memset(section.w, 0, sizeof section.w);
                        d.dispersionDelay[p] = allpassPhaseDelay(section, 1643.8385f * factor / fs);
                    }
                    // The junction position is the half period minus half of the loop filter's and
                    // dispersion's delays, clamped at 0 (NaN included). It is placed into the
                    // second tap set only, which becomes the sounding set when the crossfade ends.
                    float u = half - 0.5f * (d.loopFilterDelay[p][0] + d.dispersionDelay[p]);
                    u = u < 0.0f || !(u == u) ? 0.0f : u;
                    int32_t* tp = d.taps[p];
                    guitarPlaceJunction(u, tp[kTapBridgeWrite], tp[kTapBridgeRead], tp[kTapJunction2A],
                                        tp[kTapJunction2B], tp[kTapWindow2A], tp[kTapWindow2B],
                                        d.fretWindow[p][other].c);
                }
            }

            // 9. Impedance ramps.
            if (d.stringState == 2) {
                // A ramp runs for rampCountdown - 1 samples, and the post-decrement leaves the
                // counter at 0 when the ramp ends. A muted fret ramps in impedance; a pressed one
                // ramps in admittance.
                if (d.rampCountdown-- >= 2) {
                    if (d.leftHandMuted)
                        impedanceStep(d.fretImpedance, d.fretTarget, d.impedanceRamp);
                    else
                        admittanceStep(d.fretImpedance, d.fretTarget, d.impedanceRamp);
                    scatter(d.fretImpedance, r, t);
                } else {
                    d.stringState = 0;
                }
            } else if (d.stringState == 1) {
                if (d.rampCountdown-- >= 2) {
                    // Step 15 advances only the first tap set, so the incoming junction's taps
                    // advance here, once per crossfade sample.
                    for (int p = 0; p < 2; ++p)
                        for (int k = kTapJunction2A; k <= kTapWindow2B; ++k)
                            d.taps[p][k] = wrap(d.taps[p][k] + 1);
                    impedanceStep(d.fretImpedance, d.fretTarget, d.impedanceRamp);
                    admittanceStep(d.newFretImpedance, d.newFretTarget, d.impedanceRamp);
                    scatter(d.fretImpedance, r, t);
                    scatter(d.newFretImpedance, r2, t2);
                } else {
                    // When the crossfade ends, the incoming junction becomes the sounding one. Its
                    // four taps are copied over, which relies on kTapJunction2A..kTapWindow2B
                    // lying in the same order as kTapJunctionA..kTapWindowB. Its impedance and
                    // scattering pair are taken over too, and the bank flips.
                    d.bank = d.bank == 1 ? 0 : 1;
                    cur = d.bank == 1 ? 0 : 1;
                    for (int p = 0; p < 2; ++p)
                        for (int k = 0; k < 4; ++k)
                            d.taps[p][kTapJunctionA + k] = d.taps[p][kTapJunction2A + k];
                    d.fretImpedance = d.newFretImpedance;
                    r = r2;
                    t = t2;
                    d.stringState = 0;
                }
            }
        }

        // 10. Bridge.
        float x[2], y[2];
        for (int p = 0; p < 2; ++p) {
            int32_t* tp = d.taps[p];
            tp[kTapBridgeRead] = wrap(tp[kTapBridgeRead] + 1);
            float xp;
            if (!Steady && d.glideActive) {
                tp[kTapGlideRead] = wrap(tp[kTapGlideRead] + 1);
                pushHistory(d.glideHistory[p], rail[p][1][tp[kTapGlideRead]]);
                xp = window5(d.glideCoefficients, d.glideHistory[p]);
            } else {
                xp = rail[p][1][tp[kTapBridgeRead]];
            }
            // Fixed dispersion applies to Px1 and to the acoustic variant in mode 0. The two-band
            // body applies to polarisation 1 only in the acoustic variant, and to polarisation 0
            // when bodyOnS1 is set.
            if (kPx1 || (kAcoustic && dispersionMode() == 0))
                xp = runAllpass(d.dispersionFixed[p], xp);
            if (!kElectric && (p == 1 ? kAcoustic : bodyOnS1)) {
                const float first = static_cast<float>(runBody(d.bodyBand[0], d.bodyState[p][0], xp));
                xp = static_cast<float>(runBody(d.bodyBand[1], d.bodyState[p][1], first));
            }
            x[p] = xp;
            const float* c = d.loopFilter[lossSet][p];
            float* s = d.loopState[p];
            // Px1's loop filter is third order, using c[0..3] and c[5..7]. The others are first
            // order, using c[0], c[1] and c[5]. Each polarisation has its own state.
            if constexpr (kPx1) {
                const float w = xp - (c[5] * s[1] + c[6] * s[2] + c[7] * s[3]);
                y[p] = c[0] * w + c[1] * s[1] + c[2] * s[2] + c[3] * s[3];
                s[3] = s[2];
                s[2] = s[1];
                s[1] = w;
            } else {
                const float w = xp - c[5] * s[1];
                y[p] = c[0] * w + c[1] * s[1];
                s[1] = w;
            }
        }
        // The coupling mixes the two filtered polarisations into the waves that the bridge sends
        // back. The first polarisation is written to rail 0 with its sign inverted.
        const float y1 = y[1] * d.couplingSin + y[0] * d.couplingCos;
        const float y2 = y[0] * d.couplingSin - y[1] * d.couplingCos;
        d.taps[0][kTapBridgeWrite] = wrap(d.taps[0][kTapBridgeWrite] + 1);
        d.taps[1][kTapBridgeWrite] = wrap(d.taps[1][kTapBridgeWrite] + 1);
        rail[0][0][d.taps[0][kTapBridgeWrite]] = -y1;
        rail[1][0][d.taps[1][kTapBridgeWrite]] = y2;

        // 11. Palm path.
        if (!Steady && d.palmActive) {
            // The palm path filters the freshly written bridge waves through a three-tap window
            // and a one-pole lowpass. It writes them at the palm tap, scaled by palmGain, only
            // once the 16-sample holdoff has passed.
            const float written[2] = {-y1, y2};
            float o[2];
            for (int p = 0; p < 2; ++p) {
                d.taps[p][kTapPalm] = wrap(d.taps[p][kTapPalm] + 1);
                float* h = d.palmHistory[p];
                const float v = d.palmCoefficients[0] * written[p] + d.palmCoefficients[1] * h[0] +
                                d.palmCoefficients[2] * h[1];
                h[2] = h[1];
                h[1] = h[0];
                h[0] = written[p];
                const float w = v - d.palmFilter.a1 * d.palmState[p];
                o[p] = d.palmFilter.b0 * w + d.palmFilter.b1 * d.palmState[p];
                d.palmState[p] = w;
            }
            if (d.palmCountdown < 1) {
                rail[0][0][d.taps[0][kTapPalm]] = o[0] * palmGain;
                rail[1][0][d.taps[1][kTapPalm]] = o[1] * palmGain;
            } else {
                --d.palmCountdown;
            }
        }

        // 12. Output value.
        const float s1w = d.balanceRamp[0].current;
        const float s2w = d.balanceRamp[1].current;
        float sum = 0.0f;
        if constexpr (!kElectric) {
            // The summed output is weighted by the balance ramps. Plectrum type 0 passes it
            // through the output lowpass ×70, types 1 and 2 scale it ×4, and type 3 leaves it
            // unscaled. Only the acoustic and Px1 outputs use it.
            sum = d.outputGain * (s1w * (x[0] + y1) + s2w * (x[1] - y2));
            if (type == 0) {
                const float w = sum - d.outputLowpass.a1 * d.outputLowpassState;
                sum = (d.outputLowpass.b0 * w + d.outputLowpass.b1 * d.outputLowpassState) * 70.0f;
                d.outputLowpassState = w;
            } else if (type != 3) {
                sum *= 4.0f;
            }
        }

        // 13. Hammer value.
        float hammer = 0.000001f;
        if (d.hammerActive) {
            float* hf = d.hammerFilter;
            hammer = hf[0] * hf[6] + hf[1] * hf[7] + hf[2] * hf[8];
            hf[8] = hf[7];
            hf[7] = hf[6];
            hf[6] = -hf[4] * hf[7] - hf[5] * hf[8];
            if (std::fabs(hammer) < 0.000001f)
                d.hammerActive = 0;
        }

        // 14. Plectrum and injection.
        for (int p = 0; p < 2; ++p) {
            d.taps[p][kTapPluckA] = wrap(d.taps[p][kTapPluckA] + 1);
            d.taps[p][kTapPluckB] = wrap(d.taps[p][kTapPluckB] + 1);
        }
        {
            // xa and xb are the two rails of polarisation 0 at the pluck point, and za and zb
            // those of polarisation 1. Injection is added to both rails of each.
            float& xa = rail[0][0][d.taps[0][kTapPluckA]];
            float& xb = rail[0][1][d.taps[0][kTapPluckB]];
            float& za = rail[1][0][d.taps[1][kTapPluckA]];
            float& zb = rail[1][1][d.taps[1][kTapPluckB]];
            const float halfOverGain = 0.5f / d.outputGain;
            GuitarOnePole& pf = d.plectrumFilter;
            auto filter = [&](float f) {
                const float w = f - pf.a1 * d.plectrumState;
                const float result = pf.b0 * w + pf.b1 * d.plectrumState;
                d.plectrumState = w;
                return result;
            };
            if (!d.plectrumIdle) {
                const float s = xa + xb;
                const float rate = d.plectrumRate;
                const float c0 = d.plectrumAdmittance[0];
                const float c1 = d.plectrumAdmittance[1];
                const float k = d.pluckStiffness;
                const float rr = d.pluckDamping;
                const float v = d.pluckSpeed;
                const float pp = d.pluckProtrusion;
                const float yBefore = d.plectrumY;
                // yy predicts the plectrum position from the speed minus the string's sum at the
                // pluck point. Dividing by linear solves the contact force implicitly, which
                // requires k·c0 + rr·c1 ≠ 1.
                const float yy = yBefore + v / rate - s / rate;
                const float dd = v - s;
                const float linear = 1.0f - (k * c0 + rr * c1);
                float f = 0.0f;
                float injected;
                bool released = false;
                float yNew = yy;
                // Type 0 injects a single impulse and releases at once. Type 1 uses a spring that
                // acts only while reach lies in [0, pp]. Type 2 uses a two-segment spring split at
                // half of pp. Type 3 uses the nonlinear solver. Release comes once the plectrum
                // passes 0.1.
                if (type == 0) {
                    if constexpr (kAcoustic)
                        injected = filter(1.0f) * halfOverGain;
                    else
                        injected = halfOverGain;
                    released = true;
                } else {
                    if (type == 1) {
                        f = (k * yy + rr * dd) / linear;
                        const float reach = yy + f * c0;
                        if (!(reach >= 0.0f && reach <= pp))
                            f = 0.0f;
                    } else if (type == 2) {
                        if (yBefore > 0.0f && yBefore <= 0.5f * pp)
                            f = (k * yy + rr * dd) / linear;
                        else if (yBefore > 0.5f * pp && yBefore < pp)
                            f = (k * (yy - pp) + rr * dd) / linear;
                    } else if (yBefore > 0.0f && yBefore < pp) {
                        f = kElectric ? guitarNonlinearPlectrumForce(yy, dd, c0, c1, k, rr, pp, 0.01f, 20)
                                      : guitarNonlinearPlectrumForce(yy, dd, c0, c1, k, rr, pp, 1e-05f, 100);
                    }
                    const float filtered = filter(f);
                    const float moving = kAcoustic ? f : filtered;
                    if (type == 1)
                        yNew = yy + moving * c0;
                    else
                        yNew = yy - moving / (2.0f * d.outputGain * rate);
                    released = yNew > 0.1f;
                    injected = filtered * halfOverGain;
                }
                d.plectrumY = yNew;
                if (released)
                    d.plectrumIdle = 1;
                xa = xa + hammer + injected;
                xb = xb + hammer + injected;
                // Polarisation 1 gets the acoustic variant's force and hammer, and the Electric
                // variant's force with only the resting 1e-6. Px1 adds nothing to it while the
                // plectrum acts.
                if constexpr (kAcoustic) {
                    za += injected + hammer;
                    zb += injected + hammer;
                } else if constexpr (kElectric) {
                    za += injected + 0.000001f;
                    zb += injected + 0.000001f;
                }
            } else {
                // When idle, the plectrum filter's decaying tail is still injected. In Px1,
                // polarisation 1 gets a hammer value only when no hammer is sounding.
                const float tail = filter(0.0f) * halfOverGain;
                xa += tail + hammer;
                xb += tail + hammer;
                if constexpr (kAcoustic) {
                    za += hammer;
                    zb += hammer;
                } else if constexpr (kElectric) {
                    za += tail + 0.000001f;
                    zb += tail + 0.000001f;
                } else if (!d.hammerActive) {
                    za += hammer;
                    zb += hammer;
                }
            }
        }

        // 15 and 16. Fret junctions.
        for (int p = 0; p < 2; ++p) {
            int32_t* tp = d.taps[p];
            for (int k = kTapJunctionA; k <= kTapWindowB; ++k)
                tp[k] = wrap(tp[k] + 1);
            // The dispersion section sits inside the junction for Electric and for the acoustic
            // variant in mode 1. Otherwise, step 10 applies the fixed section at the bridge.
            const bool dispersion = kElectric || (kAcoustic && dispersionMode() == 1);
            if (dispersion)
                junction<true>(rail[p][0], rail[p][1], tp[kTapJunctionA], tp[kTapJunctionB], tp[kTapWindowA],
                               tp[kTapWindowB], d.fretWindow[p][cur], d.dispersion[p][cur], r, t);
            else
                junction<false>(rail[p][0], rail[p][1], tp[kTapJunctionA], tp[kTapJunctionB], tp[kTapWindowA],
                                tp[kTapWindowB], d.fretWindow[p][cur], d.dispersion[p][cur], r, t);
        }
        // During a crossfade, the incoming junction runs after the sounding one, on the idle bank
        // with r2 and t2.
        if (!Steady && d.stringState == 1) {
            const int other = 1 - cur;
            for (int p = 0; p < 2; ++p) {
                int32_t* tp = d.taps[p];
                const bool dispersion = kElectric || (kAcoustic && d.dispersionMode == 1);
                if (dispersion)
                    junction<true>(rail[p][0], rail[p][1], tp[kTapJunction2A], tp[kTapJunction2B], tp[kTapWindow2A],
                                   tp[kTapWindow2B], d.fretWindow[p][other], d.dispersion[p][other], r2, t2);
                else
                    junction<false>(rail[p][0], rail[p][1], tp[kTapJunction2A], tp[kTapJunction2B],
                                    tp[kTapWindow2A], tp[kTapWindow2B], d.fretWindow[p][other],
                                    d.dispersion[p][other], r2, t2);
            }
        }

        // 17. Nut.
        for (int p = 0; p < 2; ++p) {
            int32_t* tp = d.taps[p];
            tp[kTapNutRead] = wrap(tp[kTapNutRead] + 1);
            tp[kTapNutWrite] = wrap(tp[kTapNutWrite] + 1);
            // The nut reflects the bridge-to-nut wave through a one-pole filter, inverted and
            // scaled by nutAmplitude, into the returning rail.
            const float input = kElectric ? rail[p][0][tp[kTapNutRead]] + 1e-22f : rail[p][0][tp[kTapNutRead]];
            const float w = input - d.nutFilter.a1 * d.nutState[p];
            rail[p][1][tp[kTapNutWrite]] = (d.nutFilter.b0 * w + d.nutFilter.b1 * d.nutState[p]) * (-nutAmplitude);
            d.nutState[p] = w;
        }

        // 18. Outputs.
        if constexpr (kAcoustic) {
            // The acoustic bridge-wave outputs are scaled by 0.05 for plectrum type 3 and 0.2
            // otherwise. Electric sends the balanced waves unscaled, and Px1 splits the sum
            // through the dry/wet ramps.
            const float g3 = type == 3 ? 0.05f : 0.2f;
            if (out[0])
                out[0][i] = sum;
            if (out[1])
                out[1][i] = 0.0f;
            if (out[2])
                out[2][i] = (s2w * y2 - s1w * y1) * g3;
            if (out[3])
                out[3][i] = (s2w * x[1] + s1w * x[0]) * g3;
        } else if constexpr (kElectric) {
            if (out[0])
                out[0][i] = s2w * y2 - s1w * y1;
            if (out[1])
                out[1][i] = s2w * x[1] + s1w * x[0];
        } else {
            if (out[0])
                out[0][i] = sum * d.dryWetRamp[0].current;
            if (out[1])
                out[1][i] = sum * d.dryWetRamp[1].current;
        }

        // 19. Ramps.
        d.balanceRamp[0].advance();
        d.balanceRamp[1].advance();
        if constexpr (kPx1) {
            d.dryWetRamp[1].advance();
            d.dryWetRamp[0].advance();
        }
        // A flag byte may share memory with anything, so the steady form, where no pitch
        // changes, stores it once after the loop instead of after every sample.
        if constexpr (!Steady)
            d.pitchChangePending = pitchChanged ? 1 : 0;
    }
    if constexpr (Steady)
        d.pitchChangePending = 0;
}

template <GuitarVariant V>
void processVariant(CModule* record, int n) noexcept
{
    // Both forms produce the same output. The steady form only skips the control steps and the
    // per-sample flag stores.
    if (steadyBlock(record, n, pitchThresholdOf(V)))
        processString<V, true>(record, n);
    else
        processString<V, false>(record, n);
}

} // namespace

} // namespace qel::guitar_string

namespace qel {

void processGuitarStringBlock(CModule* record, int n)
{
    // Any variant other than Electric or Px1 runs as Acoustic.
    switch (guitarData(record).variant) {
    case GuitarVariant::Electric:
        guitar_string::processVariant<GuitarVariant::Electric>(record, n);
        break;
    case GuitarVariant::Px1:
        guitar_string::processVariant<GuitarVariant::Px1>(record, n);
        break;
    default:
        guitar_string::processVariant<GuitarVariant::Acoustic>(record, n);
        break;
    }
}

} // namespace qel
