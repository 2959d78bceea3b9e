// The mallet model: force low-pass and noise high-pass designs, strikes, and the record plumbing.
#include "modules/modal/mallet_core.h"

#include "modular/wires.h"
#include "modular/record_controls.h"
#include "modules/modal/exciter_record.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <ostream>

namespace qel {

namespace {

using exciter_record::usableSampleRate;

constexpr float kTwoPi = 6.2831855f;
// Upper bound for the per-sample angle from thetaOf, so a high frequency or a low sample rate
// cannot push either filter design past it.
constexpr float kMaxTheta = 2.9919932f;
// Input fed to the force filter on every sample without a strike: a tiny nonzero value rather than
// exact zero.
constexpr float kGuard = 1e-22f;
constexpr float kInversePi = 0.31831014f;
constexpr int kTriggerId = 12;
constexpr int kOnOffId = 65535;
// Number of samples silent clears in the output, whatever block length it is called with.
constexpr int kBufferSamples = 512;

// State-file keys in parameter-id order (entry id-1), padded to a fixed width; save writes them,
// while load matches each parameter's getName instead.
const char* const kKeys[] = {
    " strenght                   ", " strenght_mod               ", " stiffness                  ",
    " force_type                 ", " stiffness_emphasis         ", " stiffness_mod              ",
    " noise_amount               ", " noise_frequency            ", " noise_type                 ",
    " noise_emphasis             ", " noise_amount_mod           ",
};

template <bool M>
MalletData<M>& dataOf(CModule* record) noexcept
{
    return *static_cast<MalletData<M>*>(moduleData(record));
}

// Maps panel ids 1 to 11 to the parameter fields; any other id gives null, which handleMessage and
// panelValue treat as not a parameter, while save, load and createMallet rely on 1..11 never
// giving null.
template <bool M>
Parameter* parameterOf(MalletData<M>& d, int id) noexcept
{
    switch (id) {
    case 1: return &d.strength;
    case 2: return &d.strengthMod;
    case 3: return &d.stiffness;
    case 4: return &d.forceType;
    case 5: return &d.stiffnessEmphasis;
    case 6: return &d.stiffnessMod;
    case 7: return &d.noiseAmount;
    case 8: return &d.noiseFrequency;
    case 9: return &d.noiseType;
    case 10: return &d.noiseEmphasis;
    case 11: return &d.noiseAmountMod;
    default: return nullptr;
    }
}

// Reads the modulation of a parameter type that has one and gives 0 for the others, chosen at
// compile time.
template <class P>
float modulationOf(P& p) noexcept
{
    if constexpr (std::is_base_of_v<ModulatableParameterInterface, P>)
        return p.modulation.getValue();
    else
        return 0.0f;
}

// Angle per sample in radians, capped at kMaxTheta; for example 1000 Hz at 44100 Hz gives about
// 0.1425.
float thetaOf(float f, float sampleRate) noexcept { return std::min(kTwoPi * f / sampleRate, kMaxTheta); }

// Low-pass biquad for the force pulse with alpha equal to sin θ and every term divided by 1+sin θ;
// the gain g is fixed at 110.25 in the M build and is 0.0025 times the sample rate otherwise,
// which also gives 110.25 at 44100 Hz.
template <bool M>
void designForce(MalletData<M>& d, float f) noexcept
{
    const float theta = thetaOf(f, d.sampleRate);
    const float s = std::sin(theta);
    const float c = std::cos(theta);
    const float g = M ? 110.25f : 0.0025f * d.sampleRate;
    d.a1 = -2.0f * c / (1.0f + s);
    d.a2 = (1.0f - s) / (1.0f + s);
    d.b1 = g * (1.0f - c) / (10.0f * theta * (1.0f + s));
    d.b0 = d.b2 = d.b1 * 0.5f;
}

// High-pass biquad for the noise with alpha equal to k times sin θ and all terms divided by
// 1+alpha; the rest design uses k 1, while a strike after a noise change uses the smaller fixed
// factor.
template <bool M>
void designNoise(MalletData<M>& d, float f, float k) noexcept
{
    const float theta = thetaOf(f, d.sampleRate);
    const float alpha = k * std::sin(theta);
    const float c = std::cos(theta);
    d.a1n = -2.0f * c / (1.0f + alpha);
    d.a2n = (1.0f - alpha) / (1.0f + alpha);
    d.b0n = d.b2n = (1.0f + c) / (2.0f * (1.0f + alpha));
    d.b1n = -(1.0f + c) / (1.0f + alpha);
}

// In the M build the stored frequency is scaled by 2 to the power of its modulation, so 1000 Hz
// with modulation 1 gives 2000 Hz; bounded clamps the result to 250..25000 Hz, which strikes ask
// for but the rest design does not.
template <bool M>
float noiseFrequencyOf(MalletData<M>& d, bool bounded) noexcept
{
    if constexpr (!M)
        return d.noiseFrequency.getValue();
    const float f = d.noiseFrequency.getValue() * fastPow2(modulationOf(d.noiseFrequency));
    return bounded ? std::clamp(f, 250.0f, 25000.0f) : f;
}

template <bool M>
void designAtRest(MalletData<M>& d) noexcept
{
    designNoise(d, noiseFrequencyOf(d, false), 1.0f);
    designForce(d, d.stiffness.getValue());
}

// The strike computations: force filter, stale noise filter, kick; the mix is the caller's.
template <bool M>
float strike(MalletData<M>& d, float x2, float x3) noexcept
{
    // Stiffness sets the force cutoff: for example 500 Hz with stiffnessMod 1 and x3 1 becomes
    // 1000 Hz; the M build first applies its own modulation and clamps to 2..5000 Hz.
    float f = d.stiffness.getValue();
    if constexpr (M)
        f = std::clamp(f * fastPow2(modulationOf(d.stiffness)), 2.0f, 5000.0f);
    f = std::clamp(f * fastPow2(d.stiffnessMod.getValue() * x3), 10.0f, 20000.0f);
    designForce(d, f);
    // The noise filter is redesigned only at a strike that follows a change to ids 8 or 9, and the
    // flag is then cleared.
    if (d.noiseFilterStale) {
        designNoise(d, noiseFrequencyOf(d, true), 0.71428573f);
        d.noiseFilterStale = false;
    }
    // The result becomes a one-sample impulse height: default strength 0.1 with strengthMod 1 and
    // x2 1 gives 0.2.
    return d.strength.getValue() * fastPow2(d.strengthMod.getValue() * x2);
}

// The noise mix; `gate` chooses the shaping of a gate strike over that of a manual trigger.
template <bool M>
float mixOf(MalletData<M>& d, float x4, bool gate) noexcept
{
    // Without M, atan over pi plus 0.5 maps any amount into (0,1): amount 0 gives 0.5, and a gate
    // strike cubes that to 0.125.
    if constexpr (!M) {
        const float m = std::atan(d.noiseAmountMod.getValue() * x4 + d.noiseAmount.getValue()) * kInversePi + 0.5f;
        return gate ? m * m * m : m;
    } else {
        const float amount = std::clamp(d.noiseAmount.getValue() + modulationOf(d.noiseAmount), -4.0f, 4.0f) +
                             d.noiseAmountMod.getValue() * x4;
        // With M, amount 0 gives atan(-1)/pi+0.5 = 0.25; results under low snap to 0 (pure force)
        // and results over high snap to 1 (force shaped fully by noise).
        const float m = std::atan(2.0f * amount - 1.0f) * kInversePi + 0.5f;
        const float low = gate ? 0.035224f : 0.05f;
        const float high = gate ? 0.999f : 0.95f;
        return m < low ? 0.0f : (m > high ? 1.0f : m);
    }
}

template <bool M>
void working(CModule* record, int n) noexcept
{
    MalletData<M>& d = dataOf<M>(record);
    const float* gate = inputOrSilence(record, 1);
    const float* x2 = inputOrSilence(record, 2);
    const float* x3 = inputOrSilence(record, 3);
    const float* x4 = inputOrSilence(record, 4);
    float* out = getOutputSamples(record, 1);
    // Each sample, a gate rising above 0.1 strikes once and holds until it falls below 0.1; a gate
    // of exactly 0.1 keeps the current hold state.
    for (int i = 0; i < n; ++i) {
        float x = kGuard;
        const float g = gate[i];
        if (g > 0.1f && !d.held) {
            x = strike(d, x2[i], x3[i]);
            d.noiseMix = mixOf(d, x4[i], true);
            d.held = true;
        } else if (g < 0.1f) {
            d.held = false;
        }
        // A panel trigger is served on the next sample even while the gate holds; if both land on
        // the same sample, the trigger's strike and trigger-shaped mix replace the gate's.
        if (d.triggerRequest) {
            d.triggerRequest = false;
            x = strike(d, x2[i], x3[i]);
            d.noiseMix = mixOf(d, x4[i], false);
        }
        // Direct form II force filter: the strike impulse, or kGuard between strikes, rings out as
        // the mallet force pulse.
        d.w0 = x - d.a1 * d.w1 - d.a2 * d.w2;
        const float force = d.b0 * d.w0 + d.b1 * d.w1 + d.b2 * d.w2;
        d.w2 = d.w1;
        d.w1 = d.w0;
        // Noise is drawn and filtered on every sample, so its filter state stays continuous; a raw
        // value r becomes r/16384-1, so 0 gives -1 and 16384 gives 0.
        const float r = static_cast<float>(d.noise.next()) * 6.1035156e-05f - 1.0f;
        d.u0 = r - d.a1n * d.u1 - d.a2n * d.u2;
        const float v = d.b0n * d.u0 + d.b1n * d.u1 + d.b2n * d.u2;
        d.u2 = d.u1;
        d.u1 = d.u0;
        // With mix m the output is force*(1-m+m*v): m 0 leaves the pure pulse, and m 1 multiplies
        // it fully by the filtered noise.
        if (out)
            out[i] = force * (1.0f - d.noiseMix + d.noiseMix * v);
    }
}

// Block used while switched off: it zeroes the filter states, the hold and the output once after
// each switch or reset, then returns at once on later calls.
template <bool M>
void silent(CModule* record, int) noexcept
{
    MalletData<M>& d = dataOf<M>(record);
    if (!d.outputClearPending)
        return;
    d.w0 = d.w1 = d.w2 = 0.0f;
    d.u0 = d.u1 = d.u2 = 0.0f;
    d.held = false;
    if (float* out = getOutputSamples(record, 1))
        std::fill_n(out, kBufferSamples, 0.0f);
    d.outputClearPending = false;
}

template <bool M>
void installBlock(CModule* record) noexcept
{
    // The block is chosen from moduleOn at this moment, so a change to moduleOn takes effect only
    // through a call here.
    record->processBlock = dataOf<M>(record).moduleOn ? working<M> : silent<M>;
}

template <bool M>
void reset(CModule* record) noexcept
{
    // Returns to rest: filters are designed from the stored stiffness and the unbounded noise
    // frequency with k 1, states are zeroed, and a pending output clear lets the silent block zero
    // its buffer once.
    MalletData<M>& d = dataOf<M>(record);
    d.held = false;
    d.triggerRequest = false;
    d.outputClearPending = true;
    installBlock<M>(record);
    designAtRest(d);
    d.w0 = d.w1 = d.w2 = 0.0f;
    d.u0 = d.u1 = d.u2 = 0.0f;
    d.noiseFilterStale = false;
    if constexpr (M)
        d.noiseMix = 0.0f;
}

template <bool M>
void switchModule(CModule* record, bool on) noexcept
{
    MalletData<M>& d = dataOf<M>(record);
    d.moduleOn = on;
    d.outputClearPending = true;
    installBlock<M>(record);
}

template <bool M>
int handleMessage(CModule* record, ParameterMessage* message) noexcept
{
    if (!message)
        return 0;
    MalletData<M>& d = dataOf<M>(record);
    const int id = message->parameterId;
    const float v = messagePosition(message);
    // Trigger requests are ignored while the module is off and need a value that truncates to 1.
    if (id == kTriggerId) {
        if (truncateToInt(v) == 1 && d.moduleOn)
            d.triggerRequest = true;
        return 0;
    }
    if (id == kOnOffId) {
        switchModule<M>(record, truncateToInt(v) != 0);
        return 0;
    }
    // The M build hands ids 1..11 and the companion ids of 3, 7 and 8 to defaultHandleMessage; the
    // stale noise flag is then set through parameterChanged rather than here.
    if constexpr (M) {
        const int companion = ModulatableParameterInterface::kCompanionIdOffset;
        if ((id >= 1 && id <= 11) || id == companion + 3 || id == companion + 7 || id == companion + 8)
            defaultHandleMessage(record, message);
    } else if (Parameter* p = parameterOf(d, id)) {
        // Without M the message position is truncated and set directly; changes to 8 or 9 mark the
        // noise filter for redesign at the next strike.
        p->setPosition(truncateToInt(v));
        if (id == 8 || id == 9)
            d.noiseFilterStale = true;
    }
    return 0;
}

void parameterChanged(CModule* record, int id, int) noexcept
{
    if (id == 8 || id == 9 || id == ModulatableParameterInterface::kCompanionIdOffset + 8)
        dataOf<true>(record).noiseFilterStale = true;
}

template <bool M>
int panelValue(CModule* record, int id, ParameterMessage* out) noexcept
{
    MalletData<M>& d = dataOf<M>(record);
    // Unknown ids return 1; the trigger id answers position 0 and the on/off id answers 1 or 0.
    int32_t position = 0;
    if (Parameter* p = parameterOf(d, id))
        position = p->getPosition();
    else if (id == kOnOffId)
        position = d.moduleOn ? 1 : 0;
    else if (id != kTriggerId)
        return 1;
    answerPosition(record, id, panelPosition(position), out);
    return 0;
}

template <bool M>
int save(CModule* record, std::ostream& out, const char* indent)
{
    MalletData<M>& d = dataOf<M>(record);
    // Writes the eleven parameter values in id order, then the on/off flag as an integer.
    for (int id = 1; id <= 11; ++id)
        writeStateLine(out, indent, kKeys[id - 1], parameterOf(d, id)->getValue());
    writeStateLine(out, indent, " module_on_off              ", static_cast<int32_t>(d.moduleOn ? 1 : 0));
    return 0;
}

template <bool M>
int load(CModule* record, std::istream& in)
{
    MalletData<M>& d = dataOf<M>(record);
    // Names that match no parameter and are not module_on_off are skipped.
    readStatePairs(in, [&d](const std::string& name, const std::string& text) {
        const double value = cStrtod(text.c_str(), nullptr);
        if (name == "module_on_off") {
            d.moduleOn = truncateToInt(value) != 0;
            return;
        }
        for (int id = 1; id <= 11; ++id) {
            Parameter* p = parameterOf(d, id);
            if (name == p->getName()) {
                p->setValue(static_cast<float>(value));
                return;
            }
        }
    });
    // Reset after loading so the filters and the installed block match the loaded values, then the
    // panel is sent every id, trigger included.
    reset<M>(record);
    reportPanelValues(record, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, kOnOffId, kTriggerId});
    return 0;
}

template <bool M>
void setSampleRate(CModule* record, int rate) noexcept
{
    // Unusable rates are ignored; a new rate reaches the filters only at the next strike or reset.
    if (usableSampleRate(static_cast<float>(rate)))
        dataOf<M>(record).sampleRate = static_cast<float>(rate);
}

void tickNothing(CModule*) noexcept {}

template <bool M>
void destroy(CModule* record) noexcept
{
    // Ends the lifetime of the placement-constructed data without freeing the record memory.
    dataOf<M>(record).~MalletData<M>();
}

template <bool M>
void initParameters(MalletData<M>& d)
{
    d.strength.init(1, 0.001f, 1.0f, 0.1f, "strenght", 1);
    d.strengthMod.init(2, -3.0f, 3.0f, 0.0f, "strenght_mod", 1);
    d.stiffness.init(3, 2.0f, 5000.0f, 500.0f, "stiffness", 1);
    d.forceType.init(4, 0.0f, 2.0f, 0.0f, "force_type", 1);
    d.stiffnessEmphasis.init(5, 0.5f, 10.0f, 1.0f, "stiffness_emphasis", 1);
    d.stiffnessMod.init(6, -1.5f, 1.5f, 0.0f, "stiffness_mod", 1);
    d.noiseAmount.init(7, -4.0f, 4.0f, 0.0f, "noise_amount", 1);
    d.noiseFrequency.init(8, 250.0f, 25000.0f, 1000.0f, "noise_frequency", 1);
    d.noiseType.init(9, 0.0f, 2.0f, 0.0f, "noise_type", 1);
    d.noiseEmphasis.init(10, 0.5f, 10.0f, 1.0f, "noise_emphasis", 1);
    d.noiseAmountMod.init(11, -3.0f, 3.0f, 0.0f, "noise_amount_mod", 1);
}

} // namespace

