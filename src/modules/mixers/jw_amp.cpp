// "jw_amp": control-rate level and pan law, per-sample output glides.
#include "modules/mixers/jw_amp.h"

#include "modular/diagnostic.h"
#include "modular/synth.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "modular/gain_stages.h"
#include "modular/record_controls.h"
#include "dsp/fast_pow2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace qel {

namespace {

// The level and pan ramps count control updates, so this is 40 updates, not 40 samples.
constexpr int kLevelRampLength = 40;

using Data = JwAmpData;

bool isSet(const Data::Switch& s) noexcept { return s.getPosition() > 0; }
// The amount is negated while its invert switch is above position 0.
float signedAmount(const Data::Amount& amount, const Data::Switch& invert) noexcept
{
    return isSet(invert) ? -amount.getValue() : amount.getValue();
}

// An output that returns no buffer is skipped.
void clearOutputs(CModule* record, int n) noexcept
{
    for (int k = 1; k <= 2; ++k)
        if (float* out = getOutputSamples(record, k))
            std::memset(out, 0, static_cast<std::size_t>(n) * sizeof(float));
}

void controlUpdate(Data& d, float pitch, float envelope, float lfo, float panPitch, float panEnvelope, float panLfo,
                   float kbd, float env, float lfoAmount, float panKbd, float panEnv, float panLfoAmount) noexcept
{
    // The level and pan ramps take one step per control update. For example, pitch 0, a level of
    // 1, an amp_mod_env of 1, envelope 0.5 and an LFO of 0 give amp 0.5.
    d.levelRamp.advance();
    d.panRamp.advance();
    const float amp = static_cast<float>(std::exp(static_cast<double>(pitch * kbd)) *
                                         static_cast<double>(d.levelRamp.current * env * envelope) *
                                         static_cast<double>(1.0f + lfo * lfoAmount));
    const float m = panLfo * panLfoAmount + panEnvelope * panEnv + std::clamp(panPitch * panKbd, -1.0f, 1.0f);
    const float p = d.panRamp.current;
    // Modulation of ±1 reaches the edge of the stereo field from any position.
    const float pan = p >= 0.5f ? m * (1.0f - p) + p : (m + 1.0f) * p;
    // These are the fractional parts of pan/4 and of (1/4 − x). Pan 0 gives S(0) = 0 on the right
    // and S(0.25) ≈ 1 on the left, and pan 0.5 gives S(0.125) ≈ 0.72 on both sides. The new
    // targets are reached over controlPeriod samples.
    const float x = 0.25f * pan - std::floor(0.25f * pan);
    const float y = (0.25f - x) - std::floor(0.25f - x);
    d.rightGain.setTarget(jwAmpSine(x) * amp);
    d.leftGain.setTarget(jwAmpSine(y) * amp);
}

void jwAmpBlock(CModule* record, int n)
{
    if (n <= 0)
        return;
    Data& d = *jwAmpData(record);
    // Marked so the first asleep block after an active block clears the outputs.
    d.outputsDirty = true;
    if (d.onOff.getPosition() == 0) {
        // While switched off, a block clears only if it is longer than the last cleared length.
        // Repeated off blocks of the same size then skip the memset.
        if (d.clearedSamples < n) {
            clearOutputs(record, n);
            d.clearedSamples = n;
        }
        return;
    }
    d.clearedSamples = 0;
    const float level = std::max(d.level.getValue() * fastPow2(d.level.modulation.ramp.current), 0.0f);
    // The target is set only on a change, so a steady level does not restart its glide.
    if (level != d.lastLevel) {
        d.levelRamp.setTarget(level);
        d.lastLevel = level;
    }
    const float pan = std::clamp(d.panPot.getValue() + d.panPot.modulation.ramp.current, 0.0f, 1.0f);
    if (pan != d.lastPan) {
        d.panRamp.setTarget(pan);
        d.lastPan = pan;
    }
    const float kbd = signedAmount(d.ampModKbd, d.ampModKbdInv);
    const float env = d.ampModEnv.getValue();
    const float lfo = signedAmount(d.ampModLfo, d.ampModLfoInv) + d.ampModLfoModulator.value;
    const float panKbd = signedAmount(d.panModKbd, d.panModKbdInv);
    const float panEnv = signedAmount(d.panModEnv, d.panModEnvInv);
    const float panLfo = std::clamp(signedAmount(d.panModLfo, d.panModLfoInv) + d.panModLfoModulator.value, -1.0f, 1.0f);
    // Slot 0 is left unused so that indexes match input numbers 1 to 7.
    const float* in[8];
    for (int k = 1; k <= 7; ++k)
        in[k] = inputOrSilence(record, k);
    float* left = getOutputSamples(record, 1);
    float* right = getOutputSamples(record, 2);
    for (int i = 0; i < n; ++i) {
        // The countdown carries across blocks. A control update runs each time it reaches 0, so
        // they come controlPeriod + 1 samples apart. For example, 44100 Hz gives 100, which means
        // every 101 samples.
        if (d.countdown > 0) {
            --d.countdown;
        } else {
            d.countdown = d.controlPeriod;
            controlUpdate(d, in[2][i], in[3][i], in[4][i], in[5][i], in[6][i], in[7][i], kbd, env, lfo, panKbd, panEnv,
                          panLfo);
        }
        const float x = in[1][i] * env;
        if (left)
            left[i] = x * d.leftGain.current;
        if (right)
            right[i] = x * d.rightGain.current;
        // The gains step after they are read, so each sample uses the value the ramps held before
        // it.
        d.leftGain.advance();
        d.rightGain.advance();
    }
}

// Asleep, the outputs are cleared once.
void jwAmpAsleep(CModule* record, int)
{
    Data& d = *jwAmpData(record);
    if (!d.outputsDirty)
        return;
    // One full chunk is cleared. The flag then stays false until an active block sets it again.
    clearOutputs(record, kSynthChunkSize);
    d.outputsDirty = false;
}

void resetGains(Data& d) noexcept
{
    for (LinearRamp* gain : {&d.leftGain, &d.rightGain}) {
        gain->jumpTo(0.0f);
        // From 0, the output gains glide to the first control update's targets over one control
        // period.
        gain->length = d.controlPeriod;
    }
}

void jwAmpReset(CModule* record)
{
    Data& d = *jwAmpData(record);
    // The level and pan ramps restart at the bare settings without modulation. A countdown of 0
    // makes the next sample run a control update, and a cleared count of 0 makes the next off
    // block clear its outputs.
    d.lastLevel = d.level.getValue();
    d.lastPan = d.panPot.getValue();
    d.countdown = 0;
    d.clearedSamples = 0;
    d.levelRamp.jumpTo(d.lastLevel);
    d.levelRamp.length = kLevelRampLength;
    d.panRamp.jumpTo(d.lastPan);
    d.panRamp.length = kLevelRampLength;
    resetGains(d);
}

// Ends the life of the data that create placed in the record.
void jwAmpDestroy(CModule* record) { jwAmpData(record)->~JwAmpData(); }

} // namespace

