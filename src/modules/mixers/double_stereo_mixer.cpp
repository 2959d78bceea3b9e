// The double stereo mixing strip and its decibel-metered form.
#include "modules/mixers/double_stereo_mixer.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"
#include "modular/record_controls.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// Four gains that pan a stereo pair: each output side keeps its own input times one factor and
// adds the opposite input times another.
struct PanFactors {
    float leftFromLeft;
    float leftFromRight;
    float rightFromRight;
    float rightFromLeft;
};

// At ±1 the whole stereo signal lands on one side.
PanFactors panFactors(float p) noexcept
{
    // Example p = 0.25: left keeps 0.75 of the left input and takes none of the right, while right
    // keeps all of the right input and gains 0.25 of the left, so no factor exceeds 1.
    if (p > 0.0f)
        return {1.0f - p, 0.0f, 1.0f, p};
    if (p < 0.0f)
        return {1.0f, -p, 1.0f + p, 0.0f};
    return {1.0f, 0.0f, 1.0f, 0.0f};
}

// Only a changed target reaches setTarget, so calling this every chunk with the same mute and solo
// state leaves a running fade alone.
void aimFade(SmoothVar& fade, bool on) noexcept
{
    const float target = on ? 1.0f : 0.0f;
    if (fade.target != target)
        fade.setTarget(target);
}

} // namespace

void DoubleStereoMixing::setUpMixing()
{
    setSleepProcessing(true);
    const int length = tenMillisecondRamp(sampleRate());
    initSmoothParameter(gain1, 0, "Gain1", 1.0f, 0.0f, kUnboundedValue, length);
    initSmoothParameter(gain2, 1, "Gain2", 1.0f, 0.0f, kUnboundedValue, length);
    initSmoothParameter(pan1, 2, "Pan1", 0.0f, -1.0f, 1.0f, length);
    initSmoothParameter(pan2, 3, "Pan2", 0.0f, -1.0f, 1.0f, length);
    initSmoothParameter(master, 4, "Master", 1.0f, 0.0f, kUnboundedValue, length);
    initDirectParameter(mute1, 5, "Mute1", 0.0f, 0.0f, 1.0f);
    initDirectParameter(mute2, 6, "Mute2", 0.0f, 0.0f, 1.0f);
    // 0 means nothing is soloed, and 1 or 2 solo that channel, as mix reads it.
    initDirectParameter(soloBusState, 7, "SoloBusState", 0.0f, 0.0f, 2.0f);
    const int fadeLength = fiftyMillisecondRamp(sampleRate());
    // The channel fades are not registered, so the host never sees them; mix drives them from the
    // mute and solo parameters.
    channel1Fade = SmoothVar(1.0f, 1.0f, fadeLength);
    channel2Fade = SmoothVar(1.0f, 1.0f, fadeLength);
    for (DirectSmoothParameter* p : {&gain1, &gain2, &pan1, &pan2, &master})
        registerParameter(p);
    for (DirectParameter* p : {&mute1, &mute2, &soloBusState})
        registerParameter(p);
}

// The fades are snapped and both flags are set, so the next processAsleep call treats the meters
// as freshly awake.
void DoubleStereoMixing::reset()
{
    StandardModule::reset();
    channel1Fade.snap();
    channel2Fade.snap();
    peaksPending_ = active_ = true;
}

// While this is true, mix recomputes its factors for every sample instead of once per chunk.
bool DoubleStereoMixing::anyGliding() const noexcept
{
    return gain1.ramp.isRamping() || gain2.ramp.isRamping() || pan1.ramp.isRamping() || pan2.ramp.isRamping() ||
           master.ramp.isRamping() || channel1Fade.isRamping() || channel2Fade.isRamping();
}

// mix calls this once per sample while gliding, so each ramp and fade moves one step per sample.
void DoubleStereoMixing::stepAll() noexcept
{
    for (DirectSmoothParameter* p : {&gain1, &gain2, &pan1, &pan2, &master})
        p->ramp.advance();
    channel1Fade.advance();
    channel2Fade.advance();
}

void DoubleStereoMixing::mix(int n)
{
    // Setting both flags lets the next processAsleep call run its first-asleep pass.
    peaksPending_ = active_ = true;
    // Clamping keeps indexing of channels_ within kMaxChunk samples and turns a negative count
    // into an empty chunk.
    n = std::clamp(n, 0, kMaxChunk);
    const int solo = static_cast<int>(soloBusState.value);
    // A channel is heard when it is soloed, or when nothing is soloed and it is unmuted; solo 2
    // silences channel 1 even when Mute1 is 0.
    aimFade(channel1Fade, solo == 1 || (solo == 0 && mute1.value == 0.0f));
    aimFade(channel2Fade, solo == 2 || (solo == 0 && mute2.value == 0.0f));
    const float* l1 = inputOrSilence(record(), 1);
    const float* r1 = inputOrSilence(record(), 2);
    const float* l2 = inputOrSilence(record(), 3);
    const float* r2 = inputOrSilence(record(), 4);
    float* outL = outputBuffer(1);
    float* outR = outputBuffer(2);
    const bool gliding = anyGliding();
    // While nothing glides the factors hold for the whole block.
    const int stride = gliding ? 1 : std::max(n, 1);
    for (int start = 0; start < n; start += stride) {
        const PanFactors a = panFactors(pan1.ramp.current);
        const PanFactors b = panFactors(pan2.ramp.current);
        const float g1 = gain1.ramp.current;
        const float g2 = gain2.ramp.current;
        const float f1 = channel1Fade.current;
        const float f2 = channel2Fade.current;
        const float m = master.ramp.current;
        const int end = std::min(start + stride, n);
        for (int i = start; i < end; ++i) {
            const float c1l = (l1[i] * a.leftFromLeft + r1[i] * a.leftFromRight) * g1;
            const float c1r = (r1[i] * a.rightFromRight + l1[i] * a.rightFromLeft) * g1;
            const float c2l = (l2[i] * b.leftFromLeft + r2[i] * b.leftFromRight) * g2;
            const float c2r = (r2[i] * b.rightFromRight + l2[i] * b.rightFromLeft) * g2;
            // These are the panned and gained signals before the fade and the master, so the
            // meters read them pre-fader.
            channels_[0][i] = c1l;
            channels_[1][i] = c1r;
            channels_[2][i] = c2l;
            channels_[3][i] = c2r;
            // An output with no buffer is skipped, but channels_ is still filled for the meters.
            if (outL)
                outL[i] = (c1l * f1 + c2l * f2) * m;
            if (outR)
                outR[i] = (c1r * f1 + c2r * f2) * m;
        }
        // Stepping after the sample means the first sample uses the values the ramps held when the
        // chunk began.
        if (gliding)
            stepAll();
    }
}