template <bool M>
CModule* createMallet(const char* typeId, const char* line)
{
    float sampleRate = 0.0f;
    int bufferSize = 0;
    char name[64] = {};
    // All three fields are required; the buffer size is read but not used afterwards.
    if (!line || cSscanf(line, "%f %d %63s", &sampleRate, &bufferSize, name) != 3)
        return exciter_record::refuse(typeId, line, "a construction value is missing");
    if (!usableSampleRate(sampleRate))
        return exciter_record::refuse(typeId, line, "the sample rate must be positive");
    CModule* record = exciter_record::make(typeId, line, sizeof(MalletData<M>), 4, 1, name);
    if (!record)
        return nullptr;
    MalletData<M>* d = nullptr;
    // The destroy hook is set right after construction, before initParameters can throw; on a
    // throw the record is freed and construction is refused.
    try {
        d = new (moduleData(record)) MalletData<M>();
        record->destroy = destroy<M>;
        initParameters(*d);
    } catch (...) {
        freeModuleTree(record);
        return exciter_record::refuse(typeId, line, "out of memory");
    }
    d->sampleRate = sampleRate;
    // Registers the eleven parameters in id order.
    for (int id = 1; id <= 11; ++id)
        addModuleParameter(record, parameterOf(*d, id), 0);
    record->tick = tickNothing;
    record->handleMessage = handleMessage<M>;
    record->getParameterValue = panelValue<M>;
    record->saveState = save<M>;
    record->loadState = load<M>;
    record->setSampleRate = setSampleRate<M>;
    record->reset = reset<M>;
    if constexpr (M)
        record->parameterChanged = parameterChanged;
    // Starts switched on with no noise in the mix; reset then installs the working block and
    // designs both filters.
    d->moduleOn = true;
    d->noiseMix = 0.0f;
    reset<M>(record);
    return record;
}

template CModule* createMallet<false>(const char*, const char*);
template CModule* createMallet<true>(const char*, const char*);

} // namespace qel
