// The mallet noise source: control values once per 1 ms sub-block, the envelope, the Lehmer
// generator and the filters per sample.
#include "modules/instruments/mallet_noise_source.h"

#include "modular/adapters.h"
#include "modules/filters/eq_band.h"
#include "modular/gain_stages.h"
#include "dsp/fast_pow2.h"
#include "platform/calendar_clock.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace qel {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kSmallest = 5.9604645e-8f; // 2^-24
// This is the offset from a parameter's id to its companion's id; matches accepts both.
constexpr int kCompanion = ModulatableParameterInterface::kCompanionIdOffset;
// Band centres in Hz. setUp makes the first band a low-pass, the last a high-pass and those
// between band-passes.
constexpr float kBankFrequencies[MalletNoiseSource::kBands] = {100, 160, 260, 410, 660, 1100, 1700, 2700, 4400, 7000};

// The companion is applied as octaves: value 0.2 with the companion ramp at 1 gives 0.4.
float scaledByCompanion(const ModulatableParameter<DirectParameter>& p) noexcept
{
    return p.value * fastPow2(p.modulation.ramp.current);
}

// The companion is added linearly, as used for the sustain level and the LFO depths.
float plusCompanion(const ModulatableParameter<DirectParameter>& p) noexcept
{
    return p.value + p.modulation.ramp.current;
}

// True for the parameter's own id and for its companion id, so a change to either one recomputes
// the dependent envelope points.
bool matches(int id, const ModulatableParameter<DirectParameter>& p) noexcept
{
    return id == p.index || id == p.index + kCompanion;
}

// Points 0 to 3 carry the delay, the attack, then hold and decay for AHD, or decay-to-sustain and
// release for ADSR, matching the indexes that parameterChanged writes. Only ADSR flags point 2 as
// held; the AHD envelopes get freeRun instead.
void addPoints(MultiSegmentEnvelope& e, int rate, const int curves[4], bool adsr)
{
    e.sampleRate = static_cast<float>(rate);
    e.shortTestRate = static_cast<float>(rate);
    e.value = 0.0f;
    const float levels[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    const float times[4] = {0.0f, 0.2f, adsr ? 2.0f : 0.5f, adsr ? 2.2f : 0.2f};
    for (int k = 0; k < 4; ++k)
        e.addPoint(levels[k], times[k], curves[k], adsr && k == 2);
    if (adsr) {
        e.setPointLevelDepth(1, 1.0f);
        e.setPointLevelDepth(2, 1.0f);
    } else {
        e.freeRun = true;
    }
}

// "FilterType" as a whole number; values beyond the int range count as "off" rather than
// converting undefined.
int truncatedType(float value) noexcept
{
    // NaN also fails this test, so NaN maps to 0 too; 3.7 truncates to 3.
    if (!(value > -2.0e9f && value < 2.0e9f))
        return 0;
    return static_cast<int>(value);
}

} // namespace

