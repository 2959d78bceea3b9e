// The qel chorus engine: up to four voices read one or two rings at multiples of the base delay, swung by
// the modulation input in alternate directions, and spread over the outputs with an equal-power mix.
#include "modules/effects/modulation/qel_chorus_family.h"

#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace qel {

namespace qel_chorus_family {

// Equal-power law: mix 0 gives dry 1 and wet 0, and mix 0.5 gives both about 0.707. dry² + wet² is
// always 1.
void EqualPowerMix::set(float mix) noexcept
{
    wet = std::sin(mix * 1.5707964f);
    dry = std::cos(mix * 1.5707964f);
}

// Writes only when the value differs from the last one. lastReported is updated even when there is
// no hostWriter.
void reportDelay(CModule* record, int parameterId, int32_t value, int32_t& lastReported)
{
    if (value == lastReported)
        return;
    lastReported = value;
    if (record->hostWriter)
        record->hostWriter->writeInt(record, parameterId, value);
}

} // namespace qel_chorus_family

using namespace qel_chorus_family;

// Initialises only the parameter object in use, with range 0..1 and default 0. isModulated records
// which one that is.
void QelChorusValue::init(int id, const char* name, bool modulatable)
{
    isModulated = modulatable;
    if (modulatable)
        modulated.init(id, 0.0f, 1.0f, 0.0f, name, 1);
    else
        plain.init(id, 0.0f, 1.0f, 0.0f, name, 1);
}

