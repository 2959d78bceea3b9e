// "pick_up": the two pickup models, their control messages, panel values and state text.
#include "modules/guitar/pick_up.h"

#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "modular/record_controls.h"
#include "platform/c_locale.h"

#include <cmath>
#include <istream>
#include <new>
#include <ostream>
#include <string>

namespace qel {

namespace {

using Data = PickUpData;

// a, b and the gains come unchecked from the line and from state text: a denominator this close
// to 0 gives a quotient of 0, so the output stays finite.
float safeQuotient(float numerator, float denominator) noexcept
{
    return std::fabs(denominator) < 1e-9f ? 0.0f : numerator / denominator;
}

// Caches b² and the flux at rest (input 0), so flux() answers 0 for silence; it has to run again
// after any change of a or b. Example: a = -1, b = 0.5 gives restFlux = 1 / 1.25 = 0.8.
void refreshFlux(Data& d) noexcept
{
    d.bSquared = d.b * d.b;
    d.restFlux = safeQuotient(1.0f, d.a * d.a + d.bSquared);
}

void setRate(Data& d, float rate) noexcept
{
    d.sampleRate = rate;
    // The one-pole high-pass coefficient: at 44100 Hz, 439.6 / 44100 ≈ 0.00997, so the coefficient
    // is about 0.990.
    d.highpassCoefficient = 1.0f / (439.6f / rate + 1.0f);
}

float flux(const Data& d, float x) noexcept
{
    // The input is scaled by ampIn and shifted by a; the curve 1/(e² + b²) peaks where e = 0.
    const float e = d.ampIn * x + d.a;
    return safeQuotient(1.0f, e * e + d.bSquared) - d.restFlux;
}

void pickUpBlock(CModule* record, int n)
{
    float* out = getOutputSamples(record, 1);
    if (!out || n <= 0)
        return;
    Data& d = *pickUpData(record);
    const float* in = inputOrSilence(record, 1);
    // In model 0, previousValue holds the last flux value and the high-pass differences it. States
    // below 1e-9 are set to exact 0, so silence decays fully.
    if (d.model == 0) {
        for (int i = 0; i < n; ++i) {
            const float v = flux(d, in[i]);
            const float t = v - d.previousValue + d.highpassState;
            d.highpassState = (std::fabs(t) < 1e-9f ? 0.0f : t) * d.highpassCoefficient;
            out[i] = d.ampOut * d.highpassState;
            d.previousValue = v;
        }
        return;
    }
    // In model 1, previousValue holds the last scaled input, so sampleRate · (s − previousValue)
    // is the per-second change of the displacement. That change is weighted by e and divided by a
    // polynomial in u.
    for (int i = 0; i < n; ++i) {
        const float s = d.ampIn * in[i];
        const float e = s + d.a;
        const float u = e * e + d.bSquared;
        const float denominator = (311.23477f * u + 2651.3916f) * u - 392.7744f;
        out[i] = safeQuotient(d.ampOut * d.sampleRate * (s - d.previousValue) * e, denominator);
        d.previousValue = s;
    }
}

void pickUpTick(CModule* record)
{
    float* out = getOutputSamples(record, 1);
    if (!out)
        return;
    const Data& d = *pickUpData(record);
    // A single sample of the static curve only: no high-pass, no model 1, and no state is changed.
    out[0] = flux(d, inputOrSilence(record, 1)[0]) * d.ampOut;
}

int pickUpMessage(CModule* record, ParameterMessage* message)
{
    if (!message)
        return 0;
    Data& d = *pickUpData(record);
    const float q = messagePosition(message);
    switch (message->parameterId) {
    case 1:
        // Position 64 gives a = 0 and position 0 gives -2. refreshFlux keeps restFlux in step with
        // the new value.
        d.a = q * 0.03125f - 2.0f;
        refreshFlux(d);
        break;
    case 2:
        // Position 0 gives b = 1.5 and position 128 gives 0.5.
        d.b = q * -0.0078125f + 1.5f;
        refreshFlux(d);
        break;
    case 3:
        // Position 160 gives about 2^0 = 1, and position 0 gives about 1/31.6.
        d.ampIn = std::exp2(q * 0.031143077f - 4.982892f);
        break;
    case 7:
        // Position 0 gives about 0.5, and position 25.6 gives about 1.
        d.ampOut = std::exp2(q * 0.038928844f - 0.99657845f);
        break;
    case 9:
        d.saturation = q * 0.007874016f;
        break;
    case 20:
        d.model = q > 0.0f ? 1 : 0;
        // The two models keep different quantities in previousValue, so a switch starts it again
        // from 0.
        d.previousValue = 0.0f;
        break;
    default:
        break;
    }
    return 0;
}

int pickUpGetValue(CModule* record, int id, ParameterMessage* out)
{
    const Data& d = *pickUpData(record);
    double v = 0.0;
    switch (id) {
    case 1:
        // These are the inverses of pickUpMessage's mappings, with a rounding offset. a = 0
        // answers 64.4, and ampIn = 1 answers 160.5.
        v = d.a * 32.0f + 64.4f;
        break;
    case 2:
        v = std::floor(d.b * -128.0f + 192.4f);
        break;
    case 3:
        v = std::log10(d.ampIn) * 106.66667f + 160.5f;
        break;
    case 7:
        v = std::log10(d.ampOut) * 85.333336f + 26.100002f;
        break;
    case 9:
        v = d.saturation * 127.0f + 0.5f;
        break;
    case 20:
        v = d.model;
        break;
    default:
        // Returning 1 marks an id that this module does not answer.
        return 1;
    }
    answerPosition(record, id, panelPosition(v), out);
    return 0;
}

int pickUpSave(CModule* record, std::ostream& out, const char* indent)
{
    const Data& d = *pickUpData(record);
    writeStateLine(out, indent, " a           ", d.a);
    writeStateLine(out, indent, " b           ", d.b);
    writeStateLine(out, indent, " saturation  ", d.saturation);
    writeStateLine(out, indent, " amp_in      ", d.ampIn);
    writeStateLine(out, indent, " amp_out     ", d.ampOut);
    // The model is written as an integer; no sample rate is written, although pickUpLoad accepts
    // "srate".
    writeStateLine(out, indent, " model       ", d.model);
    return 0;
}

int pickUpLoad(CModule* record, std::istream& in)
{
    Data& d = *pickUpData(record);
    // Unknown names are ignored, as are values that do not parse. Only a positive srate is taken,
    // and any non-zero model becomes 1.
    readStatePairs(in, [&d](const std::string& name, const std::string& value) {
        float v = 0.0f;
        if (name == "model") {
            int m = 0;
            if (cParseInt(value.c_str(), m))
                d.model = m != 0 ? 1 : 0;
            return;
        }
        if (!cParseFloat(value.c_str(), v))
            return;
        if (name == "srate") {
            if (v > 0.0f)
                setRate(d, v);
        } else if (name == "a") {
            d.a = v;
        } else if (name == "b") {
            d.b = v;
        } else if (name == "amp_in") {
            d.ampIn = v;
        } else if (name == "amp_out") {
            d.ampOut = v;
        } else if (name == "saturation") {
            d.saturation = v;
        }
    });
    // a or b may have been loaded, so the cached rest flux is derived again before the panel is
    // told the values.
    refreshFlux(d);
    reportPanelValues(record, {1, 2, 3, 7, 20});
    return 0;
}

void pickUpSampleRate(CModule* record, int rate)
{
    if (rate > 0)
        setRate(*pickUpData(record), static_cast<float>(rate));
}

void pickUpDestroy(CModule* record) { pickUpData(record)->~PickUpData(); }

} // namespace

CModule* create_pick_up(const char* line)
{
    float rate = 0.0f, a = 0.0f, b = 0.0f, ampIn = 0.0f, ampOut = 0.0f;
    int bufferSize = 0;
    char name[64] = {};
    // All seven fields must parse and the rate must be positive. The name holds at most 63
    // characters, and bufferSize is read but not used.
    if (!line || cSscanf(line, "%f %d %f %f %f %f %63s", &rate, &bufferSize, &a, &b, &ampIn, &ampOut, name) < 7 ||
        !(rate > 0.0f)) {
        setEngineDiagnostic("can't create module pick_up from \"%.120s\"\n", line ? line : "");
        return nullptr;
    }
    CModule* record = makeControlModuleRecord("pick_up", sizeof(Data), 1, 1, name);
    if (!record)
        return nullptr;
    // Data is built in place inside the record's own storage, which is why pickUpDestroy runs the
    // destructor explicitly. The model starts at 0.
    Data* d = new (moduleData(record)) Data();
    setRate(*d, rate);
    d->a = a;
    d->b = b;
    d->ampIn = ampIn;
    d->ampOut = ampOut;
    refreshFlux(*d);
    record->tick = pickUpTick;
    record->processBlock = pickUpBlock;
    record->handleMessage = pickUpMessage;
    record->getParameterValue = pickUpGetValue;
    record->saveState = pickUpSave;
    record->loadState = pickUpLoad;
    record->setSampleRate = pickUpSampleRate;
    record->destroy = pickUpDestroy;
    return record;
}

} // namespace qel