void MalletNoiseSource::setUp(std::istream&)
{
    const int sr = sampleRate();
    // Below 1000 Hz the sub-block would be empty and the control loop would never end.
    controlInterval_ = std::max(1, sr / 1000);
    // The noise seed comes from the calendar clock, so the noise sequence differs between runs.
    noiseSeed = static_cast<std::uint32_t>(calendarSeconds());
    amplitudeRamp_ = LinearRamp{};
    // The amplitude ramp's length is one control sub-block, and process sets a new target once per
    // sub-block.
    amplitudeRamp_.length = controlInterval_;
    wasGateOn_ = false;
    lastVelocityGain_ = 1.0f;
    // The first note after setUp counts as a repeat only if its pitch is within 0.01 of 10000.
    lastPitch_ = 10000.0f;
    repeatGain_ = 1.0f;

    const int controlCurves[4] = {0, 0, 0, 0};
    const int amplitudeCurves[4] = {1, 0, 1, 1};
    addPoints(adsrControlEnvelope, sr, controlCurves, true);
    addPoints(adsrAmplitudeEnvelope, sr, amplitudeCurves, true);
    addPoints(ahdControlEnvelope, sr, controlCurves, false);
    addPoints(ahdAmplitudeEnvelope, sr, amplitudeCurves, false);

    initialiseEqSection(firstMainSection, sr, 30);
    initialiseEqSection(secondMainSection, sr, 30);

    setGateInput(1);
    // Dirac pulses are scaled by rate × 2.2675737e-5: 1.0 at 44100 Hz, 2.0 at 88200 Hz.
    diracScale_ = static_cast<float>(sr) * 2.2675737e-5f;
    // Noise is drawn once every noiseRateDivider_ samples. At 96000 Hz the divider is 2 (96000 /
    // 44100, truncated), so noiseRate_ is 48000.
    noiseRateDivider_ = sr < 44100 ? 1 : sr / 44100;
    dividerCounter_ = 0;
    noiseRate_ = static_cast<float>(sr) / static_cast<float>(noiseRateDivider_);

    // kUnboundedValue serves as the open upper bound, and its negation as the lower bound of the
    // modulation depths.
    const float open = kUnboundedValue;
    initDirectParameter(onOff, 1, "OnOff", 1.0f, 0.0f, 1.0f);
    initDirectParameter(volume, 2, "Volume", 1.0f, 0.0f, open);
    initDirectParameter(volumePitchMod, 3, "VolumePitchMod", 0.0f, -open, open);
    initDirectParameter(volumeVelMod, 4, "VolumeVelMod", 0.0f, -open, open);
    initDirectParameter(volumeLfoMod, 5, "VolumeLfoMod", 0.0f, -open, open);
    initDirectParameter(density, 6, "Density", 1000.0f, 0.0f, open);
    initDirectParameter(densityEnvMod, 7, "DensityEnvMod", 0.0f, -open, open);
    initDirectParameter(densityPitchMod, 8, "DensityPitchMod", 0.0f, -open, open);
    initDirectParameter(densityVelMod, 9, "DensityVelMod", 0.0f, -open, open);
    initDirectParameter(densityLfoMod, 10, "DensityLfoMod", 0.0f, -open, open);
    initDirectParameter(filterType, 11, "FilterType", 0.0f, -open, open);
    // The cutoff is bounded to 0.46 × rate, which is 20286 Hz at 44100 Hz.
    initDirectParameter(filterCutoff, 12, "FilterCutoff", 1000.0f, kSmallest, 0.46f * static_cast<float>(sr));
    initDirectParameter(filterQ, 13, "FilterQ", 0.70711f, kSmallest, open);
    initDirectParameter(filterWidth, 14, "FilterWidth", 1.0f, 0.0f, open);
    initDirectParameter(filterEnvMod, 15, "FilterEnvMod", 0.0f, -open, open);
    initDirectParameter(filterPitchMod, 16, "FilterPitchMod", 0.0f, -open, open);
    initDirectParameter(filterVelMod, 17, "FilterVelMod", 0.0f, -open, open);
    initDirectParameter(filterLfoMod, 18, "FilterLfoMod", 0.0f, -open, open);
    initDirectParameter(mixVolume, 19, "MixVolume", 1.0f, 0.0f, open);
    initDirectParameter(envType, 20, "EnvType", 0.0f, -open, open);
    initDirectParameter(delay, 21, "Delay", 0.2f, 0.0f, open);
    initDirectParameter(attack, 22, "A", 0.2f, 0.0f, open);
    initDirectParameter(hold, 23, "H", 0.5f, 0.0f, open);
    initDirectParameter(decay, 24, "D", 0.2f, 0.0f, open);
    initDirectParameter(sustain, 25, "S", 1.0f, 0.0f, open);
    initDirectParameter(release, 26, "R", 0.2f, 0.0f, open);
    initDirectParameter(dirac, 27, "Dirac", 0.0f, -open, open);
    // One band gain per band, with ids counting up from 28, each smoothed over 0.1 s worth of
    // samples.
    for (int k = 0; k < kBands; ++k)
        initSmoothParameter(bankAmp[k], 28 + k, ("FilterBankAmp" + std::to_string(k + 1)).c_str(), 1.0f, 0.0f, open,
                            static_cast<int>(sr * 0.1));

    Parameter* all[] = {&onOff,         &volume,         &volumePitchMod, &volumeVelMod,  &volumeLfoMod,
                        &density,       &densityEnvMod,  &densityPitchMod, &densityVelMod, &densityLfoMod,
                        &filterType,    &filterCutoff,   &filterQ,        &filterWidth,   &filterEnvMod,
                        &filterPitchMod, &filterVelMod,  &filterLfoMod,   &mixVolume,     &envType,
                        &delay,         &attack,         &hold,           &decay,         &sustain,
                        &release,       &dirac};
    for (Parameter* p : all)
        registerParameter(p);
    for (DirectSmoothParameter& p : bankAmp)
        registerParameter(&p);

    // The main sections get an initial design with all modulation inputs at zero.
    updateFilter(0.0f, 0.0f, 0.0f, 0.0f, false);

    for (int k = 0; k < kBands; ++k) {
        const float w = kTwoPi * kBankFrequencies[k] / static_cast<float>(sr);
        // Each band is two identically designed biquads in series.
        for (RampedBiquad* stage : {&bankFirstStage[k], &bankSecondStage[k]}) {
            initialiseEqSection(*stage, sr, 30);
            if (k == 0)
                stage->setLowpass(w, 0.0f, 0.707f, 0.0f);
            else if (k == kBands - 1)
                stage->setHighpass(w, 0.0f, 0.707f, 0.0f);
            else
                stage->setBandpass(w, 0.0f, 0.707f, 0.0f);
            stage->reset();
        }
    }
}

