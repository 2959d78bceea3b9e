// "shifter": head 1 moves through the ring at 1 - ratio samples per sample relative to the writing
// and wraps by one head distance; head 2 trails it by that distance, and their weights a/v and
// 1 - a/v meet at the wrap, where both read the same delay.
#include "modules/effects/modulation/shifter.h"

#include "dsp/fast_pow2.h"
#include "modular/control_module_common.h"
#include "modular/record_controls.h"
#include "modular/wires.h"
#include "params/display_text.h"
#include "platform/c_locale.h"

#include <cmath>
#include <new>
#include <string>

namespace qel {

namespace {

using Data = ShifterData;

enum Id { kCoarse = 1, kFine = 2, kRange = 3, kModulation1 = 5, kModulation2 = 6, kFrequency = 9 };

constexpr float kMiddleC = 8.03133f; // log2 of 261.62 Hz
constexpr float kShortestDistance = 2.0f;
constexpr float kLongestDistance = 4094.0f;

// Head 1's position after a step: one correction as a rule; a step longer than the distance, a
// new shorter distance or a wild ratio is wrapped fully (a position that is not a number restarts).
float wrapHead(float a, float v) noexcept
{
    // With v = 10, a step to 10.5 returns 0.5 and one to -0.3 returns 9.7. If v has just shrunk
    // from 100 to 10 with a at 57, the one correction gives 47, so the floor path yields 7; a
    // result that rounds onto v or below 0 restarts at 0.
    if (a < 0.0f)
        a += v;
    else if (a > v)
        a -= v;
    if (a >= 0.0f && a <= v)
        return a;
    if (!std::isfinite(a))
        return 0.0f;
    a -= v * std::floor(a / v);
    return a >= 0.0f && a < v ? a : 0.0f;
}

// Per sample the input is stored first, so a head at delay 0 reads it; head 1 then moves by 1 -
// ratio and head 2 reads one distance further back. The distance follows the pitch input sample by
// sample.
void block(CModule* record, int n)
{
    Data& d = *shifterData(record);
    float* out = getOutputSamples(record, 1);
    if (n <= 0 || !out)
        return;
    const float* in = inputOrSilence(record, 1);
    const float* pitch = inputOrSilence(record, 2);
    const float* mod1 = inputOrSilence(record, 3);
    const float* mod2 = inputOrSilence(record, 4);
    float a = d.head;
    int32_t w = d.write;
    for (int i = 0; i < n; ++i) {
        d.ring[w] = in[i];
        // Ratio 1 leaves head 1 still, so there is no shift; ratio 2, an octave up, lowers a by 1
        // per sample, and ratio 0.5 raises it by 0.5.
        const float ratio = fastPow2(d.shift + mod1[i] * d.modulation1 + mod2[i] * d.modulation2);
        const float v = shifterHeadDistance(d.sampleRate, pitch[i]);
        a = wrapHead(a + 1.0f - ratio, v);
        const float y1 = readDirect(d.ring, w, a);
        const float y2 = readDirect(d.ring, w, a + v);
        // Head 1 weighs a/v: with v = 100 and a = 25 the output is 0.25·y1 + 0.75·y2. At a = 0
        // head 1 is silent, so its jump to v is not heard.
        out[i] = y2 + (y1 - y2) * a / v;
        w = (w + 1) & kFracRingMask;
    }
    d.head = a;
    d.write = w;
}

// The integer range plus the octaves of both curves; the two modulation inputs add to it per
// sample in block.
void updateShift(Data& d) noexcept { d.shift = static_cast<float>(d.range) + d.fine + d.coarse; }

float coarseOf(float v) noexcept { return (0.00011326262f * v + 0.030055411f) * v - 2.3874702f; }

float fineOf(float v) noexcept
{
    const double octaves = std::pow(std::fabs(static_cast<double>(v) - 64.0) * 0.036375, 1.3) / 12.0;
    return static_cast<float>(v >= 64.0f ? octaves : -octaves);
}

// A null message maps to id 0 and changes nothing. The modulation depths return early because they
// are not part of shift, so they need neither updateShift nor the frequency report.
int handleMessage(CModule* record, ParameterMessage* message)
{
    Data& d = *shifterData(record);
    const float v = messagePosition(message);
    switch (message ? message->parameterId : 0) {
    case kCoarse: d.coarse = coarseOf(v); break;
    case kFine: d.fine = fineOf(v); break;
    // Panel 0 maps to range -2, and 4.9 truncates to 2.
    case kRange: d.range = truncateToInt(static_cast<double>(v) - 2.0); break;
    case kModulation1: d.modulation1 = v / 64.0f; return 0;
    case kModulation2: d.modulation2 = v / 64.0f; return 0;
    default: return 0;
    }
    updateShift(d);
    reportPanelValues(record, {kFrequency});
    return 0;
}

// Inverts fineOf's curve about the centre 64, with 0.7692 as 1/1.3 and 27.491407 as 1/0.036375,
// adding 0.4 before truncation.
int32_t finePanel(float fine) noexcept
{
    const double f = static_cast<double>(fine);
    if (f < 0.0)
        return truncateToInt(std::pow(-12.0 * f, 0.7692) * -27.491407 + 64.4);
    return truncateToInt(std::pow(12.0 * f, 0.7692) * 27.491407 + 64.4);
}

int getPanelValue(CModule* record, int id, ParameterMessage* out)
{
    const Data& d = *shifterData(record);
    int32_t value = 0;
    switch (id) {
    case kCoarse:
        // Solves coarseOf's quadratic for the panel position, with 0.5 folded into the constant so
        // that the truncation rounds; coarse -2.3874702 gives 0.
        value = truncateToInt(std::sqrt(static_cast<double>(d.coarse) * 0.0004530504811555147 + 0.0019849722106993206) *
                                  4414.519094867658 -
                              132.18018646988415);
        break;
    case kFine: value = finePanel(d.fine); break;
    case kRange: value = truncateToInt(static_cast<double>(d.range) + 2.5); break;
    case kModulation1: value = truncateToInt(static_cast<double>(d.modulation1) * 64.0 + 0.5); break;
    case kModulation2: value = truncateToInt(static_cast<double>(d.modulation2) * 64.0 + 0.5); break;
    // The shifted middle C in Hz, truncated: a shift of 1 gives about 523.
    case kFrequency: value = truncateToInt(static_cast<double>(fastPow2(d.shift + kMiddleC))); break;
    default:
        // An unknown id answers 0 and returns 1.
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, value, out);
    return 0;
}

int save(CModule* record, std::ostream& out, const char* indent)
{
    const Data& d = *shifterData(record);
    // Only the five settings are written. Shift is rebuilt on load, and the head and ring are not
    // saved.
    writeStateLine(out, indent, " coarse       ", d.coarse);
    writeStateLine(out, indent, " fine         ", d.fine);
    writeStateLine(out, indent, " range        ", d.range);
    writeStateLine(out, indent, " modulation1  ", d.modulation1);
    writeStateLine(out, indent, " modulation2  ", d.modulation2);
    return 0;
}

int load(CModule* record, std::istream& in)
{
    Data& d = *shifterData(record);
    // Unknown names are skipped, and missing ones keep their current values.
    readStatePairs(in, [&d](const std::string& name, const std::string& value) {
        if (name == "coarse")
            d.coarse = readSavedNumber(value);
        else if (name == "fine")
            d.fine = readSavedNumber(value);
        else if (name == "range")
            d.range = readSavedInteger(value);
        else if (name == "modulation1")
            d.modulation1 = readSavedNumber(value);
        else if (name == "modulation2")
            d.modulation2 = readSavedNumber(value);
    });
    // Shift is rebuilt from the loaded parts, and then every panel value is reported.
    updateShift(d);
    reportPanelValues(record, {kCoarse, kFine, kRange, kModulation1, kModulation2, kFrequency});
    return 0;
}

void setSampleRate(CModule* record, int rate)
{
    // A rate of 0 or below is ignored.
    if (rate > 0)
        shifterData(record)->sampleRate = static_cast<float>(rate);
}

} // namespace

float shifterHeadDistance(float sampleRate, float pitch) noexcept
{
    const float v = sampleRate / fastPow2(pitch + kMiddleC);
    // The negated test also sends NaN to the shortest distance. At 44100 Hz and pitch 0, v = 44100
    // / 261.62 ≈ 168.6 samples; a pitch high enough to fall below 2 gives 2.
    return !(v >= kShortestDistance) ? kShortestDistance : (v > kLongestDistance ? kLongestDistance : v);
}

CModule* create_shifter(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine("shifter", line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("shifter", sizeof(Data), 4, 1, values.instanceName);
    if (!record)
        return nullptr;
    // No parameters are registered here; the panel goes through handleMessage and getPanelValue.
    Data* d = new (moduleData(record)) Data();
    d->sampleRate = values.sampleRate;
    record->processBlock = block;
    record->handleMessage = handleMessage;
    record->getParameterValue = getPanelValue;
    record->saveState = save;
    record->loadState = load;
    record->setSampleRate = setSampleRate;
    return record;
}

} // namespace qel
