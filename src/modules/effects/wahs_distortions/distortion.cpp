// "distortion": the per-type curves, pre-equalisers and presets, the tone shelf and the block.
#include "modules/effects/wahs_distortions/distortion.h"

#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qel {

// A symmetric 27-tap table (entry i equals entry 26 - i). DistortionOversampler uses it both to
// interpolate by 4 and to decimate by 4.
const float kDistortionH[27] = {
    -0.0010077f, -0.0031704f, -0.0062863f, -0.009368f,  -0.0106834f, -0.0080657f, 0.0005021f,
    0.0161764f,  0.0386403f,  0.0658195f,  0.0658195f,  0.1189099f,  0.1359387f,  0.142f,
    0.1359387f,  0.1189099f,  0.0658195f,  0.0658195f,  0.0386403f,  0.0161764f,  0.0005021f,
    -0.0080657f, -0.0106834f, -0.009368f,  -0.0062863f, -0.0031704f, -0.0010077f,
};

// A symmetric 8-tap table used for the 2x interpolation and decimation stages.
const float kDistortionG[8] = {0.001492062f, 0.044078287f, 0.17841773f,  0.32773194f,
                               0.32773194f,  0.17841773f,  0.044078287f, 0.001492062f};

namespace {

constexpr int kOnOff = 65535;
constexpr int kDrive = 1;
constexpr int kTone = 2;
constexpr int kLevel = 3;
constexpr int kType = 4;
// Ids 5 and 7 to 65534 are not used by this module.
constexpr int kBank = 6;

// Per type: pre-equaliser (angular frequencies in radians per second) and presets.
struct TypeRow {
    float lowW, lowGain;
    float peakW, peakGain, peakQ;
    float highW, highGain;
    float drive, tone, level;
};

// Rows are indexed by the clamped type. Row 6 has every gain and every preset at 1.
constexpr TypeRow kTypes[7] = {
    {1256.6371f, 0.168577f, 13879.116f, 0.339981f, 0.721387f, 12566.371f, 5.32897f, 11.0897f, 1.12507f, 0.725716f},
    {1256.6371f, 0.523522f, 3525.797f, 0.220787f, 0.721387f, 12566.371f, 31.6228f, 29.8664f, 1.10486f, 0.284689f},
    {1256.6371f, 0.1982f, 3525.797f, 5.62442f, 0.483075f, 15046.344f, 1.62582f, 2.23001f, 1.61682f, 1.15868f},
    {1256.6371f, 0.1982f, 3074.306f, 8.66081f, 0.483075f, 12566.371f, 5.04903f, 381.567f, 1.12507f, 0.284689f},
    {1256.6371f, 1.24136f, 10552.107f, 31.6228f, 1.24105f, 25828.041f, 1.24136f, 141.68f, 1.02757f, 0.285f},
    {1363.0303f, 0.220787f, 6995.3213f, 14.0758f, 0.774286f, 12566.371f, 5.62442f, 69.8199f, 1.12507f, 0.4914f},
    {2513.2742f, 1.0f, 5026.5483f, 1.0f, 0.721387f, 12566.371f, 1.0f, 1.0f, 1.0f, 1.0f},
};

float cube(float x) noexcept { return x * x * x; }

// Identity from -0.5 to 0.35. Both branches meet the line at their knees: at v = 0.35 the cube
// term is 1 and the result is -0.62 + 0.97 = 0.35. The output tends to 0.97 at the top and to -1
// at the bottom.
float curveA(float v) noexcept
{
    if (v < -0.5f)
        return -0.5f / cube(0.6666667f * v - 0.6666666f) - 1.0f;
    if (v > 0.35f)
        return -0.62f / cube(0.53763443f * v + 0.81182796f) + 0.97f;
    return v;
}

// Identity from -0.4 to 0.8. At v = 0.8 the cube term is 1, giving 0.8. The output tends to 1
// above and to -0.85 below.
float curveB(float v) noexcept
{
    if (v < -0.4f)
        return -0.45000002f / cube(0.7407407f * v - 0.7037037f) - 0.85f;
    if (v > 0.8f)
        return -0.19999999f / cube(1.6666667f * v - 0.33333337f) + 1.0f;
    return v;
}

// Identity from -0.8 to 0.8. The lower branch uses a plain reciprocal rather than a cube: at v =
// -0.8 its denominator is 1, giving -0.8. The output tends to -1.03 below and 0.96 above.
float curveC(float v) noexcept
{
    if (v < -0.8f)
        return 0.22999996f / (-4.347827f * v - 2.4782617f) - 1.03f;
    if (v > 0.8f)
        return -0.15999997f / cube(1.2500002f * v - 2.3841858e-07f) + 0.96f;
    return v;
}

// Identity only from -0.15 to 0.15. The lower branch uses a square: at v = -0.15, u = -1 and the
// result is 0.85 - 1 = -0.15. Both ends tend to ±1.
float curveD(float v) noexcept
{
    if (v < -0.15f) {
        const float u = 0.58823526f * v - 0.91176474f;
        return 0.85f / (u * u) - 1.0f;
    }
    if (v > 0.15f)
        return -0.85f / cube(0.58823526f * v + 0.91176474f) + 1.0f;
    return v;
}

// Identity from -0.9 to 0.55. The lower branch is a reciprocal that tends to -1; the upper branch
// tends to 1.
float curveE(float v) noexcept
{
    if (v < -0.9f)
        return 0.100000024f / (-9.999998f * v - 7.999998f) - 1.0f;
    if (v > 0.55f)
        return -0.45f / cube(0.44444445f * v + 0.75555557f) + 1.0f;
    return v;
}

// Identity from -0.01 to 0.4, so the negative side leaves the line almost at once. It tends to
// -0.2 below and to 1 above, which makes this curve strongly asymmetric.
float curveF(float v) noexcept
{
    if (v < -0.01f)
        return -0.19f / cube(1.754386f * v - 0.98245615f) - 0.2f;
    if (v > 0.4f)
        return -0.6f / cube(0.5555555f * v + 0.7777778f) + 1.0f;
    return v;
}

// Any stored type outside 0 to 6 is treated as the nearest end of that range.
int typeIndex(const DistortionData& d) noexcept { return std::clamp(d.distortionType.data.value, 0, 6); }

// The designs take w below pi only; at rates under 9.2 kHz the highest corners would pass it.
float angular(float radiansPerSecond, float rate) noexcept
{
    // For example, 1256.6371 rad/s at 44100 Hz gives w ≈ 0.0285.
    return std::min(radiansPerSecond / rate, RampedBiquad::kMaxW);
}

// A first-order section on x with its own states; every ramp steps.
float firstOrder(RampedBiquad& s, float x) noexcept
{
    // The denormal guard is added to x in the product, but x1 stores the unguarded x. The division
    // by a0 happens every sample because the coefficients ramp.
    const float y = (s.b0.current * (x + RampedBiquad::kDenormalGuard) + s.b1.current * s.x1 - s.a1.current * s.y1) /
                    s.a0.current;
    s.advanceRamps();
    s.x1 = x;
    s.y1 = y;
    return y;
}

template <float (*Curve)(float)>
void distortionLoop(DistortionData& d, const float* in, float* out, int n) noexcept
{
    // Drive is read once per block. Drive 1 gives a gain of 8 into the curve.
    const float gain = 8.0f * d.drive.getValue();
    const float level = d.level.getValue();
    const bool fading = d.fade.fading;
    // The tone section is chosen once per block. At tone 2 the low shelf runs with gain 0.5. At
    // tone 0.5 the high shelf runs with gain 0.5.
    const bool bright = d.tone.getValue() > 1.0f;
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        const float y1 = firstOrder(d.preLow, x) + 1e-22f;
        const float y2 = d.prePeak.processSample(y1) + 1e-22f;
        RampedBiquad& h = d.preHigh;
        // preHigh is run inline here with no denormal guard on its input.
        const float y3 = (h.b0.current * y2 + h.b1.current * h.x1 - h.a1.current * h.y1) / h.a0.current;
        h.advanceRamps();
        h.x1 = y2;
        h.y1 = y3;
        const float z = d.oversampler.process(gain * y3, [](float v) { return Curve(v); });
        RampedBiquad& tone = bright ? d.toneLow : d.toneHigh;
        // Both tone sections share toneIn and toneOut. The history therefore carries over when
        // tone crosses 1 and the section in use changes.
        const float t = (tone.b0.current * z + tone.b1.current * d.toneIn - tone.a1.current * d.toneOut) /
                        tone.a0.current;
        // Both sections ramp every sample, so the one not running still reaches its new
        // coefficients.
        d.toneLow.advanceRamps();
        d.toneHigh.advanceRamps();
        d.toneIn = z;
        d.toneOut = t;
        const float y = t * level;
        // While the fade is moving, the dry input x is mixed with the wet output y.
        out[i] = fading ? d.fade.mix(x, y) : y;
    }
}