void MalletNoiseSource::parameterChanged(int id, int)
{
    // Every time setting goes to both the control and the amplitude envelope of a shape, so
    // density and filter modulation follow the same curve as the loudness.
    MultiSegmentEnvelope* all[4] = {&ahdControlEnvelope, &ahdAmplitudeEnvelope, &adsrControlEnvelope,
                                    &adsrAmplitudeEnvelope};
    if (id == delay.index) {
        for (MultiSegmentEnvelope* e : all)
            e->setPointTime(0, delay.value);
    } else if (matches(id, attack)) {
        const float t = scaledByCompanion(attack);
        for (MultiSegmentEnvelope* e : all)
            e->setPointTime(1, t);
    } else if (id == hold.index) {
        // Only AHD has a hold segment.
        ahdControlEnvelope.setPointTime(2, hold.value);
        ahdAmplitudeEnvelope.setPointTime(2, hold.value);
    } else if (matches(id, decay)) {
        const float t = scaledByCompanion(decay);
        ahdControlEnvelope.setPointTime(3, t);
        ahdAmplitudeEnvelope.setPointTime(3, t);
        // In ADSR the decay is point 2, while in AHD it is point 3, because point 2 holds the hold
        // segment there.
        adsrControlEnvelope.setPointTime(2, t);
        adsrAmplitudeEnvelope.setPointTime(2, t);
    } else if (matches(id, sustain)) {
        // Sustain plus its companion is held to 0..1 because it is a level, not a time.
        const float level = std::clamp(plusCompanion(sustain), 0.0f, 1.0f);
        adsrControlEnvelope.setPointLevel(2, level);
        adsrAmplitudeEnvelope.setPointLevel(2, level);
    } else if (matches(id, release)) {
        const float t = scaledByCompanion(release);
        adsrControlEnvelope.setPointTime(3, t);
        adsrAmplitudeEnvelope.setPointTime(3, t);
    } else if (id == onOff.index) {
        // Switching on or off clears every envelope, filter and the held noise sample.
        reset();
    }
}

void MalletNoiseSource::reset()
{
    StandardModule::reset();
    adsrControlEnvelope.reset();
    adsrAmplitudeEnvelope.reset();
    ahdControlEnvelope.reset();
    ahdAmplitudeEnvelope.reset();
    amplitudeRamp_.snap();
    firstMainSection.reset();
    secondMainSection.reset();
    for (int k = 0; k < kBands; ++k) {
        bankFirstStage[k].reset();
        bankSecondStage[k].reset();
    }
    heldNoiseValue_ = 0.0f;
    dividerCounter_ = 0;
}