namespace {

using Data = QelChorusData;

// Voice v sits at kFactor[v] times the base position and swings kSwing[v] seconds at full depth, the
// odd voices against the even ones.
constexpr float kFactor[Data::kVoices] = {1.0f, 1.3f, 1.7f, 2.2f};
// Swings in seconds. Creation converts them to samples, for example 0.007 s at 48000 Hz is 336
// samples.
constexpr float kSwing[Data::kVoices] = {0.007f, 0.008272727f, 0.012090909f, 0.014636364f};

enum Id { kDelayId = 1, kTwoFourId = 2, kDepthId = 3 };

// The delay is reported under id 5 in the mono form and id 10 in the others.
int reportId(const Data& d) noexcept { return d.form == QelChorusForm::kMono ? 5 : 10; }

// Reads every parameter's current value, including the modulated ones, and hands them all to the
// ramps as new targets.
void applyTargets(Data& d)
{
    d.twoFourSetting = truncateToInt(d.twoFour.getValue());
    float value[Data::kValueCount];
    value[Data::kDelayValue] = d.delay.getValue();
    value[Data::kDepthValue] = d.depth.effective();
    value[Data::kSpreadValue] = d.spread.effective();
    const float mix = d.mix.effective();
    // Only the modulated mix can leave its range.
    value[Data::kMixValue] = d.mix.isModulated ? std::clamp(mix, 0.0f, 1.0f) : mix;
    retargetAll(d, value);
}

// The read position sits the tap's delay behind the write position, wrapped by the ring mask. The
// interpolation history is cleared so no stale samples leak in.
void restartVoice(Data& d, int v)
{
    t_slewed_tap& tap = d.taps[v];
    tap.read = (d.write - tap.delay) & kFracRingMask;
    tap.h0 = tap.h1 = tap.h2 = 0.0f;
}

// Runs every kEqTickInterval samples. It advances the ramps and turns the delay in ms into a ring
// position; for example, 10 ms at 48000 Hz gives 479.5.
void tick(CModule* record, Data& d)
{
    float now[Data::kValueCount];
    bool moved[Data::kValueCount];
    advanceRamps(d, now, moved);
    if (moved[Data::kDelayValue]) {
        reportDelay(record, reportId(d), truncateToInt(static_cast<double>(now[Data::kDelayValue])), d.lastReported);
        d.position = d.sampleRate * 0.001f * now[Data::kDelayValue] - 0.5f;
    }
    // Switching to four voices restarts voices 2 and 3 so they don't read from stale positions.
    // Switching to two simply stops reading them.
    if (d.first || d.twoFourSetting != d.lastTwoFour) {
        const int32_t count = d.twoFourSetting != 0 ? 4 : 2;
        if (count == 4 && (d.voices != 4 || d.first)) {
            restartVoice(d, 2);
            restartVoice(d, 3);
        }
        d.voices = count;
        d.lastTwoFour = d.twoFourSetting;
    }
    d.depthNow = now[Data::kDepthValue];
    if (moved[Data::kSpreadValue]) {
        // angle = π/4 + spread·π/4. Spread 0 gives sin = cos ≈ 0.707, so both sides are equal;
        // spread 1 gives sin 1 and cos 0, so the sides are fully separated.
        const float angle = now[Data::kSpreadValue] * 0.7853982f + 0.7853982f;
        d.spreadSine = std::sin(angle);
        d.spreadCosine = std::cos(angle);
    }
    if (moved[Data::kMixValue])
        d.blend.set(now[Data::kMixValue]);
    d.first = false;
    d.countdown = kEqTickInterval;
}

// One sample of the four voices' targets for modulation m.
struct Targets {
    float base[Data::kVoices];
    float reach[Data::kVoices];
    float at(int v, float m) const noexcept
    {
        // Even voices move with m and odd voices against it. For example, base 480, reach 336 and
        // m = 0.5 give 648 for even voices and 312 for odd ones, before holdTarget.
        const float a = v % 2 == 0 ? base[v] + reach[v] * m : base[v] - reach[v] * m;
        return holdTarget(a);
    }
};

// base is the voice factor times the ring position; reach is the swing in samples times the
// current depth.
Targets targetsOf(const Data& d) noexcept
{
    Targets t;
    for (int v = 0; v < Data::kVoices; ++v) {
        t.base[v] = kFactor[v] * d.position;
        t.reach[v] = d.swing[v] * d.depthNow;
    }
    return t;
}

template <QelChorusForm Form>
void run(CModule* record, Data& d, int n)
{
    constexpr bool stereoIn = Form == QelChorusForm::kStereo;
    const float* in1 = inputOrSilence(record, 1);
    const float* in2 = stereoIn ? inputOrSilence(record, 2) : in1;
    const float* modulation = inputOrSilence(record, stereoIn ? 3 : 2);
    float* out1 = getOutputSamples(record, 1);
    float* out2 = Form == QelChorusForm::kMono ? out1 : getOutputSamples(record, 2);
    if (!out1 || !out2)
        return;
    // The rings hold the stereo input raised by 1.4; the mono forms' ring the input as it is.
    const float ringGain = stereoIn ? 1.4f : 1.0f;
    // The stereo form reads odd voices from the right ring. The other forms read every voice from
    // the left ring.
    const float* rightRing = stereoIn ? d.right : d.left;
    Targets targets = targetsOf(d);
    int32_t w = d.write;
    for (int i = 0; i < n; ++i) {
        // Targets are rebuilt only after a tick, so they stay fixed between ticks while m still
        // moves them every sample.
        if (d.countdown <= 0) {
            tick(record, d);
            targets = targetsOf(d);
        }
        --d.countdown;
        const float x1 = in1[i];
        const float x2 = in2[i];
        // The current input is written before the taps read, so a tap can reach the newest sample.
        d.left[w] = x1 * ringGain;
        if constexpr (stereoIn)
            d.right[w] = x2 * ringGain;
        const float m = modulation[i];
        const int count = d.voices;
        float y[Data::kVoices] = {};
        for (int v = 0; v < count; ++v)
            y[v] = d.taps[v].next(v % 2 == 0 ? d.left : rightRing, targets.at(v, m));
        if constexpr (Form == QelChorusForm::kMono) {
            float sum = y[0] + y[1];
            if (count == 4)
                sum = sum + y[2] + y[3];
            // Mono: the dry input plus half the wet-scaled sum of the voices.
            out1[i] = x1 * d.blend.dry + 0.5f * d.blend.wet * sum;
        } else {
            // Odd and even voices are summed separately, then spread across left and right by the
            // sine and cosine weights.
            const float odd = count == 4 ? y[1] + y[3] : y[1];
            const float even = count == 4 ? y[0] + y[2] : y[0];
            const float leftWet = odd * d.spreadCosine + even * d.spreadSine;
            const float rightWet = odd * d.spreadSine + even * d.spreadCosine;
            const float gDry = d.unityGain ? 1.0f : 0.7f;
            const float gWet = d.unityGain ? (count == 4 ? 0.5714286f : 0.7142857f) : (count == 4 ? 0.4f : 0.5f);
            out1[i] = leftWet * d.blend.wet * gWet + x1 * d.blend.dry * gDry;
            out2[i] = rightWet * d.blend.wet * gWet + x2 * d.blend.dry * gDry;
        }
        // The write position wraps with the ring mask and is stored back after the loop.
        w = (w + 1) & kFracRingMask;
    }
    d.write = w;
}

// Pending parameter changes are applied before the n check, so even an empty block takes them up.
void block(CModule* record, int n)
{
    Data& d = *qelChorusData(record);
    if (d.change)
        applyTargets(d);
    if (n <= 0)
        return;
    switch (d.form) {
    case QelChorusForm::kMono: run<QelChorusForm::kMono>(record, d, n); break;
    case QelChorusForm::kMonoToStereo: run<QelChorusForm::kMonoToStereo>(record, d, n); break;
    case QelChorusForm::kStereo: run<QelChorusForm::kStereo>(record, d, n); break;
    }
}

// Clears both rings and every tap history but leaves the read positions as they are. It sets
// change so the next block re-reads the parameters, and also raises snap.
void reset(CModule* record)
{
    Data& d = *qelChorusData(record);
    std::memset(d.left, 0, sizeof d.left);
    std::memset(d.right, 0, sizeof d.right);
    for (t_slewed_tap& tap : d.taps)
        tap.h0 = tap.h1 = tap.h2 = 0.0f;
    d.change = true;
    d.snap = true;
}

void destroy(CModule* record) { qelChorusData(record)->~QelChorusData(); }

} // namespace