void setJwAmpControlPeriod(CModule* record, int32_t period) noexcept
{
    Data& d = *jwAmpData(record);
    // A negative period becomes 0, which means a control update every sample and output glides of
    // length 0. The glide length always tracks the period.
    d.controlPeriod = std::max(period, 0);
    d.leftGain.length = d.rightGain.length = d.controlPeriod;
}

CModule* create_jw_amp(const char* line)
{
    ControlModuleLine values;
    if (!readControlModuleLine("jw_amp", line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("jw_amp", sizeof(Data), 7, 2, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    // If anything here throws, the data built so far is destroyed, the record is freed, and the
    // diagnostic is set before returning null.
    try {
        d = new (moduleData(record)) Data();
        d->onOff.init(65535, 0.0f, 1.0f, 1.0f, "on_off", 0);
        d->level.init(1, 0.01f, 2.0f, 0.0f, "level", 0);
        d->ampModKbd.init(2, 0.0f, 1.0f, 0.0f, "amp_mod_kbd", 0);
        d->ampModKbdInv.init(3, 0.0f, 1.0f, 0.0f, "amp_mod_kbd_inv", 0);
        d->ampModEnv.init(4, 0.0f, 1.0f, 1.0f, "amp_mod_env", 0);
        d->ampModEnvInv.init(5, 0.0f, 1.0f, 0.0f, "amp_mod_env_inv", 0);
        d->ampModLfo.init(6, 0.0f, 1.0f, 0.0f, "amp_mod_lfo", 0);
        d->ampModLfoInv.init(7, 0.0f, 1.0f, 0.0f, "amp_mod_lfo_inv", 0);
        d->panPot.init(8, 0.0f, 1.0f, 0.5f, "pan_pot", 0);
        d->panModKbd.init(9, 0.0f, 1.0f, 0.0f, "pan_mod_kbd", 0);
        d->panModKbdInv.init(10, 0.0f, 1.0f, 0.0f, "pan_mod_kbd_inv", 0);
        d->panModEnv.init(11, 0.0f, 1.0f, 0.0f, "pan_mod_env", 0);
        d->panModEnvInv.init(12, 0.0f, 1.0f, 0.0f, "pan_mod_env_inv", 0);
        d->panModLfo.init(13, 0.0f, 1.0f, 0.0f, "pan_mod_lfo", 0);
        d->panModLfoInv.init(14, 0.0f, 1.0f, 0.0f, "pan_mod_lfo_inv", 0);
        initDirectParameter(d->ampModLfoModulator, 15, "amp_mod_lfo_modulator", 0.0f, -kUnboundedValue,
                            kUnboundedValue);
        initDirectParameter(d->panModLfoModulator, 16, "pan_mod_lfo_modulator", 0.0f, -kUnboundedValue,
                            kUnboundedValue);
    } catch (...) {
        if (d)
            d->~JwAmpData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module jw_amp\n");
        return nullptr;
    }
    d->sampleRate = values.sampleRate;
    // At 44100 Hz this is 100 and at 48000 Hz it is 108. The factor sits just above 1/441, so
    // truncation does not drop 44100 to 99.
    d->controlPeriod = truncateToInt(static_cast<double>(values.sampleRate) * 0.0022675737);
    if (d->controlPeriod < 0)
        d->controlPeriod = 0;
    record->processBlock = jwAmpBlock;
    record->processAsleep = jwAmpAsleep;
    record->reset = jwAmpReset;
    record->destroy = jwAmpDestroy;
    for (Parameter* p : {static_cast<Parameter*>(&d->onOff), static_cast<Parameter*>(&d->level),
                         static_cast<Parameter*>(&d->ampModKbd), static_cast<Parameter*>(&d->ampModKbdInv),
                         static_cast<Parameter*>(&d->ampModEnv), static_cast<Parameter*>(&d->ampModEnvInv),
                         static_cast<Parameter*>(&d->ampModLfo), static_cast<Parameter*>(&d->ampModLfoInv),
                         static_cast<Parameter*>(&d->panPot), static_cast<Parameter*>(&d->panModKbd),
                         static_cast<Parameter*>(&d->panModKbdInv), static_cast<Parameter*>(&d->panModEnv),
                         static_cast<Parameter*>(&d->panModEnvInv), static_cast<Parameter*>(&d->panModLfo),
                         static_cast<Parameter*>(&d->panModLfoInv), static_cast<Parameter*>(&d->ampModLfoModulator),
                         static_cast<Parameter*>(&d->panModLfoModulator)})
        addModuleParameter(record, p, 0);
    // Primes the ramps from the initial level and pan, and starts both output gains at 0.
    jwAmpReset(record);
    return record;
}

} // namespace qel