void MalletNoiseSource::updateFilter(float pitch, float velocity, float envelope, float lfo, bool snap) noexcept
{
    const float sr = static_cast<float>(sampleRate());
    const float lo = filterCutoff.min;
    const float hi = filterCutoff.max;
    // Each modulation multiplies the cutoff by 2^(input × depth): cutoff 1000 with pitch 1 and
    // pitch depth 1 gives 2000 Hz before clamping.
    float cutoff = scaledByCompanion(filterCutoff) * fastPow2(pitch * filterPitchMod.value) *
                   fastPow2(velocity * filterVelMod.value) * fastPow2(envelope * filterEnvMod.value) *
                   fastPow2((filterLfoMod.modulation.ramp.current + filterLfoMod.value) * lfo);
    cutoff = std::clamp(cutoff, lo, hi);
    // Type 1 is low-pass, 2 high-pass, 3 band-pass and 4 a high-pass into a low-pass. Any other
    // value, including 0 and 5 (the bank), gives a unity peak.
    const int t = truncatedType(filterType.value);
    if (t >= 1 && t <= 3) {
        // Each of the two sections gets the square root of the Q value, so Q 2 puts 1.414 on each.
        const float q = std::sqrt(scaledByCompanion(filterQ));
        const float w = cutoff * kTwoPi / sr;
        for (RampedBiquad* s : {&firstMainSection, &secondMainSection}) {
            if (t == 1)
                s->setLowpass(w, 0.0f, q, 0.0f);
            else if (t == 2)
                s->setHighpass(w, 0.0f, q, 0.0f);
            else
                s->setBandpass(w, 0.0f, q, 0.0f);
        }
    } else if (t == 4) {
        // The width is in octaves each side: width 1 gives a high-pass at cutoff / 2 and a
        // low-pass at cutoff × 2, both clamped to the cutoff range.
        const float width = fastPow2(std::clamp(filterWidth.modulation.ramp.current + filterWidth.value, 0.0f, 10000.0f));
        secondMainSection.setLowpass(std::clamp(cutoff * width, lo, hi) * kTwoPi / sr, 0.0f, 0.70711f, 0.0f);
        firstMainSection.setHighpass(std::clamp(cutoff / width, lo, hi) * kTwoPi / sr, 0.0f, 0.70711f, 0.0f);
    } else {
        // Transparent: a peak of gain 1.
        const float w = 0.46f * sr * kTwoPi / sr;
        firstMainSection.setPeak(w, 1.0f, 0.70711f);
        secondMainSection.setPeak(w, 1.0f, 0.70711f);
    }
    // On a note-on the filter states are cleared too, not only the coefficients.
    if (snap) {
        firstMainSection.reset();
        secondMainSection.reset();
    }
}