// The stereo form gets 3 inputs and the others 2; the mono form gets 1 output and the others 2.
CModule* createQelChorus(const char* typeId, const char* recordTypeName, QelChorusForm form, const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(typeId, line, false, values))
        return nullptr;
    const bool stereoIn = form == QelChorusForm::kStereo;
    const int outputs = form == QelChorusForm::kMono ? 1 : 2;
    CModule* record = makeControlModuleRecord(recordTypeName, sizeof(Data), stereoIn ? 3 : 2, outputs,
                                              values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    try {
        d = new (moduleData(record)) Data();
        d->delay.init(kDelayId, 7.0f, 30.0f, 10.0f, "delay", 1);
        d->twoFour.init(kTwoFourId, 0.0f, 1.0f, 0.0f, "two_four", 1);
        // Depth, spread and mix are modulatable only in the stereo form. The mono form has no
        // spread, so its mix takes id 4.
        d->depth.init(kDepthId, "depth", stereoIn);
        if (form != QelChorusForm::kMono)
            d->spread.init(4, "spread", stereoIn);
        d->mix.init(form == QelChorusForm::kMono ? 4 : 5, "mix", stereoIn);
    } catch (...) {
        if (d)
            d->~QelChorusData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", typeId);
        return nullptr;
    }
    d->form = form;
    d->sampleRate = values.sampleRate;
    for (int v = 0; v < Data::kVoices; ++v)
        d->swing[v] = kSwing[v] * values.sampleRate;
    for (LinearRamp& r : d->ramps)
        r.length = kEqRampSteps;
    // The voices start together at 20.2 ms, the newest sample at the ring's end, and glide from there
    // (a rate whose start lies beyond the ring starts them at its far end).
    const float start = holdOnRing(values.sampleRate * 0.0202f - 0.5f);
    d->last[Data::kDelayValue] = 20.2f;
    d->position = start;
    for (t_slewed_tap& tap : d->taps) {
        tap.start(start);
        tap.read = (d->write - tap.delay) & kFracRingMask;
    }
    record->processBlock = block;
    record->reset = reset;
    record->parameterChanged = parameterChanged<Data, qelChorusData>;
    record->destroy = destroy;
    addModuleParameter(record, &d->delay, 0);
    addModuleParameter(record, &d->twoFour, 0);
    addModuleParameter(record, d->depth.parameter(), 0);
    if (form != QelChorusForm::kMono)
        addModuleParameter(record, d->spread.parameter(), 0);
    addModuleParameter(record, d->mix.parameter(), 0);
    // These flags make the first block apply the targets, and make the first tick set the voice
    // count and restart voices 2 and 3 if needed.
    d->change = d->snap = d->first = true;
    return record;
}

} // namespace qel