void distortionBlock(CModule* record, int n)
{
    DistortionData& d = *distortionData(record);
    const float* in = inputOrSilence(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!out || n <= 0)
        return;
    // When bypassed, the input is copied with memmove because in and out may be the same buffer.
    // No filter or oversampler state advances during bypass.
    if (d.fade.bypassed()) {
        if (out != in)
            std::memmove(out, in, static_cast<std::size_t>(n) * sizeof(float));
        return;
    }
    // The curve is chosen once per block through the template. Types 0 and 6 take the default
    // branch, curve A.
    switch (typeIndex(d)) {
    case 1: distortionLoop<curveB>(d, in, out, n); break;
    case 2: distortionLoop<curveC>(d, in, out, n); break;
    case 3: distortionLoop<curveD>(d, in, out, n); break;
    case 4: distortionLoop<curveE>(d, in, out, n); break;
    case 5: distortionLoop<curveF>(d, in, out, n); break;
    default: distortionLoop<curveA>(d, in, out, n); break;
    }
    // settle runs once per block, after every sample has been produced.
    d.fade.settle();
}

void designTone(DistortionData& d) noexcept
{
    const float tone = d.tone.getValue();
    // The low shelf uses the inverse of tone and the high shelf uses tone itself, so moving away
    // from 1 cuts one end.
    d.toneLow.setFirstOrderLowShelf(angular(1256.6371f, d.sampleRate), 1.0f / tone);
    d.toneHigh.setFirstOrderHighShelf(angular(18849.557f, d.sampleRate), tone);
}

