// "phaser": the all-pass coefficient follows the LFO every 10 samples, when the parameter ramps step;
// switching on and off fades, and an optional gain makes up for the notches of the mix.
#include "modules/effects/modulation/phaser.h"

#include "dsp/fast_pow2.h"
#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace qel {

namespace {

using Data = PhaserData;

// Every record built here uses this type name, sync and multi-effect variants included.
constexpr const char* kTypeName = "phaser";

// kFrequencyDisplay has no parameter object; getValue answers it with the frequency in whole
// hertz.
enum Id {
    kFrequency = 1,
    kFeedback = 2,
    kModulation = 3,
    kDepth = 4,
    kFrequencyDisplay = 5, // no parameter: the frequency's whole hertz
    kInverter = 6,
    kSyncIndex = 7,
    kSpeed = 8,
    kExternalLfo = 9,
    kVolumeCompensation = 10,
    kOnOff = 65535,
};

// The id under which the frequency's modulation reports changes, so both land in the same case in
// parameterChanged.
constexpr int kFrequencyModulator = kFrequency + ModulatableParameterInterface::kCompanionIdOffset;
// base glides over 100 steps. It advances once per 10-sample update, so a full glide spans 1000
// samples.
constexpr int kSmoothSteps = 100;
constexpr int kUpdateInterval = 10;
// Caps feedback below 1, so the loop around the four sections is kept below unity gain.
constexpr float kMaxFeedback = 0.9921875f;

float holdTo(float v, float low, float high) noexcept { return !(v >= low) ? low : (v > high ? high : v); }

// k = rate / (8·f·2^octaves). For example, 44100 / (8·1000·1) = 5.5125. Each extra octave halves
// k.
float baseControl(float rate, float frequency, float octaves) noexcept
{
    return rate / (8.0f * frequency * fastPow2(octaves));
}

// Maps a positive g into (-1, 1). g = 1 gives 0, g near 0 gives nearly 1, and a large g approaches
// -1.
float allPassCoefficient(float g) noexcept { return (1.0f - g) / (1.0f + g); }

void report(CModule* record, int id)
{
    if (reportsValues(record))
        record->hostWriter->writeQueriedValue(record, id);
}

void parameterChanged(CModule* record, int id, int cause)
{
    Data& d = *phaserData(record);
    switch (id) {
    case kOnOff: {
        const bool wanted = d.onOff.getValue() != 0.0f;
        // A loaded state jumps the on/off ramp without a fade. A live change starts a glide and
        // sets fading. A repeat of the current state does nothing.
        if (cause == kChangeLoaded) {
            d.onOffRamp.jumpTo(wanted ? 1.0f : 0.0f);
            d.on = wanted;
            d.fading = false;
        } else if (wanted != d.on) {
            d.onOffRamp.setTarget(wanted ? 1.0f : 0.0f);
            d.on = wanted;
            d.fading = true;
        }
        break;
    }
    case kSpeed:
        if (d.speed.getValue() != d.clock.tempo)
            d.clock.setTempo(d.speed.getValue());
        break;
    case kSyncIndex: {
        // The sync index is truncated to an integer division and applied with the current speed.
        d.clock.followDivision(truncateToInt(static_cast<double>(d.syncIndex.getValue())), d.speed.getValue());
        break;
    }
    // Both the frequency and its modulation retarget base from the value plus the modulation
    // octaves. The displayed whole-hertz value is then reported.
    case kFrequency:
    case kFrequencyModulator:
        d.base.setTarget(baseControl(d.sampleRate, d.frequency.getValue(), d.frequency.modulation.ramp.current));
        report(record, kFrequencyDisplay);
        // States written before the external LFO switch existed always took the LFO from input.
        if (cause == kChangeLoaded && getLoadedModuleVersion(record) <= 1 && d.externalLfo.getValue() == 0.0f) {
            d.externalLfo.setValue(1.0f);
            report(record, kExternalLfo);
        }
        break;
    default:
        break;
    }
}

template <class P>
float sumWithModulation(P& p) noexcept
{
    return p.ramp().current + p.modulation.ramp.current;
}

template <class P>
void advanceBoth(P& p) noexcept
{
    p.ramp().advance();
    p.modulation.ramp.advance();
}

// Runs four all-pass sections per sample with feedback from the last section. The coefficient is
// recomputed every 10 samples, and the output fades in and out when the switch changes.
void block(CModule* record, int n)
{
    Data& d = *phaserData(record);
    float* out = getOutputSamples(record, 1);
    if (n <= 0 || !out)
        return;
    // Variant 2 shifts the ports: clock 1, reset 2, audio 3, LFO 4. Variant 1 has no clock, so it
    // passes 0 for clock and reset.
    const bool clocked = d.variant == 2;
    const float* in = inputOrSilence(record, clocked ? 3 : 1);
    const float* lfoIn = inputOrSilence(record, clocked ? 4 : 2);
    const float* clockIn = clocked ? inputOrSilence(record, 1) : nullptr;
    const float* resetIn = clocked ? inputOrSilence(record, 2) : nullptr;
    // Fully off: the input is copied as is. memmove still works when the in and out buffers are
    // the same one. The compensation is snapped at the same time.
    if (!d.on && !d.fading) {
        d.compensation.snap();
        std::memmove(out, in, static_cast<std::size_t>(n) * sizeof(float));
        return;
    }
    float gainTarget = 1.0f;
    // gain = √2·sin(depth·π/2 + π/4). Depth 0 or 1 gives exactly 1, and depth 0.5 (equal dry and
    // wet) peaks at about 1.414.
    if (d.hasVolumeCompensation.value > 0.5f) {
        const float depth = holdTo(sumWithModulation(d.depth), 0.0f, 1.0f);
        gainTarget = std::sin(depth * 1.5707964f + 0.7853982f) * 1.4142135f;
    }
    // After creation or reset the gain jumps straight to its target. Later it is retargeted only
    // when the target changes, so an unchanged target doesn't restart the glide.
    if (d.snapCompensation)
        d.compensation.jumpTo(gainTarget);
    else if (gainTarget != d.compensation.target)
        d.compensation.setTarget(gainTarget);
    const float rateFactor = fastPow2(d.speed.modulation.ramp.current);
    const bool external = d.externalLfo.getValue() >= 1.0f;
    const bool inverted = d.inverter.getValue() != 0.0f;
    float u1 = d.state[0];
    float y1 = d.state[1], y2 = d.state[2], y3 = d.state[3], y4 = d.state[4];
    float a = d.a;
    for (int i = 0; i < n; ++i) {
        const float lfo = external ? lfoIn[i]
                                   : advanceClockedPhase(d.clock, d.waveform, clocked ? clockIn[i] : 0.0f,
                                                         clocked ? resetIn[i] : 0.0f, rateFactor);
        // The test uses the value before the decrement. A counter starting at 10 skips nine
        // samples and updates on the tenth, then reloads to 10.
        if (d.updateCounter-- <= 1) {
            d.updateCounter = kUpdateInterval;
            d.base.advance();
            advanceBoth(d.modulation);
            advanceBoth(d.feedback);
            advanceBoth(d.depth);
            const float m = sumWithModulation(d.modulation);
            // By default a positive LFO value lowers k by 2^(m·lfo), which acts like raising the
            // frequency; inverted flips this. For example, m = 1 and lfo = 1 halve k.
            const float e = inverted ? m * lfo : -(m * lfo);
            a = allPassCoefficient(d.base.current * fastPow2(e));
        }
        // Feedback and depth are clamped every sample, but their ramps only move at the 10-sample
        // updates.
        const float fb = holdTo(sumWithModulation(d.feedback), 0.0f, kMaxFeedback);
        const float depth = holdTo(sumWithModulation(d.depth), 0.0f, 1.0f);
        const float gain = d.compensation.current;
        d.compensation.advance();
        const float x = in[i];
        // The tiny constant is far below hearing and keeps the recursive state from decaying into
        // subnormal floats.
        const float u = x + 1e-22f + fb * y4;
        // Each section: y = a (input - previous y) + previous input.
        const float n1 = a * (u - y1) + u1;
        const float n2 = a * (n1 - y2) + y1;
        const float n3 = a * (n2 - y3) + y2;
        const float n4 = a * (n3 - y4) + y3;
        // The states shift only after all four sections are computed, so each section reads the
        // previous sample's values.
        u1 = u;
        y1 = n1;
        y2 = n2;
        y3 = n3;
        y4 = n4;
        // depth crossfades the dry signal to the fourth section's output, then the compensation
        // gain scales the result.
        float y = gain * (x + depth * (y4 - x));
        if (d.fading) {
            y = x + (y - x) * d.onOffRamp.current;
            d.onOffRamp.advance();
        }
        out[i] = y;
    }
    // state[5] to [7] hold y1 to y3 again, which are the previous inputs of sections 2 to 4.
    d.a = a;
    d.state[0] = u1;
    d.state[1] = y1;
    d.state[2] = y2;
    d.state[3] = y3;
    d.state[4] = y4;
    d.state[5] = y1;
    d.state[6] = y2;
    d.state[7] = y3;
    // Once the fade ramp settles, fading clears. After a fade to off, the next block takes the
    // copy path.
    if (d.fading && !d.onOffRamp.isRamping())
        d.fading = false;
    // The snap applies only to the first processed block after creation or reset.
    d.snapCompensation = false;
}

// Ignores a rate that is not positive. Otherwise base is retargeted to rate / (8 × frequency), so
// the change glides in over the base ramp.
void setSampleRate(CModule* record, int rate)
{
    if (rate <= 0)
        return;
    Data& d = *phaserData(record);
    d.sampleRate = static_cast<float>(rate);
    d.base.setTarget(d.sampleRate / (8.0f * d.frequency.getValue()));
}

// Restarts the filter from silence with the coefficient set from base. It takes the on/off state
// without a fade and asks the next block to snap the compensation.
void reset(CModule* record)
{
    Data& d = *phaserData(record);
    d.a = allPassCoefficient(d.base.current);
    std::fill(std::begin(d.state), std::end(d.state), 0.0f);
    d.updateCounter = kUpdateInterval;
    d.on = d.onOff.getValue() != 0.0f;
    d.onOffRamp.jumpTo(d.on ? 1.0f : 0.0f);
    d.fading = false;
    d.snapCompensation = true;
}

// The display id gets the frequency truncated to whole hertz, for example 1234.7 gives 1234. A
// query for the frequency also pushes the display value through hostWriter, then falls back to the
// default answer.
int getValue(CModule* record, int id, ParameterMessage* out)
{
    Data& d = *phaserData(record);
    if (id == kFrequencyDisplay) {
        answerPosition(record, kFrequencyDisplay, truncateToInt(static_cast<double>(d.frequency.getValue())), out);
        return 0;
    }
    if (id == kFrequency && record->hostWriter)
        record->hostWriter->writeQueriedValue(record, kFrequencyDisplay);
    return defaultGetParameterValue(record, id, out);
}

// Data is built with placement new in the module's storage, so its destructor is run explicitly
// here.
void destroy(CModule* record) { phaserData(record)->~PhaserData(); }

struct Defaults {
    float frequency, feedback, modulation, depth;
};

// Variant 2 gets 4 inputs, other variants 2. The defaults are clamped first, for example a
// frequency of 20 becomes 32.
CModule* build(const char* typeId, int variant, float rate, const Defaults& values, const char* name) noexcept
{
    CModule* record = makeControlModuleRecord(kTypeName, sizeof(Data), variant == 2 ? 4 : 2, 1, name);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    const Defaults v{holdTo(values.frequency, 32.0f, 4096.0f), holdTo(values.feedback, 0.0f, kMaxFeedback),
                     holdTo(values.modulation, 0.0f, 4.0f), holdTo(values.depth, 0.0f, 1.0f)};
    // If an init throws, any constructed Data is destroyed and the record is freed before the
    // diagnostic is set.
    try {
        d = new (moduleData(record)) Data();
        d->onOff.init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", 9);
        d->modulation.init(kModulation, 0.0f, 4.0f, v.modulation, kSmoothSteps, "modulation", 1);
        d->depth.init(kDepth, 0.0f, 1.0f, v.depth, kSmoothSteps, "depth", 6);
        d->inverter.init(kInverter, 0.0f, 1.0f, 0.0f, "inverter", 1);
        d->feedback.init(kFeedback, 0.0f, kMaxFeedback, v.feedback, kSmoothSteps, "feedback", 6);
        d->frequency.init(kFrequency, 32.0f, 4096.0f, v.frequency, "frequency", 3);
        d->syncIndex.init(kSyncIndex, 0.0f, 24.0f, 0.0f, "sync_index", 1);
        d->speed.init(kSpeed, 9.0f, 360.0f, 60.0f, "speed", 13);
        d->externalLfo.init(kExternalLfo, 0.0f, 1.0f, 1.0f, "external_lfo", 19);
        d->hasVolumeCompensation.index = kVolumeCompensation;
        d->hasVolumeCompensation.name = "has_volume_compensation";
        d->hasVolumeCompensation.min = 0.0f;
        d->hasVolumeCompensation.max = 1.0f;
    } catch (...) {
        if (d)
            d->~PhaserData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", typeId);
        return nullptr;
    }
    d->sampleRate = rate;
    d->variant = variant;
    d->base.length = kSmoothSteps;
    // base starts at its target, with no glide and no modulation octaves, and the coefficient is
    // taken straight from it.
    d->base.jumpTo(rate / (8.0f * v.frequency));
    d->a = allPassCoefficient(d->base.current);
    d->updateCounter = kUpdateInterval;
    d->clock.init(rate);
    d->waveform.init(LfoWaveform::kTriangle);
    d->waveform.setWidth(0.5f);
    // The fade lasts 0.1 s and the compensation glide 0.05 s. At 44100 Hz that is 4410 and 2205
    // samples.
    d->onOffRamp.length = std::max(0, truncateToInt(static_cast<double>(0.1f * rate)));
    d->onOffRamp.jumpTo(1.0f);
    d->on = true;
    d->fading = false;
    d->compensation = SmoothVar(1.0f, 1.0f, std::max(0, truncateToInt(static_cast<double>(0.05f * rate))));
    d->snapCompensation = true;
    record->processBlock = block;
    record->parameterChanged = parameterChanged;
    record->setSampleRate = setSampleRate;
    record->reset = reset;
    record->getParameterValue = getValue;
    record->destroy = destroy;
    // The version equals the variant. A loaded version of 1 or less triggers the external-LFO rule
    // in parameterChanged.
    setModuleVersion(record, variant);
    addModuleParameter(record, &d->onOff, 0);
    addModuleParameter(record, &d->modulation, 0);
    addModuleParameter(record, &d->depth, 0);
    addModuleParameter(record, &d->inverter, 0);
    addModuleParameter(record, &d->feedback, 0);
    addModuleParameter(record, &d->frequency, 0);
    addModuleParameter(record, &d->syncIndex, 0);
    addModuleParameter(record, &d->speed, 0);
    addModuleParameter(record, &d->externalLfo, 0);
    addModuleParameter(record, &d->hasVolumeCompensation, 0);
    return record;
}

// Parses seven fields and keeps at most 63 characters of the name. It sets a diagnostic and
// returns nullptr if a field is missing or the rate is not positive; the test is written so that
// NaN fails too.
CModule* createWithValues(const char* typeId, int variant, const char* line) noexcept
{
    const char* text = line ? line : "";
    float rate = 0.0f;
    int size = 0;
    Defaults values{};
    char name[64] = {};
    if (cSscanf(text, "%f %d %f %f %f %f %63s", &rate, &size, &values.frequency, &values.feedback,
                &values.modulation, &values.depth, name) != 7) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": a value is missing\n", typeId, text);
        return nullptr;
    }
    if (!(rate > 0.0f)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": the sample rate is not positive\n", typeId, text);
        return nullptr;
    }
    return build(typeId, variant, rate, values, name);
}

} // namespace

CModule* create_phaser(const char* line) noexcept { return createWithValues("phaser", 1, line); }

CModule* create_sync_phaser(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine("sync_phaser", line, false, values))
        return nullptr;
    // The line has no values, so the fixed defaults are used, with variant 2's four-port layout.
    return build("sync_phaser", 2, values.sampleRate, {1000.0f, 0.5f, 1.0f, 0.25f}, values.instanceName);
}

// Reads the phaser's seven-field line but builds variant 2, so audio and LFO sit on inputs 3 and
// 4.
CModule* createMultiEffectPhaser(const char* line) noexcept { return createWithValues("phaser", 2, line); }

} // namespace qel
