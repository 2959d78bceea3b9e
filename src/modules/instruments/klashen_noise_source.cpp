// The Klashen noise source: per sample the envelope, a 15-bit noise draw, the filter (redesigned
// every sr / 100 + 1 samples while modulated), the level modulation and the smoothed volume.
#include "modules/instruments/klashen_noise_source.h"

#include "modular/adapters.h"
#include "modules/filters/eq_band.h"
#include "dsp/fast_pow2.h"

#include <algorithm>

namespace qel {

namespace {

constexpr float kTwoPi = 6.2831855f;
// The clamp range for the two corners of the LP+HP mode.
constexpr float kHighestCorner = 18000.0f;
constexpr float kLowestCorner = 50.0f;

} // namespace

void KlashenNoiseSource::setUp(std::istream&)
{
    const int sr = sampleRate();
    frequencyFactor_ = 1.0f;
    // At 44100 Hz this is 441. The countdown in process runs from here down to 0 before it fires,
    // so a redesign comes every 442 samples.
    updatePeriod_ = sr / 100;
    updateCountdown_ = updatePeriod_;
    envelope.sampleRate = static_cast<float>(sr);
    envelope.shortTestRate = static_cast<float>(sr);
    // The three points are the stages that parameterChanged retunes: point 0's time is attack,
    // point 1's time and level are decay and sustain, and point 2's time is release.
    envelope.addPoint(1.0f, 0.2f, 0, false);
    envelope.addPoint(1.0f, 2.0f, 0, true);
    envelope.addPoint(0.0f, 2.2f, 0, false);
    initialiseEqSection(filterA, sr, 30);
    initialiseEqSection(filterB, sr, 30);

    onOff.init(65535, 1, "on_off", "Off", "On", static_cast<const char*>(nullptr));
    volume.init(1, 0.001f, 1.0f, 0.1f, sr / 100, "volume", 10);
    volumeMod.init(2, -1.0f, 1.0f, 0.0f, "volume_mod", 22);
    filterType.init(4, 0, "filter_type", "Lowpass", "Highpass", "Bandpass", "LP+HP",
                    static_cast<const char*>(nullptr));
    filterFreq.init(5, 50.0f, 18000.0f, 1000.0f, "filter_freq", 3);
    filterFreqMod.init(6, -1.0f, 1.0f, 1.0f, "filter_freq_mod", 22);
    // This parameter is set field by field rather than through init, and it starts at value 0.
    envToFreqMod.index = 7;
    envToFreqMod.name = "filter_env_to_freq_mod";
    envToFreqMod.value = 0.0f;
    envToFreqMod.position = 63.5f;
    filterQ.init(8, 0.2f, 3.0f, 0.707f, "filter_Q", 22);
    filterWidth.init(9, 0.5f, 9.0f, 1.0f, "filter_width", 22);
    attackTime.init(10, 0.0005f, 20.0f, 0.2f, "attack_time", 14);
    decayTime.init(11, 0.002f, 60.0f, 2.0f, "decay_time", 14);
    sustainAmp.init(12, 0.0f, 1.0f, 0.0f, "sustain_amp", 10);
    releaseTime.init(13, 0.002f, 60.0f, 2.0f, "release_time", 14);

    Parameter* all[] = {&onOff,        &volume,      &volumeMod,  &filterType, &filterFreq,
                        &filterFreqMod, &envToFreqMod, &filterQ,  &filterWidth, &attackTime,
                        &decayTime,    &sustainAmp,  &releaseTime};
    for (Parameter* p : all)
        registerParameter(p);
}

void KlashenNoiseSource::updateFilter(bool snap) noexcept
{
    const float sr = static_cast<float>(sampleRate());
    const float f = frequencyFactor_ * filterFreq.data.value;
    const float q = filterQ.data.value;
    // The cutoff as radians per sample: 1000 Hz at 44100 Hz gives about 0.1425.
    switch (filterType.data.value) {
    case kLowpass:
        filterA.setLowpass(kTwoPi * f / sr, 0.0f, q, 0.0f);
        break;
    case kHighpass:
        filterA.setHighpass(kTwoPi * f / sr, 0.0f, q, 0.0f);
        break;
    case kBandpass:
        filterA.setBandpass(kTwoPi * f / sr, 0.0f, q, 0.0f);
        break;
    case kLowAndHighpass: {
        // Width sets the spread in octaves, with the corners split evenly around f. Width 1 gives
        // w ≈ 1.414, so at 1000 Hz the lowpass sits at about 1414 Hz and the highpass at about 707
        // Hz. At the 50 Hz clamp, the literal equals 2π·50 over the rate.
        const float w = fastPow2(filterWidth.data.value * 0.5f);
        const float low = std::max(std::min(f * w, kHighestCorner), kLowestCorner);
        const float high = std::max(std::min(f / w, kHighestCorner), kLowestCorner);
        filterA.setLowpass(low == kLowestCorner ? 314.15927f / sr : kTwoPi * low / sr, 0.0f, 0.707f, 0.0f);
        filterB.setHighpass(high == kLowestCorner ? 314.15927f / sr : kTwoPi * high / sr, 0.0f, 0.707f, 0.0f);
        if (snap)
            filterB.reset();
        break;
    }
    default:
        // An unknown type returns without redesigning or resetting either section.
        return;
    }
    if (snap)
        filterA.reset();
}

void KlashenNoiseSource::parameterChanged(int id, int)
{
    switch (id) {
    case 4:
    case 5:
    case 8:
    case 9:
        // Type, frequency, Q and width redesign at once with cleared state. The modulation depths
        // (ids 6 and 7) take effect only at the next countdown in process.
        updateFilter(true);
        break;
    case 10:
        envelope.setPointTime(0, attackTime.data.value);
        break;
    case 11:
        envelope.setPointTime(1, decayTime.data.value);
        break;
    case 12:
        envelope.setPointLevel(1, sustainAmp.data.value);
        break;
    case 13:
        envelope.setPointTime(2, releaseTime.data.value);
        break;
    case 65535:
        // Turning the module off clears the envelope and both sections, so the next note starts
        // from silence.
        if (onOff.data.value == 0) {
            envelope.reset();
            filterA.reset();
            filterB.reset();
        }
        break;
    default:
        break;
    }
}

void KlashenNoiseSource::process(int n)
{
    const float* gate = inputBuffer(1);
    const float* freqIn = inputBuffer(2);
    const float* volumeIn = inputBuffer(3);
    const float* through = inputBuffer(4);
    float* out = outputBuffer(1);
    if (!gate || !freqIn || !volumeIn || !through || !out)
        return;
    if (onOff.data.value == 0) {
        // While off, the through input passes unchanged and no noise is drawn.
        std::copy(through, through + n, out);
        return;
    }
    const bool anyFilterModulation = envToFreqMod.value != 0.0f || filterFreqMod.data.value != 0.0f;
    const int type = filterType.data.value;
    const float volumeDepth = volumeMod.data.value;
    for (int i = 0; i < n; ++i) {
        const float e = envelope.process(gate[i] > 0.5f, 0.0f, 0.0f, 1);
        // Maps a 15-bit draw onto -1..1: 0 gives -1 and 32767 gives 1.0.
        const float x = static_cast<float>(random_.next()) * 6.1037019e-05f - 1.0f;
        if (updateCountdown_-- <= 0) {
            updateCountdown_ = updatePeriod_;
            // The factor is still recomputed while it differs from 1, so once both depths are zero
            // it returns to its unmodulated value.
            if (frequencyFactor_ != 1.0f || anyFilterModulation) {
                frequencyFactor_ =
                    fastPow2(freqIn[i] * filterFreqMod.data.value) * fastPow2(envToFreqMod.value * e);
                updateFilter(true);
                ++filterUpdates_;
            }
        }
        // The first section takes the noise without the anti-denormal offset: it is never silent.
        RampedBiquad& a = filterA;
        // A direct-form-I step on the ramped coefficients. The history is shifted by hand right
        // after, in input then output order.
        float y = (a.b0.current * x + a.b1.current * a.x1 + a.b2.current * a.x2 - a.a1.current * a.y1 -
                   a.a2.current * a.y2) /
                  a.a0.current;
        a.advanceRamps();
        a.x2 = a.x1;
        a.x1 = x;
        a.y2 = a.y1;
        a.y1 = y;
        // In LP+HP mode, the highpass section follows the lowpass to leave the band between them.
        if (type == kLowAndHighpass)
            y = filterB.processSample(y);
        y = y * e;
        if (volumeDepth != 0.0f && volumeIn[i] != 0.0f)
            y = y * fastPow2(volumeIn[i] * volumeDepth);
        // The through signal is added after the smoothed volume, so the volume never scales it.
        out[i] = volume.ramp().current * y + through[i];
        volume.ramp().advance();
    }
}

void KlashenNoiseSource::reset()
{
    // The base state is cleared first, then the envelope and both filter sections.
    StandardModule::reset();
    envelope.reset();
    filterA.reset();
    filterB.reset();
}

CModule* create_klashen_noise_source(const char* line) noexcept
{
    return createAdaptedModule<KlashenNoiseSource>("klashen_noise_source", line);
}

} // namespace qel