void designPreEqualiser(DistortionData& d) noexcept
{
    const TypeRow& row = kTypes[typeIndex(d)];
    d.preLow.setFirstOrderLowShelf(angular(row.lowW, d.sampleRate), row.lowGain);
    d.prePeak.setSimplePeak(angular(row.peakW, d.sampleRate), row.peakGain, row.peakQ);
    d.preHigh.setFirstOrderHighShelf(angular(row.highW, d.sampleRate), row.highGain);
}

void distortionParameterChanged(CModule* record, int id, int cause)
{
    DistortionData& d = *distortionData(record);
    switch (id) {
    case kOnOff: {
        const bool on = d.onOff.data.value != 0;
        // A loaded on/off value snaps the fade to its end position. A changed value fades instead.
        if (cause == kChangeLoaded)
            d.fade.setAt(on ? 1.0f : 0.0f, on);
        else if (on)
            d.fade.fadeIn();
        else
            d.fade.fadeOut();
        break;
    }
    case kTone:
        designTone(d);
        break;
    case kType:
    case kBank:
        designPreEqualiser(d);
        // Presets apply only when the change comes from a message. Loaded or initial type and bank
        // values redesign the pre-equaliser only, so saved drive, tone and level stay as they
        // were.
        if (cause != kChangeMessage)
            break;
        if (!d.fidelon) {
            const TypeRow& row = kTypes[typeIndex(d)];
            d.drive.setValue(row.drive);
            d.tone.setValue(row.tone);
            d.level.setValue(row.level);
        }
        // The tone shelves are redesigned in every case, since the preset may have changed tone.
        designTone(d);
        // The host is sent the three preset values only when they changed and the record reports
        // values.
        if (!d.fidelon && reportsValues(record)) {
            record->hostWriter->writeQueriedValue(record, kDrive);
            record->hostWriter->writeQueriedValue(record, kTone);
            record->hostWriter->writeQueriedValue(record, kLevel);
        }
        break;
    default:
        break;
    }
}