void DoubleStereoMixer::setUp(std::istream&)
{
    setUpMixing();
    initMeterReading(chan1LeftDb, 9, "Chan1LeftDB");
    initMeterReading(chan1RightDb, 10, "Chan1RightDB");
    initMeterReading(chan2LeftDb, 11, "Chan2LeftDB");
    initMeterReading(chan2RightDb, 12, "Chan2RightDB");
    initMeterReading(chan1PeakLeftDb, 13, "Chan1PeakLeftDB");
    initMeterReading(chan1PeakRightDb, 14, "Chan1PeakRightDB");
    initMeterReading(chan2PeakLeftDb, 15, "Chan2PeakLeftDB");
    initMeterReading(chan2PeakRightDb, 16, "Chan2PeakRightDB");
    for (DecibelMeterSide& side : sides_)
        side.setUp(sampleRate());
    for (DirectParameter* p : {&chan1LeftDb, &chan1RightDb, &chan2LeftDb, &chan2RightDb, &chan1PeakLeftDb,
                               &chan1PeakRightDb, &chan2PeakLeftDb, &chan2PeakRightDb})
        registerParameter(p, kMeterReadingFlags);
}

void DoubleStereoMixer::reportAll()
{
    for (DirectParameter* p : {&chan1LeftDb, &chan1RightDb, &chan2LeftDb, &chan2RightDb, &chan1PeakLeftDb,
                               &chan1PeakRightDb, &chan2PeakLeftDb, &chan2PeakRightDb})
        sendParameterToHost(p);
}

void DoubleStereoMixer::process(int n)
{
    mix(n);
    // mix clamped only its own copy of n, so the count is clamped again before channels_ is read.
    n = std::clamp(n, 0, kMaxChunk);
    DirectParameter* rms[4] = {&chan1LeftDb, &chan1RightDb, &chan2LeftDb, &chan2RightDb};
    DirectParameter* peaks[4] = {&chan1PeakLeftDb, &chan1PeakRightDb, &chan2PeakLeftDb, &chan2PeakRightDb};
    for (int k = 0; k < 4; ++k) {
        DecibelMeterSide& side = sides_[k];
        float peak = 0.0f;
        for (int i = 0; i < n; ++i)
            peak = std::max(peak, side.measure(channels_[k][i]));
        side.updateRms(n, sampleRate());
        side.updatePeak(peak, n, sampleRate());
        rms[k]->setValue(side.rmsDisplay);
        peaks[k]->setValue(side.heldPeak);
    }
    // All eight readings go to the host after every awake chunk.
    reportAll();
}

void DoubleStereoMixer::processAsleep(int n)
{
    if (!active_)
        return;
    DirectParameter* rms[4] = {&chan1LeftDb, &chan1RightDb, &chan2LeftDb, &chan2RightDb};
    DirectParameter* peaks[4] = {&chan1PeakLeftDb, &chan1PeakRightDb, &chan2PeakLeftDb, &chan2PeakRightDb};
    // Marks the first asleep call since mix or reset set peaksPending_.
    const bool firstAsleep = peaksPending_;
    if (peaksPending_) {
        peaksPending_ = false;
        float highest = rms[0]->value;
        for (DirectParameter* p : rms)
            highest = std::max(highest, p->value);
        // When every RMS reading is already at or below rest, all meters are parked at rest and
        // reported once, and active_ turns off so later asleep calls return at once until mix runs
        // again.
        if (highest <= kMeterRestReading) {
            active_ = false;
            for (int k = 0; k < 4; ++k) {
                rms[k]->setValue(kMeterRestReading);
                peaks[k]->setValue(kMeterRestReading);
            }
            reportAll();
            return;
        }
    }
    // Otherwise the RMS readings keep falling while asleep and are reported on every call, while
    // the held peaks drop to rest only on the first asleep call.
    for (int k = 0; k < 4; ++k) {
        sides_[k].fallAsleep(n, sampleRate());
        rms[k]->setValue(sides_[k].rmsDisplay);
        sendParameterToHost(rms[k]);
    }
    if (firstAsleep) {
        for (DirectParameter* p : peaks) {
            p->setValue(kMeterRestReading);
            sendParameterToHost(p);
        }
    }
}

CModule* create_double_stereo_mixer(const char* line) noexcept
{
    return createAdaptedModule<DoubleStereoMixer>("double_stereo_mixer", line);
}

} // namespace qel
