// The tone stack's control ticks, paths and speaker, shared by "tone_stack" and "gtr_amp".
#include "modules/guitar/tone_stack.h"

#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "modular/gain_stages.h"
#include "modular/record_controls.h"

#include <cmath>
#include <new>

namespace qel {

namespace {

using Data = ToneStackData;

// Coefficients are recomputed at most once every 10 samples.
constexpr int kControlPeriod = 10;
// Ramps advance once per control tick, so 400 ticks is 4000 samples, about 91 ms at 44100 Hz.
constexpr int kRampTicks = 400;
constexpr double kPi = 3.14159265358979323846;

Parameter* smoothedParameter(Data& d, int k) noexcept
{
    // The order of this array must match the index names that controlTick uses with ramps and
    // lastUsed.
    Parameter* parameters[Data::kSmoothed] = {&d.frequency, &d.highpassAmp, &d.dryAmp, &d.speakerLow,
                                              &d.speakerHigh, &d.speakerQ, &d.ampDb};
    return parameters[k];
}

// Without the speaker, only the first three values (frequency, highpass_amp and dry_amp) are
// ramped.
int smoothedCount(const Data& d) noexcept { return d.withSpeaker ? Data::kSmoothed : Data::kDryAmp + 1; }

void takeParameters(Data& d) noexcept
{
    if (d.withSpeaker) {
        d.toneOn = d.toneOnOff.getPosition();
        d.speakerOn = d.speakerOnOff.getPosition();
    }
    for (int k = 0; k < smoothedCount(d); ++k) {
        LinearRamp& ramp = d.ramps[k];
        const float value = smoothedParameter(d, k)->getValue();
        // After a load or a reset the ramps land on the value at once; otherwise they glide
        // towards it.
        if (d.jump) {
            ramp.jumpTo(value);
            ramp.length = kRampTicks;
        } else {
            ramp.setTarget(value);
        }
    }
    d.parametersChanged = d.jump = false;
}

bool changed(Data& d, int k) noexcept
{
    const float value = d.ramps[k].current;
    // Until the first tick has computed everything, every value counts as changed. After that the
    // test is exact float equality with the value last used.
    if (d.computed && value == d.lastUsed[k])
        return false;
    d.lastUsed[k] = value;
    return true;
}

void controlTick(Data& d) noexcept
{
    // controlTick re-arms the countdown first. The block decrements it once per sample and calls
    // controlTick again when it reaches 0.
    d.countdown = kControlPeriod;
    for (int k = 0; k < smoothedCount(d); ++k)
        d.ramps[k].advance();
    const double rate = d.sampleRate;
    if (changed(d, Data::kFrequency)) {
        // The 50 added here puts the default 50 at 100 Hz. At 44100 Hz, k ≈ 140.4 and k1 ≈ -0.986.
        const double fc = static_cast<double>(d.ramps[Data::kFrequency].current) + 50.0;
        const double k = 1.0 / std::tan(kPi * fc / rate);
        d.k1 = static_cast<float>((1.0 - k) / (1.0 + k));
        d.g1 = static_cast<float>(113.0 / (2.0 * kPi * fc * (1.0 + k)));
    }
    if (changed(d, Data::kHighpassAmp)) {
        const double u = std::tan(kPi * static_cast<double>(d.toneHighpassHz) / rate);
        // In single precision, so that a gain of exactly 0.051 closes the path.
        d.t0 = (d.ramps[Data::kHighpassAmp].current - 0.051f) / static_cast<float>(u + 1.0);
        // The high-pass corner comes from toneHighpassHz and is fixed. Only the gain in t0 follows
        // the ramp.
        d.t1 = static_cast<float>((u - 1.0) / (u + 1.0));
    }
    if (changed(d, Data::kDryAmp))
        d.dry = std::max(d.ramps[Data::kDryAmp].current, 0.0f);
    if (d.withSpeaker) {
        if (d.toneOn != d.lastToneOn) {
            // Switching the tone path clears its states, so it restarts from silence.
            d.s1 = d.s2 = 0.0f;
            d.lastToneOn = d.toneOn;
        }
        if (changed(d, Data::kSpeakerLow)) {
            const double u = std::tan(kPi * static_cast<double>(d.ramps[Data::kSpeakerLow].current) / rate);
            const double j = 1.0 / (u + 1.0);
            d.hb0 = static_cast<float>(j);
            d.hb1 = static_cast<float>(-j);
            d.ha1 = static_cast<float>((u - 1.0) * j);
        }
        // Both of these must be marked as used, whichever changed.
        const bool high = changed(d, Data::kSpeakerHigh);
        const bool q = changed(d, Data::kSpeakerQ);
        if (high || q) {
            // A second-order low-pass, normalised by a0 = 1 + alpha. A higher Q narrows alpha and
            // raises the corner's peak.
            const double w0 = 2.0 * kPi * static_cast<double>(d.ramps[Data::kSpeakerHigh].current) / rate;
            const double alpha = std::sin(w0) / (2.0 * static_cast<double>(d.ramps[Data::kSpeakerQ].current));
            const double c = std::cos(w0);
            d.b0 = d.b2 = static_cast<float>((1.0 - c) / (2.0 * (1.0 + alpha)));
            d.b1 = static_cast<float>((1.0 - c) / (1.0 + alpha));
            d.a1 = static_cast<float>(-2.0 * c / (1.0 + alpha));
            d.a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
        }
        if (d.speakerOn != d.lastSpeakerOn) {
            // Switching the speaker clears both of its filter states.
            d.p1 = d.q1 = d.q2 = 0.0f;
            d.lastSpeakerOn = d.speakerOn;
        }
        if (changed(d, Data::kAmpDb))
            d.gain = std::exp2(d.ramps[Data::kAmpDb].current * 0.1660964f);
    }
    // Set only at the end, so that the first tick evaluates every changed() test.
    d.computed = true;
}

void toneStackBlock(CModule* record, int n)
{
    float* out = getOutputSamples(record, 1);
    if (!out || n <= 0)
        return;
    Data& d = *toneStackData(record);
    const float* in = inputOrSilence(record, 1);
    // Off: the input passes unchanged and no parameters or ticks are taken.
    if (d.onOff.getPosition() == 0) {
        copyBlock(in, out, n);
        return;
    }
    // New parameter values are picked up once, at the start of a block.
    if (d.parametersChanged)
        takeParameters(d);
    for (int i = 0; i < n; ++i) {
        if (d.countdown <= 0)
            controlTick(d);
        float x = in[i];
        // Without the speaker the tone path always runs. In gtr_amp, tone_on_off can bypass it.
        if (!d.withSpeaker || d.toneOn != 0) {
            const float low = x - d.k1 * d.s1;
            const float high = x - d.t1 * d.s2;
            // The output sums the dry path, the low path g1·(low + s1) and the high path t0·(high
            // − s2), then multiplies by 8.
            x = (d.dry * x + d.g1 * (low + d.s1) + d.t0 * (high - d.s2)) * 8.0f;
            d.s1 = low;
            d.s2 = high;
        }
        if (d.withSpeaker) {
            if (d.speakerOn != 0) {
                // The speaker is a first-order high-pass followed by the second-order low-pass.
                // ampDb's gain applies even when the speaker is switched off.
                const float p = x - d.ha1 * d.p1;
                x = d.hb0 * p + d.hb1 * d.p1;
                d.p1 = p;
                const float w = x - d.a1 * d.q1 - d.a2 * d.q2;
                x = d.b0 * w + d.b1 * d.q1 + d.b2 * d.q2;
                d.q2 = d.q1;
                d.q1 = w;
            }
            x *= d.gain;
        }
        out[i] = x;
        --d.countdown;
    }
}

void toneStackParameterChanged(CModule* record, int, int cause)
{
    Data& d = *toneStackData(record);
    d.parametersChanged = true;
    // Any change marks the parameters to be taken again, and only a load makes the ramps jump.
    if (cause == kChangeLoaded)
        d.jump = true;
}

void toneStackReset(CModule* record)
{
    Data& d = *toneStackData(record);
    // Without the speaker, a reset only forces an immediate control tick; the filter states are
    // kept.
    if (!d.withSpeaker) {
        d.countdown = 0;
        return;
    }
    // With the speaker, all states are cleared and the next block jumps the ramps to the current
    // values.
    d.s1 = d.s2 = d.p1 = d.q1 = d.q2 = 0.0f;
    d.parametersChanged = d.jump = true;
}

void toneStackDestroy(CModule* record) { toneStackData(record)->~ToneStackData(); }

} // namespace

CModule* createToneStackRecord(const char* typeId, const char* line, bool withSpeaker)
{
    ControlModuleLine values;
    if (!readControlModuleLine(typeId, line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord(typeId, sizeof(Data), 1, 1, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    try {
        // d stays null if the constructor throws, so the catch destroys only what was built.
        d = new (moduleData(record)) Data();
        d->onOff.init(65535, 0.0f, 1.0f, 1.0f, "on_off", 9);
        // Position 0 is 2000, position 127 is 1.25: the range runs downwards.
        d->frequency.init(1, 2000.0f, 1.25f, 50.0f, "frequency_int", 1);
        d->highpassAmp.init(12, 0.0514f, 0.63f, 0.18f, "highpass_amp", 1);
        d->dryAmp.init(24, -0.01f, 0.07f, 0.03f, "dry_amp", 1);
        d->toneOnOff.init(46, 0.0f, 1.0f, 1.0f, "tone_on_off", 9);
        d->speakerLow.init(40, 40.0f, 300.0f, 100.0f, "spkr_low_freq", 1);
        d->speakerHigh.init(42, 2000.0f, 10000.0f, 6000.0f, "spkr_high_freq", 1);
        d->speakerQ.init(44, 0.7f, 8.0f, 1.0f, "spkr_high_Q", 1);
        d->speakerOnOff.init(48, 0.0f, 1.0f, 1.0f, "spkr_on_off", 9);
        d->ampDb.init(30, -10.0f, 10.0f, 0.0f, "amp_amp_dB", 1);
    } catch (...) {
        if (d)
            d->~ToneStackData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", typeId);
        return nullptr;
    }
    // withSpeaker decides how many ramps run, which paths process and which parameters get
    // registered.
    d->withSpeaker = withSpeaker;
    d->sampleRate = values.sampleRate;
    record->processBlock = toneStackBlock;
    record->reset = toneStackReset;
    record->parameterChanged = toneStackParameterChanged;
    record->destroy = toneStackDestroy;
    for (Parameter* p : {static_cast<Parameter*>(&d->onOff), static_cast<Parameter*>(&d->frequency),
                         static_cast<Parameter*>(&d->highpassAmp), static_cast<Parameter*>(&d->dryAmp)})
        addModuleParameter(record, p, 0);
    // The speaker, tone switch and output gain parameters are registered only for the speaker
    // variant.
    if (withSpeaker)
        for (Parameter* p : {static_cast<Parameter*>(&d->toneOnOff), static_cast<Parameter*>(&d->speakerLow),
                             static_cast<Parameter*>(&d->speakerHigh), static_cast<Parameter*>(&d->speakerQ),
                             static_cast<Parameter*>(&d->speakerOnOff), static_cast<Parameter*>(&d->ampDb)})
            addModuleParameter(record, p, 0);
    return record;
}

// The plain tone stack has no speaker, no tone switch and no output gain.
CModule* create_tone_stack(const char* line) { return createToneStackRecord("tone_stack", line, false); }

} // namespace qel