// Filters and oversampler keep their states: only the fade lands.
void distortionReset(CModule* record)
{
    // Only the fade is set here; the filters and oversampler keep their state.
    DistortionData& d = *distortionData(record);
    const bool on = d.onOff.data.value != 0;
    d.fade.setAt(on ? 1.0f : 0.0f, on);
}

void distortionDestroy(CModule* record) { distortionData(record)->~DistortionData(); }

} // namespace

// Used outside the record. It has the same clamp and type-to-curve mapping as the block.
float distortionCurve(int type, float v) noexcept
{
    switch (std::clamp(type, 0, 6)) {
    case 1: return curveB(v);
    case 2: return curveC(v);
    case 3: return curveD(v);
    case 4: return curveE(v);
    case 5: return curveF(v);
    default: return curveA(v);
    }
}

CModule* createDistortionRecord(const char* typeId, const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(typeId, line, false, values))
        return nullptr;
    // The record is always named "distortion", whichever typeId was parsed.
    CModule* record = makeControlModuleRecord("distortion", sizeof(DistortionData), 1, 1, values.instanceName);
    if (!record)
        return nullptr;
    DistortionData* d = nullptr;
    try {
        d = new (moduleData(record)) DistortionData();
        d->onOff.init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", 9);
        d->drive.init(kDrive, 0.1f, 400.0f, 1.0f, "drive", 10);
        d->tone.init(kTone, 0.316228f, 3.16228f, 1.0f, "tone", 6);
        d->level.init(kLevel, 0.0f, 2.0f, 1.0f, "level", 10);
        d->distortionType.init(kType, 0.0f, 6.0f, 0.0f, "distortion_type", 1);
        d->bank.init(kBank, 0.0f, 4.0f, 0.0f, "bank", 1);
    } catch (...) {
        if (d)
            d->~DistortionData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", typeId);
        return nullptr;
    }
    // The sample rate is stored before the designs run, because angular divides by it.
    const float rate = values.sampleRate;
    d->sampleRate = rate;
    d->fade.init(rate);
    for (RampedBiquad* s : {&d->preLow, &d->prePeak, &d->preHigh, &d->toneLow, &d->toneHigh})
        initialiseEqSection(*s, rate, 30);
    record->processBlock = distortionBlock;
    record->parameterChanged = distortionParameterChanged;
    record->reset = distortionReset;
    record->destroy = distortionDestroy;
    addModuleParameter(record, &d->onOff, 0);
    addModuleParameter(record, &d->drive, 0);
    addModuleParameter(record, &d->tone, 0);
    addModuleParameter(record, &d->level, 0);
    addModuleParameter(record, &d->distortionType, 0);
    addModuleParameter(record, &d->bank, 0);
    // Each parameter is applied as loaded. The fade snaps, the tone and pre-equaliser are
    // designed, and no presets overwrite the defaults.
    for (int id : {kOnOff, kDrive, kTone, kLevel, kType, kBank})
        distortionParameterChanged(record, id, kChangeLoaded);
    return record;
}

CModule* create_distortion(const char* line) noexcept { return createDistortionRecord("distortion", line); }

} // namespace qel