void MalletNoiseSource::process(int count)
{
    const float* gateIn = inputBuffer(1);
    const float* pitchIn = inputBuffer(2);
    const float* velocityIn = inputBuffer(3);
    const float* lfoIn = inputBuffer(4);
    const float* through = inputBuffer(5);
    float* out = outputBuffer(1);
    // Nothing is written if any buffer is missing or the block is empty.
    if (!gateIn || !pitchIn || !velocityIn || !lfoIn || !through || !out || count <= 0)
        return;
    // Gate and velocity are read from the first sample only, so a gate edge in mid-block is seen
    // in the next block.
    const bool gate = gateIn[0] >= 0.5f;
    const float velocity = velocityIn[0];
    const float velocityGain = fastPow2(volumeVelMod.value * velocity);
    const bool noteOn = gate && !wasGateOn_;
    wasGateOn_ = gate;

    // EnvType 0 selects ADSR; any other value selects AHD.
    const bool adsr = envType.value == 0.0f;
    MultiSegmentEnvelope& control = adsr ? adsrControlEnvelope : ahdControlEnvelope;
    MultiSegmentEnvelope& amplitude = adsr ? adsrAmplitudeEnvelope : ahdAmplitudeEnvelope;
    // The other pair keeps pace with the gate.
    (adsr ? ahdControlEnvelope : adsrControlEnvelope).process(gate, 0.0f, 0.0f, count);
    (adsr ? ahdAmplitudeEnvelope : adsrAmplitudeEnvelope).process(gate, 0.0f, 0.0f, count);

    // When off, the output is only the through input scaled by MixVolume; the active envelope pair
    // does not advance.
    if (onOff.value == 0.0f) {
        for (int i = 0; i < count; ++i)
            out[i] = through[i] * mixVolume.value;
        return;
    }

    // A note-on counts as a repeat when its pitch lies within 0.01 of the last sub-block's pitch.
    if (noteOn && std::fabs(pitchIn[0] - lastPitch_) < 0.01f) {
        // A repeated note never starts quieter than the previous one still sounds.
        const float previous = repeatGain_ * lastVelocityGain_;
        repeatGain_ = 1.0f;
        // This advances the amplitude envelope by one sample with the gate low and takes its
        // output as the level the previous note still has.
        const float level = amplitude.process(false, 0.0f, 0.0f, 1);
        // Example: velocityGain 0.5, previous 1 and level 0.8 give 0.5 < 0.8, so repeatGain_ = 0.8
        // × 1 / 0.5 = 1.6 and the note starts at 0.8.
        if (velocityGain / previous < level)
            repeatGain_ = level * previous / velocityGain;
    }

    const bool diracOn = dirac.value > 0.0f;
    // FilterType exactly 5 routes the noise through the band bank; updateFilter still runs and
    // leaves the main sections at a unity peak.
    const bool bank = filterType.value == 5.0f;
    for (int start = 0; start < count;) {
        // The block is split into sub-blocks of controlInterval_ samples, and the last may be
        // shorter: at 48000 Hz a 128-sample block splits into 48 + 48 + 32.
        const int n = std::min(count - start, controlInterval_);
        const float pitch = pitchIn[start];
        const float lfo = lfoIn[start];
        // The control envelope advances n samples at once and yields one value for the whole
        // sub-block.
        const float env = control.process(gate, 0.0f, 0.0f, n);
        // Volume with its companion is held to 0..1, then multiplied by 2^ of each modulation; the
        // LFO depth with its companion is held to ±4 octaves, and repeatGain_ lifts repeated
        // notes.
        const float a = std::clamp(scaledByCompanion(volume), 0.0f, 1.0f) * velocityGain *
                        fastPow2(volumePitchMod.value * pitch) *
                        fastPow2(std::clamp(plusCompanion(volumeLfoMod), -4.0f, 4.0f) * lfo) * repeatGain_;
        amplitudeRamp_.setTarget(a);
        const float d = std::clamp(scaledByCompanion(density), 0.0f, kUnboundedValue) *
                        fastPow2(densityEnvMod.value * env) * fastPow2(plusCompanion(densityLfoMod) * lfo) *
                        fastPow2(densityPitchMod.value * pitch) * fastPow2(densityVelMod.value * velocity);
        // p is the chance per drawn sample of a new noise value. Density 1000 at a noise rate of
        // 44100 gives p ≈ 0.0227, and a density at or above the noise rate gives 1.
        const float p = std::min(d, noiseRate_) / noiseRate_;
        // Only the first sub-block of a note-on snaps the filter.
        updateFilter(pitch, velocity, env, lfo, noteOn && start == 0);
        for (int j = 0; j < n; ++j) {
            const int i = start + j;
            const float amp = amplitudeRamp_.current;
            amplitudeRamp_.advance();
            // In Dirac mode a value passes only on samples that draw a new one, scaled by
            // diracScale_; otherwise the held value sounds on every sample.
            float g = diracOn ? 0.0f : 1.0f;
            const float e = amplitude.process(gate, 0.0f, 0.0f, 1);
            if (dividerCounter_ == 0) {
                // This is a multiply-and-reduce update of the seed, and its low 24 bits give r.
                noiseSeed = static_cast<std::uint32_t>((279470273ull * noiseSeed) % 4294967291ull);
                const std::uint32_t r = noiseSeed & 0xFFFFFFu;
                // u = r × 2^-24 lies in [0, 1), so the test u < p succeeds with probability p.
                const float u = static_cast<float>(r) * 5.9604645e-8f;
                if (u < p) {
                    // Since r × 2^-24 < p, r × 2^-23 / p is below 2 and the new value lies in [-1,
                    // 1): p = 0.5 and r = 2^22 give 0. A p of 0 never reaches the division.
                    heldNoiseValue_ = static_cast<float>(r) * 1.1920929e-7f / p - 1.0f;
                    g = diracOn ? diracScale_ : 1.0f;
                }
            }
            const float x = g * heldNoiseValue_;
            // The divider advances on every sample, so a value is drawn on one sample out of every
            // noiseRateDivider_.
            dividerCounter_ = (dividerCounter_ + 1) % noiseRateDivider_;
            float y;
            if (bank) {
                // The lowest band is weighted by four times its gain before the other bands are
                // added.
                y = 4.0f * bankAmp[0].ramp.current *
                    bankSecondStage[0].processSample(bankFirstStage[0].processSample(x));
                for (int k = 1; k < kBands; ++k)
                    y += bankAmp[k].ramp.current * bankSecondStage[k].processSample(bankFirstStage[k].processSample(x));
            } else {
                y = secondMainSection.processSample(firstMainSection.processSample(x));
            }
            // The through signal is mixed as in the off state, plus the filtered noise times the
            // amplitude envelope and the ramped gain.
            out[i] = through[i] * mixVolume.value + (e * amp * y + 1e-22f);
            // The band gains glide by one sample per output sample, even while the bank is not in
            // use.
            for (DirectSmoothParameter& b : bankAmp)
                b.ramp.advance();
        }
        // The next note-on compares against the pitch of the most recent sub-block.
        lastPitch_ = pitch;
        start += n;
    }
    // Kept for the repeat-note comparison at the next note-on.
    lastVelocityGain_ = velocityGain;
}

CModule* create_mallet_noise_source(const char* line) noexcept
{
    return createAdaptedModule<MalletNoiseSource>("mallet_noise_source", line);
}

} // namespace qel
