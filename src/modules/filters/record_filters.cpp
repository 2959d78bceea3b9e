// The shared controls, panel laws, state text and construction steps of the record-style filters.
#include "modules/filters/record_filters.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <climits>
#include <istream>
#include <ostream>

namespace qel::record_filters {

// Positions come from integer or float messages; any other kind, a negative value or NaN gives 0,
// and a value above 127 is capped, so 200 becomes 127.
float messagePosition(const ParameterMessage* message) noexcept
{
    if (!message)
        return 0.0f;
    float p = 0.0f;
    if (message->kind == kMessagePosition)
        p = static_cast<float>(message->value.i);
    else if (message->kind == kMessagePositionFloat)
        p = message->value.f;
    if (!(p >= 0.0f))
        return 0.0f; // negative or NaN
    return p > 127.0f ? 127.0f : p;
}

// NaN gives 0, values past the int range saturate, and all others truncate toward zero.
int saturatingInt(double value) noexcept
{
    if (!(value == value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

void fillPosition(CModule* record, int parameterId, int position, ParameterMessage* out) noexcept
{
    if (!out)
        return;
    out->kind = kMessagePosition;
    out->parameterId = parameterId;
    // A null record reports module id 0.
    out->moduleId = record ? record->id : 0;
    out->value.i = position;
}

float limitDamping(float z) noexcept
{
    if (!(z == z))
        return 1.0f; // NaN: the most damped, quietest section
    // Damping stays within 0..1, so 1.5 becomes 1.
    return z < 0.0f ? 0.0f : (z > 1.0f ? 1.0f : z);
}

float dampingFromPosition(float p) noexcept
{
    // The law is quadratic in the remaining travel: position 0 gives 0.9901 (most damped), and
    // position 127 gives the floor of 0.0001.
    const float open = 1.0f - p / 127.0f;
    return 0.99f * open * open + 0.0001f;
}

float cutoffFromPosition(float p, float sampleRate) noexcept
{
    // The result is in radians per sample, and each 12.7 positions double it; position 0 at 48000
    // Hz gives 100.53/48000 ≈ 0.00209.
    return std::exp2(p / 12.7f) * 100.53097f / sampleRate;
}

float amountFromPosition(float p) noexcept
{
    // Position 0 gives an amount of 0, and position 127 gives (e^2.751 − 1)/3 ≈ 4.89.
    return static_cast<float>(std::exp(0.02166084939 * p) * 0.3333333333 - 0.3333333333);
}

void initTwoPole(TwoPoleControls& c, float sampleRate, float cutoffHz, float damping) noexcept
{
    c.sampleRate = sampleRate;
    c.cutoffHz = cutoffHz;
    const float w = kTwoPi * cutoffHz / sampleRate;
    // Both ramps start settled, with their current value equal to their target, so a new filter
    // does not glide in from zero.
    c.cutoffRamp = LinearRamp{w, w, 0.0f, 0, kGlideLength};
    c.dampingRamp = LinearRamp{damping, damping, 0.0f, 0, kGlideLength};
    c.b = c.a1 = c.a2 = 0.0f;
    c.amount1 = 0.0f;
    c.amount2 = 0.0f;
    c.invert = 1.0f;
    c.controlCountdown = kControlCountdown;
}

void setInvert(TwoPoleControls& c, bool inverted) noexcept
{
    // amount2 keeps its sign in step with invert, and it changes only when the sign is wrong, so
    // repeating the call changes nothing.
    if (inverted) {
        c.invert = -1.0f;
        if (c.amount2 > 0.0f)
            c.amount2 = -c.amount2;
    } else {
        c.invert = 1.0f;
        if (c.amount2 < 0.0f)
            c.amount2 = -c.amount2;
    }
}

int twoPoleMessage(TwoPoleControls& c, const ParameterMessage* message, bool withModulation, bool keepHertz) noexcept
{
    if (!message)
        return 0;
    const float p = messagePosition(message);
    switch (message->parameterId) {
    case kCutoffId:
        // Only the low-pass family records the new cutoff in Hz; the band-pass family keeps only
        // the radian glide target.
        if (keepHertz)
            c.cutoffHz = hertzFromPosition(p);
        c.cutoffRamp.setTarget(cutoffFromPosition(p, c.sampleRate));
        break;
    case kResonanceId:
        c.dampingRamp.setTarget(dampingFromPosition(p));
        break;
    case kAmount1Id:
        if (withModulation)
            c.amount1 = amountFromPosition(p);
        break;
    case kAmount2Id:
        if (withModulation)
            c.amount2 = amountFromPosition(p) * c.invert;
        break;
    case kInvertId:
        // Any nonzero position counts as inverted.
        if (withModulation)
            setInvert(c, p != 0.0f);
        break;
    default:
        break;
    }
    return 0;
}

namespace {

// Positions 3 and 4 of the modulated filters: the inverse of the amount law.
double amountPosition(float amount) noexcept { return std::log(3.0 * amount + 1.0) * 46.16624131377149; }

// The damping law inverted; the square root's argument never goes below 0 (z = 0.0001 lands on it).
float dampingOpening(float z) noexcept { return std::sqrt(std::max(0.0f, z * 1.010101f - 0.0001010101f)); }

template <bool kRound>
int twoPolePanelValue(CModule* record, int id, float cutoffHz, float damping, const TwoPoleControls* modulation,
                      ParameterMessage* out) noexcept
{
    // With kRound, the resonance and amount positions round to the nearest whole number, while the
    // cutoff always adds 0.5.
    const double half = kRound ? 0.5 : 0.0;
    int position = 0;
    switch (id) {
    case kCutoffId:
        // This is the inverse of the cutoff law: 16 Hz gives position 0, and 32 Hz gives
        // 0.693·18.32 + 0.5 = 13.2, which becomes 13.
        position = saturatingInt(std::log(cutoffHz / 16.0f) * 18.322226f + 0.5f);
        break;
    case kResonanceId:
        // Damping 0.0001 gives an opening of 0 and so position 127; damping 0.9901 gives an
        // opening of 1 and so position 0 (plus the half when rounding).
        position = saturatingInt(127.0 + half - 127.0 * dampingOpening(damping));
        break;
    case kAmount1Id:
    case kAmount2Id:
    case kInvertId:
        // Without modulation controls, the three modulation ids report position 0 and return 1.
        if (!modulation) {
            fillPosition(record, id, 0, out);
            return 1;
        }
        if (id == kAmount1Id)
            position = saturatingInt(amountPosition(modulation->amount1) + half);
        else if (id == kAmount2Id)
            position = saturatingInt(amountPosition(std::fabs(modulation->amount2)) + half);
        else
            position = modulation->invert < 0.0f ? 1 : 0;
        break;
    default:
        // An unknown id also reports 0 and returns 1.
        fillPosition(record, id, 0, out);
        return 1;
    }
    fillPosition(record, id, limitPosition(position), out);
    return 0;
}

void reportTwoPole(CModule* record, bool withModulation)
{
    static const int ids[] = {kCutoffId, kResonanceId, kAmount1Id, kAmount2Id, kInvertId};
    // Without modulation, only the cutoff and resonance are reported.
    reportValues(record, ids, withModulation ? 5 : 2);
}

} // namespace

int lowpassPanelValue(CModule* record, int id, float cutoffHz, float damping, const TwoPoleControls* modulation,
                      ParameterMessage* out) noexcept
{
    return twoPolePanelValue<true>(record, id, cutoffHz, damping, modulation, out);
}

int bandpassPanelValue(CModule* record, int id, float cutoffHz, float damping, const TwoPoleControls* modulation,
                       ParameterMessage* out) noexcept
{
    return twoPolePanelValue<false>(record, id, cutoffHz, damping, modulation, out);
}

namespace {

// State text: the low-pass family keeps its cutoff in Hz and names its amounts "modulation1" and
// "modulation2", the band-pass family keeps the cutoff as a fraction of the sample rate and names
// them "mod1" and "mod2".
template <bool kLowpass>
void saveTwoPoleState(const TwoPoleControls& c, std::ostream& out, const char* indent, bool withModulation)
{
    // The band-pass cutoff is written as radians ÷ 2π, a fraction of the sample rate.
    writeStateLine(out, indent, " cutoff       ", kLowpass ? c.cutoffHz : c.cutoffRamp.target * 0.15915494f);
    writeStateLine(out, indent, " resonance    ", c.dampingRamp.target);
    if (!withModulation)
        return;
    writeStateLine(out, indent, kLowpass ? " modulation1  " : " mod1         ", c.amount1);
    writeStateLine(out, indent, kLowpass ? " modulation2  " : " mod2         ", c.amount2);
    writeStateLine(out, indent, " inv          ", c.invert);
}

// Loads report the panel values to the GUI afterwards.
template <bool kLowpass>
void loadTwoPoleState(CModule* record, TwoPoleControls& c, std::istream& in, bool withModulation)
{
    const char* const amount1 = kLowpass ? "modulation1" : "mod1";
    const char* const amount2 = kLowpass ? "modulation2" : "mod2";
    std::string name, text;
    // Values that cannot be read as finite numbers are skipped, names that match nothing are
    // ignored, and a repeated name overwrites the earlier value.
    while (readStatePair(in, name, text)) {
        float v = 0.0f;
        if (!readFinite(text, v))
            continue;
        if (name == "cutoff") {
            if (kLowpass) {
                // Hz stays Hz at whatever rate the text was written.
                const float w = v * kTwoPi / c.sampleRate;
                // A negative or unusable cutoff leaves both the stored Hz and the glide target
                // unchanged.
                if (v >= 0.0f && usableCutoff(w)) {
                    c.cutoffHz = v;
                    c.cutoffRamp.setTarget(w);
                }
            } else {
                // A fraction of the sample rate: the cutoff in Hz follows the rate.
                const float w = v * kTwoPi;
                if (usableCutoff(w))
                    c.cutoffRamp.setTarget(w);
            }
        } else if (name == "resonance") {
            c.dampingRamp.setTarget(limitDamping(v));
        } else if (withModulation && name == amount1) {
            c.amount1 = v;
        } else if (withModulation && name == amount2) {
            c.amount2 = v;
        } else if (withModulation && name == "inv") {
            // Only a negative stored value turns inversion on, and any other value turns it off.
            setInvert(c, v < 0.0f);
        }
    }
    reportTwoPole(record, withModulation);
}

} // namespace

// NaN or infinity would poison a filter's state for good.
bool readFinite(const std::string& text, float& value) noexcept
{
    return cParseFloat(text.c_str(), value) && std::isfinite(value);
}

void writeStateLine(std::ostream& out, const char* indent, const char* field, double value)
{
    char number[48];
    cSnprintf(number, sizeof number, "%g", value);
    out << (indent ? indent : "") << field << number << '\n';
}

void writeStateLine(std::ostream& out, const char* indent, const char* field, int value)
{
    char number[24];
    cSnprintf(number, sizeof number, "%d", value);
    out << (indent ? indent : "") << field << number << '\n';
}

bool readStatePair(std::istream& in, std::string& name, std::string& value)
{
    // An empty or finished block yields no pairs.
    if (isEndOfBlock(in))
        return false;
    if (!(in >> name >> value))
        return false;
    // A name without its value: the block's "}" was taken as the value.
    return value != "}";
}

void reportValues(CModule* record, const int* ids, int count)
{
    // Nothing is reported without a record, its saved flag or a host writer.
    if (!record || !record->saved || !record->hostWriter)
        return;
    for (int i = 0; i < count; ++i)
        record->hostWriter->writeQueriedValue(record, ids[i]);
}

CModule* refuseLine(const char* typeId, const char* line, const char* why) noexcept
{
    // The line is quoted only up to 120 characters in the diagnostic.
    setEngineDiagnostic("can't create module %s from \"%.120s\": %s\n", typeId, line ? line : "", why);
    return nullptr;
}

CModule* makeRecord(const char* typeId, const char* line, std::size_t dataSize, int inputs, int outputs,
                    const char* instanceName) noexcept
{
    CModule* record = allocateModuleRecord(dataSize);
    // If initialisation fails, the record is freed before the refusal, so the caller gets null and
    // nothing leaks.
    if (!record || !initModule(record, inputs, outputs)) {
        freeModuleRecord(record);
        return refuseLine(typeId, line, "out of memory");
    }
    setModuleTypeName(record, typeId);
    setModuleInstanceName(record, instanceName);
    return record;
}

namespace {

template <bool kModulated, bool kLowpass>
int controlsMessage(CModule* record, ParameterMessage* message)
{
    return twoPoleMessage(controlsOf(record), message, kModulated, kLowpass);
}

template <bool kModulated, bool kLowpass>
int controlsPanelValue(CModule* record, int id, ParameterMessage* out)
{
    const TwoPoleControls& c = controlsOf(record);
    const TwoPoleControls* modulation = kModulated ? &c : nullptr;
    // The low-pass family answers with its stored Hz, set by a message or by a load.
    if (kLowpass)
        return lowpassPanelValue(record, id, c.cutoffHz, c.dampingRamp.target, modulation, out);
    // The band-pass resonators answer with the cutoff they glide to.
    return bandpassPanelValue(record, id, c.cutoffRamp.target * c.sampleRate * 0.15915494f, c.dampingRamp.target,
                              modulation, out);
}

template <bool kModulated, bool kLowpass>
int controlsSave(CModule* record, std::ostream& out, const char* indent)
{
    saveTwoPoleState<kLowpass>(controlsOf(record), out, indent, kModulated);
    return 0;
}

template <bool kModulated, bool kLowpass>
int controlsLoad(CModule* record, std::istream& in)
{
    loadTwoPoleState<kLowpass>(record, controlsOf(record), in, kModulated);
    return 0;
}

// The cutoff glide keeps its radians per sample until the next cutoff message or load.
void controlsSampleRate(CModule* record, int rate)
{
    // A rate of zero or below is ignored and the previous rate stays.
    if (rate > 0)
        controlsOf(record).sampleRate = static_cast<float>(rate);
}

template <bool kModulated, bool kLowpass>
void installControls(CModule* record) noexcept
{
    // The five callbacks share one TwoPoleControls, reached through controlsOf(record).
    record->handleMessage = controlsMessage<kModulated, kLowpass>;
    record->getParameterValue = controlsPanelValue<kModulated, kLowpass>;
    record->saveState = controlsSave<kModulated, kLowpass>;
    record->loadState = controlsLoad<kModulated, kLowpass>;
    record->setSampleRate = controlsSampleRate;
}

} // namespace

void installLowpassControls(CModule* record, bool withModulation) noexcept
{
    if (withModulation)
        installControls<true, true>(record);
    else
        installControls<false, true>(record);
}

void installBandpassControls(CModule* record, bool withModulation) noexcept
{
    if (withModulation)
        installControls<true, false>(record);
    else
        installControls<false, false>(record);
}

bool readTwoPoleLine(const char* typeId, const char* line, TwoPoleLine& out) noexcept
{
    int bufferSize = 0;
    out = TwoPoleLine{};
    // The buffer size must be present but is otherwise discarded, and the name is read as at most
    // 63 characters.
    if (!line || cSscanf(line, "%f %d %f %f %63s", &out.sampleRate, &bufferSize, &out.cutoffHz, &out.resonance,
                         out.name) != 5) {
        refuseLine(typeId, line, "a construction value is missing");
        return false;
    }
    if (!usableSampleRate(out.sampleRate)) {
        refuseLine(typeId, line, "the sample rate must be positive");
        return false;
    }
    // The negated comparison also refuses a NaN cutoff, and the cutoff in radians per sample must
    // also pass usableCutoff.
    if (!(out.cutoffHz >= 0.0f) || !usableCutoff(kTwoPi * out.cutoffHz / out.sampleRate)) {
        refuseLine(typeId, line, "the cutoff must be a frequency of 0 Hz or more");
        return false;
    }
    // The resonance is only checked to be finite here, with no range check.
    if (!std::isfinite(out.resonance)) {
        refuseLine(typeId, line, "the resonance must be a number");
        return false;
    }
    return true;
}

bool readOnePoleLine(const char* typeId, const char* line, OnePoleLine& out) noexcept
{
    int bufferSize = 0;
    out = OnePoleLine{};
    if (!line || cSscanf(line, "%f %d %f %63s", &out.sampleRate, &bufferSize, &out.cutoffHz, out.name) != 4) {
        refuseLine(typeId, line, "a construction value is missing");
        return false;
    }
    if (!usableSampleRate(out.sampleRate)) {
        refuseLine(typeId, line, "the sample rate must be positive");
        return false;
    }
    // The one-pole check tests the cutoff in Hz first, then only that its radians per sample are
    // finite.
    if (!usableHertz(out.cutoffHz) || !std::isfinite(kTwoPi * out.cutoffHz / out.sampleRate)) {
        refuseLine(typeId, line, "the cutoff must be a frequency of 0 Hz or more");
        return false;
    }
    return true;
}

} // namespace qel::record_filters
