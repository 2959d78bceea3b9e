// The guitar soundboard model shared by both types: the factory, the designs, the block, the
// messages, the panel values and the state text; and the base type's constants.
#include "modules/instruments/guitar_soundboard.h"

#include "modular/record_controls.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/modal/exciter_record.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <numbers>
#include <ostream>
#include <string>

namespace qel {

namespace soundboard {

namespace {

constexpr float kGuard = 1e-22f;
constexpr double kBodyTone = 0.04; // "body_tone" is never registered: the model keeps its default

using DecayParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;

// Index 2 ("Medium") gives 1.0; any index outside 0..4 also gives 1.0. A larger factor shortens
// the lines and raises the body and high-pass frequencies.
float sizeFactor(int index) noexcept
{
    constexpr float kFactors[] = {0.8f, 0.9f, 1.0f, 1.05f, 1.1f};
    return index >= 0 && index < 5 ? kFactors[index] : 1.0f;
}

// 127 - position, saturating instead of overflowing for positions far outside 0..127.
int32_t invertedPosition(int32_t position) noexcept
{
    // The subtraction is done in 64 bits: 127 - INT32_MIN would overflow an int32. It saturates to
    // INT32_MAX.
    const int64_t inverted = 127 - static_cast<int64_t>(position);
    return static_cast<int32_t>(std::clamp<int64_t>(inverted, INT32_MIN, INT32_MAX));
}

// The coefficients are worked out in double and rounded once: the body resonators' and the
// high-pass's poles sit close to 1, where single-precision steps would move the responses.
void designHighpass(Data& d) noexcept
{
    // 200 g Hz, alpha = 1.4 sin w.
    const double w = 1256.6371 * d.g / d.sampleRate;
    const double s = std::sin(w), c = std::cos(w);
    const double alpha = 1.4 * s;
    Section& h = d.highpass;
    // Because b2 equals b0 and b1 is -2*b0, the section passes nothing at 0 Hz. Its state is
    // cleared along with the redesign.
    h.b0 = static_cast<float>((1.0 + c) / (2.0 * (1.0 + alpha)));
    h.b1 = static_cast<float>(-(1.0 + c) / (1.0 + alpha));
    h.b2 = h.b0;
    h.a1 = static_cast<float>(-2.0 * c / (1.0 + alpha));
    h.a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
    h.h1 = h.h2 = 0.0f;
}

void designResonator(Section& r, double o, double omega, double amp, double a, double sr) noexcept
{
    // The pole radius is the magnitude of the pair (o, omega). o is the damping part, so a larger
    // o widens the resonance.
    const double squared = o * o + omega * omega;
    const double radius = squared < 1.1754944e-38 ? 0.0 : std::sqrt(squared);
    const double w = radius / sr;
    const double s = std::sin(w);
    const double alpha = s * o / radius;
    // With b1 = 0 and b2 = -b0, the resonator has zeros at 0 Hz and at half the sample rate.
    r.b0 = static_cast<float>(amp * a * s / (2.0 * radius * (1.0 + alpha)));
    r.b1 = 0.0f;
    r.b2 = -r.b0;
    r.a1 = static_cast<float>(-2.0 * std::cos(w) / (1.0 + alpha));
    r.a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
}

// First-order loss of the base type: a one-pole low-pass with gain exp(-kp L / sr) at 0 Hz.
void designFirstOrderLoss(Data& d) noexcept
{
    const float e = 1884.9541f / (d.plateTone.getValue() * d.sampleRate);
    for (int j = 0; j < kLines; ++j) {
        // The gain falls with line length, so every line loses the same amount per second whatever
        // its delay. The unused taps are zeroed so process can run the same third-order form for
        // both types.
        const float gain = std::exp(-d.kp * static_cast<float>(d.length[j]) / d.sampleRate);
        LossFilter& f = d.loss[j];
        f.d[0] = gain * e / (1.0f + e);
        f.d[1] = f.d[2] = f.d[3] = 0.0f;
        f.p[1] = -1.0f / (1.0f + e);
        f.p[2] = f.p[3] = 0.0f;
    }
}

// Third-order loss of px1: exp(-kp L / sr) times three first-order shelves whose gains at the
// half sample rate stack to exp(-f T L / sr) at 200, 2000 and 10000 Hz.
void designThirdOrderLoss(Data& d) noexcept
{
    constexpr double kFrequencies[3] = {200.0, 2000.0, 10000.0};
    const double sr = d.sampleRate;
    const double tone = d.plateTone.getValue();
    for (int j = 0; j < kLines; ++j) {
        const double length = d.length[j];
        double e[3], t[3];
        for (int i = 0; i < 3; ++i) {
            e[i] = std::exp(-kFrequencies[i] * tone * length / sr);
            t[i] = std::tan(std::numbers::pi * kFrequencies[i] / sr);
        }
        const double q1 = e[0];
        const double q2 = e[1] / (q1 * q1);
        const double q3 = e[2] / (q2 * q2 * q1 * q1);
        const double q[3] = {q1, q2, q3};
        // Multiply the normalised sections out: numerator and denominator polynomials in z^-1.
        double num[4] = {std::exp(-static_cast<double>(d.kp) * length / sr), 0.0, 0.0, 0.0};
        double den[4] = {1.0, 0.0, 0.0, 0.0};
        for (int i = 0; i < 3; ++i) {
            const double lead = q[i] * t[i] + 1.0;
            const double n0 = q[i] * (q[i] + t[i]) / lead, n1 = q[i] * (t[i] - q[i]) / lead;
            const double p1 = (q[i] * t[i] - 1.0) / lead;
            // Walking k downward lets num[k - 1] and den[k - 1] still hold the previous
            // polynomial's coefficients when num[k] is updated.
            for (int k = i + 1; k >= 1; --k) {
                num[k] = num[k] * n0 + num[k - 1] * n1;
                den[k] = den[k] + den[k - 1] * p1;
            }
            num[0] *= n0;
        }
        LossFilter& f = d.loss[j];
        for (int k = 0; k < 4; ++k) {
            f.d[k] = static_cast<float>(num[k]);
            f.p[k] = static_cast<float>(den[k]);
        }
    }
}

void clearLossMemories(Data& d) noexcept
{
    for (LossFilter& f : d.loss)
        f.w[0] = f.w[1] = f.w[2] = 0.0f;
}

// Each line output goes through its loss filter, then the feedback matrix mixes the outputs back
// with the input. The base type also adds half of the direct input to the output. The high-pass
// takes the line sum, the body resonators take the raw input, and the compensation input is
// subtracted at the end.
float process(Data& d, float u, float compensation) noexcept
{
    const Variant& v = *d.variant;
    // The mask wraps the index, which needs kLineSize to be a power of two.
    d.readIndex = (d.readIndex + 1) & (kLineSize - 1);
    float y[kLines];
    for (int j = 0; j < kLines; ++j) {
        LossFilter& f = d.loss[j];
        const float w = d.line[j][d.readIndex] + kGuard - (f.p[1] * f.w[0] + f.p[2] * f.w[1] + f.p[3] * f.w[2]);
        y[j] = f.d[0] * w + f.d[1] * f.w[0] + f.d[2] * f.w[1] + f.d[3] * f.w[2];
        f.w[2] = f.w[1];
        f.w[1] = f.w[0];
        f.w[0] = w;
    }
    float z = 0.0f;
    for (int j = 0; j < kLines; ++j) {
        const float x = v.inputGain[j] * u + v.mix[j][0] * y[0] + v.mix[j][1] * y[1] + v.mix[j][2] * y[2] +
                        v.mix[j][3] * y[3];
        // rebuild starts each write index length[j] ahead of the read index and both advance once
        // per sample, so every line delays by exactly length[j] samples.
        d.writeIndex[j] = (d.writeIndex[j] + 1) & (kLineSize - 1);
        d.line[j][d.writeIndex[j]] = x;
        z += v.px1 ? v.outputGain[j] * x : v.outputGain[j] * (x + 0.5f * v.inputGain[j] * u);
    }
    Section& h = d.highpass;
    const float hw = z + kGuard - (h.a1 * h.h1 + h.a2 * h.h2);
    const float hp = h.b0 * hw + h.b1 * h.h1 + h.b2 * h.h2;
    h.h2 = h.h1;
    h.h1 = hw;
    float bodies = 0.0f;
    for (Section& r : d.body) {
        const float rw = u + kGuard - (r.a1 * r.h1 + r.a2 * r.h2);
        bodies += r.b0 * rw + r.b1 * r.h1 + r.b2 * r.h2;
        r.h2 = r.h1;
        r.h1 = rw;
    }
    return (hp + 4.0f * bodies - compensation) * 0.125f;
}

void tick(CModule*) noexcept {}

// Without an audio output connected, the block returns before any state advances.
void block(CModule* record, int n) noexcept
{
    Data& d = dataOf(record);
    float* out = getOutputSamples(record, 1);
    if (!out)
        return;
    const float* in[kInputs];
    for (int k = 0; k < kInputs; ++k)
        in[k] = inputOrSilence(record, k + 1);
    for (int i = 0; i < n; ++i) {
        // The compensation is the sum of inputs 2 through 8, subtracted from the result.
        const float compensation = in[1][i] + in[2][i] + in[3][i] + in[4][i] + in[5][i] + in[6][i] + in[7][i];
        out[i] = process(d, in[0][i], compensation);
    }
}

// A decay knob: the knob turns the other way from the parameter.
bool setInvertedPosition(DecayParameter& p, int32_t knob) noexcept
{
    const int32_t position = invertedPosition(knob);
    if (position == p.getPosition())
        return false;
    p.setPosition(position);
    return true;
}

int message(CModule* record, ParameterMessage* m) noexcept
{
    Data& d = dataOf(record);
    if (!m)
        return 0;
    if (m->kind == kMessageValue) {
        if (m->parameterId != kBodyAmp1 && m->parameterId != kBodyAmp2)
            return 0;
        // A value message for a body amplitude always redesigns both resonators, even when the
        // value is unchanged.
        DirectParameter& amp = m->parameterId == kBodyAmp1 ? d.bodyAmp1 : d.bodyAmp2;
        if (m->value.f != amp.value)
            amp.setValue(m->value.f); // clamps to the range and raises the changed flag
        designBodyResonators(d);
        return 0;
    }
    const float p = messagePosition(m);
    const int32_t knob = truncateToInt(static_cast<double>(p));
    const bool base = !d.variant->px1;
    switch (m->parameterId) {
    case kSize:
        // The choice holds positions above its last entry to it but not those below 0, which
        // would sound as "Medium" and save a size that loads as "Extra Small".
        d.size.setPosition(std::max(knob, 0));
        if (d.size.getPosition() != d.sizeIndex)
            rebuild(d);
        break;
    case kBodyDecay:
        // The base type keeps the raw knob float, which panelValue echoes back.
        if (base)
            d.knobBodyDecay = p;
        if (setInvertedPosition(d.bodyDecay, knob)) {
            d.kb = effectiveDecay(d, d.bodyDecay);
            designBodyResonators(d);
        }
        break;
    case kPlateDecay:
        if (base)
            d.knobPlateDecay = p;
        if (setInvertedPosition(d.plateDecay, knob)) {
            d.kp = effectiveDecay(d, d.plateDecay);
            designLineFilters(d);
        }
        break;
    case kPlateTone:
        if (base)
            d.knobPlateTone = p;
        // Held to the knob's range: far outside it the tone would reach 0 or overflow.
        d.plateTone.setPosition(std::clamp(invertedPosition(knob), 0, 127));
        designLineFilters(d);
        break;
    case kDecayOffset:
        // The offset shifts both effective decays, so both designs are redone.
        d.decayOffset.setPosition(invertedPosition(knob));
        d.kb = effectiveDecay(d, d.bodyDecay);
        d.kp = effectiveDecay(d, d.plateDecay);
        designBodyResonators(d);
        designLineFilters(d);
        break;
    case kApplyOffset:
        // The effective decays become the decays themselves; nothing is redesigned.
        d.bodyDecay.setValue(d.kb);
        d.plateDecay.setValue(d.kp);
        d.decayOffset.setValue(0.0f);
        // The host is told the three new values so its panel matches the baked decays.
        if (record->hostWriter)
            for (int id : {kBodyDecay, kPlateDecay, kDecayOffset})
                record->hostWriter->writeQueriedValue(record, id);
        break;
    default:
        break;
    }
    return 0;
}

void answerFloat(const CModule* record, int id, float value, ParameterMessage* out) noexcept
{
    answerPosition(record, id, 0, out);
    out->kind = kMessagePositionFloat;
    out->value.f = value;
}

int panelValue(CModule* record, int id, ParameterMessage* out) noexcept
{
    if (!out)
        return 1;
    Data& d = dataOf(record);
    const bool px1 = d.variant->px1;
    // px1 reports inverted integer positions. The base type reports the stored knob floats
    // instead.
    auto knobOf = [](const DecayParameter& p) { return panelPosition(static_cast<double>(invertedPosition(p.getPosition()))); };
    switch (id) {
    case kSize:
        answerPosition(record, id, panelPosition(d.size.getPosition()), out);
        return 0;
    case kDecayOffset:
        answerPosition(record, id, panelPosition(static_cast<double>(invertedPosition(d.decayOffset.getPosition()))),
                       out);
        return 0;
    case kBodyDecay:
    case kPlateTone:
    case kPlateDecay: {
        const DecayParameter& p = id == kBodyDecay ? d.bodyDecay : (id == kPlateTone ? d.plateTone : d.plateDecay);
        if (px1)
            answerPosition(record, id, knobOf(p), out);
        else
            answerFloat(record, id,
                        id == kBodyDecay ? d.knobBodyDecay : (id == kPlateTone ? d.knobPlateTone : d.knobPlateDecay),
                        out);
        return 0;
    }
    case kBodyAmp1:
    case kBodyAmp2:
        answerFloat(record, id, id == kBodyAmp1 ? d.bodyAmp1.value : d.bodyAmp2.value, out);
        return 0;
    default:
        return 1;
    }
}

void writeLine(std::ostream& out, const char* indent, const char* name, std::size_t width, float value)
{
    std::string key = std::string(" ") + name;
    // The key is padded with spaces to width + 1 characters, leading space included; longer names
    // keep their length. For example, "size" becomes " size" followed by spaces up to 29
    // characters.
    key.resize(std::max(key.size(), width + 1), ' ');
    writeStateLine(out, indent, key.c_str(), value);
}

int save(CModule* record, std::ostream& out, const char* indent)
{
    Data& d = dataOf(record);
    // The "_real" lines record kb and kp. load does not read them back; rebuild recomputes both
    // from the decays and the offset.
    writeLine(out, indent, "decay_offset", 28, d.decayOffset.getValue());
    writeLine(out, indent, "decay_body0", 28, d.bodyDecay.getValue());
    writeLine(out, indent, "decay_body0_real", 29, d.kb);
    writeLine(out, indent, "decay_plate0", 28, d.plateDecay.getValue());
    writeLine(out, indent, "decay_plate0_real", 29, d.kp);
    writeLine(out, indent, "decay_plate", 28, d.plateTone.getValue());
    writeLine(out, indent, "size", 28, d.size.getValue());
    return 0;
}

int load(CModule* record, std::istream& in)
{
    Data& d = dataOf(record);
    readStatePairs(in, [&d](const std::string& name, const std::string& text) {
        const float value = static_cast<float>(cAtof(text.c_str()));
        if (name == "decay_offset")
            d.decayOffset.setValue(value);
        else if (name == "decay_body0")
            d.bodyDecay.setValue(value);
        else if (name == "decay_plate0")
            d.plateDecay.setValue(value);
        else if (name == "size")
            d.size.setValue(value);
        else if (name == "decay_plate")
            // Capped at 0.2 as saved states have always been read; raised to 0.02, since a tone of
            // 0 or less makes the line filters infinite or unstable.
            d.plateTone.setValue(!(value >= 0.02f) ? 0.02f : std::min(value, 0.2f));
    });
    // Rebuilding clears the lines and redesigns everything from the loaded values. The panel is
    // then told the new positions.
    rebuild(d);
    reportPanelValues(record, {kDecayOffset, kBodyDecay, kPlateDecay, kPlateTone, kSize});
    return 0;
}

void setSampleRate(CModule* record, int rate) noexcept
{
    // A rate of zero or less is ignored. A new rate applies only at the next rebuild.
    if (rate > 0)
        dataOf(record).sampleRate = static_cast<float>(rate);
}

void reset(CModule* record) noexcept { rebuild(dataOf(record)); }

void destroy(CModule* record) noexcept { dataOf(record).~Data(); }

void registerParameters(CModule* record, Data& d)
{
    const Variant& v = *d.variant;
    // Registration order follows this list; the two body amplitudes get an almost unbounded range
    // and no driver.
    d.decayOffset.init(kDecayOffset, -32.0f, 32.0f, 0.0f, "decay_offset", 1);
    d.size.init(kSize, 2, "soundboard_size", "Extra Small", "Small", "Medium", "Large", "Extra Large", nullptr);
    d.bodyDecay.init(kBodyDecay, 2.0f, 800.0f, 50.0f, "body_decay", 1);
    d.plateDecay.init(kPlateDecay, 2.0f, 800.0f, 30.0f, "plate_decay", 1);
    d.plateTone.init(kPlateTone, 0.02f, v.plateToneMax, 0.06f, "plate_tone", 1);
    d.bodyAmp1.index = kBodyAmp1;
    d.bodyAmp1.name = "__body_amp_1";
    d.bodyAmp1.min = -1.7e38f;
    d.bodyAmp1.max = 1.7e38f;
    d.bodyAmp1.value = 1.0f;
    d.bodyAmp2.index = kBodyAmp2;
    d.bodyAmp2.name = "__body_amp_2";
    d.bodyAmp2.min = -1.7e38f;
    d.bodyAmp2.max = 1.7e38f;
    d.bodyAmp2.value = v.bodyAmp2Default;
    for (Parameter* p : std::initializer_list<Parameter*>{&d.decayOffset, &d.size, &d.bodyDecay, &d.plateDecay,
                                                          &d.plateTone, &d.bodyAmp1, &d.bodyAmp2})
        addModuleParameter(record, p, 0);
}

} // namespace

float effectiveDecay(Data& d, DecayParameter& decay) noexcept
{
    // The parameter is moved to its own position plus the offset, clamped to 0..127, to read the
    // value its driver maps there, and then moved back. For example, own 60 with offset 10 reads
    // the value at 70.
    const float own = decay.getPositionFloat();
    float sum = own + d.decayOffset.getValue();
    if (!(sum >= 0.0f))
        sum = 0.0f; // a position that is not a number too
    else if (sum > 127.0f)
        sum = 127.0f;
    decay.setPositionFloat(sum);
    const float value = decay.getValue();
    decay.setPositionFloat(own);
    return value;
}

void designLineFilters(Data& d) noexcept
{
    if (d.variant->px1)
        designThirdOrderLoss(d);
    else
        designFirstOrderLoss(d);
}

void designBodyResonators(Data& d) noexcept
{
    const double sr = d.sampleRate, g = d.g, kb = d.kb;
    // The input gain of the body resonators is scaled by sr / length[0], the rate of the first
    // line. rebuild holds that length at 1 or more.
    const double a = 0.4 * sr / d.length[0];
    // The damping part adds kb, so a larger effective body decay shortens the ring.
    designResonator(d.body[0], 187.0 * kBodyTone * g + kb, 1174.9557 * g, d.bodyAmp1.value, a, sr);
    designResonator(d.body[1], 97.0 * kBodyTone * g + kb, 609.469 * g, d.bodyAmp2.value, a, sr);
}

void rebuild(Data& d) noexcept
{
    d.sizeIndex = d.size.getPosition();
    d.g = sizeFactor(d.sizeIndex);
    for (int j = 0; j < kLines; ++j) {
        // Held to what a line holds (and to at least one sample, which the body's gain divides by).
        float length = std::floor(d.sampleRate * d.variant->lineSeconds[j] / d.g);
        if (!(length >= 1.0f))
            length = 1.0f;
        else if (length > static_cast<float>(kLongestLine))
            length = static_cast<float>(kLongestLine);
        d.length[j] = static_cast<int>(length);
        std::fill(std::begin(d.line[j]), std::end(d.line[j]), 0.0f);
        d.writeIndex[j] = d.length[j];
    }
    d.readIndex = 0;
    d.kb = effectiveDecay(d, d.bodyDecay);
    d.kp = effectiveDecay(d, d.plateDecay);
    designLineFilters(d);
    clearLossMemories(d);
    designHighpass(d);
    designBodyResonators(d);
    for (Section& r : d.body)
        r.h1 = r.h2 = 0.0f;
}

CModule* create(const Variant& variant, const char* line) noexcept
{
    float sampleRate = 0.0f;
    int unused = 0;
    char name[64] = {};
    // Exactly three fields must parse; the integer is read and discarded.
    if (!line || cSscanf(line, "%f %d %63s", &sampleRate, &unused, name) != 3)
        return exciter_record::refuse(variant.typeId, line, "a construction value is missing");
    if (!exciter_record::usableSampleRate(sampleRate))
        return exciter_record::refuse(variant.typeId, line, "the sample rate must be positive");
    CModule* record = exciter_record::make(variant.typeId, line, sizeof(Data), kInputs, kOutputs, name);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    try {
        d = new (moduleData(record)) Data();
        // Only a pointer to the variant is kept, so the variant must outlive the record; the table
        // below is a static constant.
        d->variant = &variant;
        d->sampleRate = sampleRate;
        registerParameters(record, *d);
    } catch (...) {
        if (d)
            d->~Data();
        freeModuleRecord(record);
        return exciter_record::refuse(variant.typeId, line, "out of memory");
    }
    setModuleTypeName(record, "guitar_soundboard");
    record->tick = tick;
    record->processBlock = block;
    record->handleMessage = message;
    record->getParameterValue = panelValue;
    record->saveState = save;
    record->loadState = load;
    record->setSampleRate = setSampleRate;
    record->reset = reset;
    record->destroy = destroy;
    rebuild(*d);
    // The knob floats start at the registered positions, so the base type's panel reports the
    // defaults until a knob moves.
    d->knobBodyDecay = d->bodyDecay.getPositionFloat();
    d->knobPlateDecay = d->plateDecay.getPositionFloat();
    d->knobPlateTone = d->plateTone.getPositionFloat();
    return record;
}

} // namespace soundboard

namespace {

// The mixing matrix is the identity, so each line of the base type feeds back only into itself.
constexpr soundboard::Variant kGuitarSoundboard = {
    "guitar_soundboard",
    false,
    {0.002746032f, 0.003199547f, 0.004287982f, 0.004945579f},
    {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}},
    {1.0f, 1.0f, 1.0f, 1.0f},
    {0.25f, 0.25f, 0.25f, 0.25f},
    0.8f,
    0.7498942f,
};

} // namespace

CModule* create_guitar_soundboard(const char* line) noexcept { return soundboard::create(kGuitarSoundboard, line); }

} // namespace qel
