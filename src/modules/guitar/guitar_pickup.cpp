// "guitar_pickup": taps, pickup low-passes and the switch, with control ticks every 10 samples.
#include "modules/guitar/guitar_pickup.h"

#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "modular/gain_stages.h"
#include "modular/record_controls.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace qel {

namespace {

using Data = GuitarPickupData;

// Filter coefficients, taps and ramps update once every 10 samples rather than on every sample.
constexpr int kControlPeriod = 10;
// A jump gives the ramps a length of 400 ticks, which is 4000 samples, for later glides.
constexpr int kRampTicks = 400;
// When the switch is set to Both, each pickup's output is scaled by this gain.
constexpr float kBothGain = 0.7072136f;
// The open string stays positive and finite, so that its taps can be converted to integers.
constexpr double kLowestOpenString = 1e-6;
constexpr double kHighestOpenString = 1e9;

// Computes 261.625 Hz times 2^(offset/12): +12 semitones gives 523.25 Hz and -12 gives 130.81 Hz.
// A NaN becomes the lower bound, and infinities are clamped into the range.
void updateOpenString(Data& d) noexcept
{
    double f = 261.625 * std::exp2(static_cast<double>(d.semitoneOffset.value * 0.083333336f));
    if (!(f == f))
        f = kLowestOpenString;
    d.openStringFrequency = static_cast<float>(std::clamp(f, kLowestOpenString, kHighestOpenString));
}

Parameter* smoothedParameter(Data& d, int k) noexcept
{
    // The order must match Data::kFrequency1 to kTrim2. takeParameters feeds ramp k from entry k,
    // while controlTick reads the ramps by those constants.
    Parameter* parameters[Data::kSmoothed] = {&d.frequency1, &d.q1, &d.volume1, &d.frequency2,
                                              &d.q2,         &d.volume2, &d.trim2};
    return parameters[k];
}

// A tap's delay in samples, held to the line.
int32_t tapDelay(double samples) noexcept
{
    // NaN and non-positive delays become 0, which reads the current sample. Large delays are
    // clamped before the cast so the conversion cannot overflow.
    if (!(samples > 0.0))
        return 0;
    return static_cast<int32_t>(std::min(samples, static_cast<double>(Data::kLineSize - 1)));
}

void computeTaps(Data& d, int k) noexcept
{
    // A humbucker's two coils sit 0.016 to either side of the position; a single coil uses one
    // point for both.
    const double p = d.positionInUse[k];
    const bool humbucker = d.typeInUse != 0;
    const double pa = humbucker ? p - 0.016 : p;
    const double pb = humbucker ? p + 0.016 : p;
    // Half the open string's period in samples: 48000/(2*261.625) is about 91.73. At position
    // 0.063, a single coil gives delays 11, 0 and 11; a humbucker (0.047, 0.079) gives 11, 2 and
    // 14.
    const double period = static_cast<double>(d.sampleRate) / (2.0 * static_cast<double>(d.openStringFrequency));
    Data::Pickup& pickup = d.pickups[k];
    pickup.sumDelay = tapDelay((pa + pb) * period);
    pickup.diffDelay = tapDelay((pb - pa) * period);
    pickup.outerDelay = tapDelay(2.0 * pb * period);
}

// Two-pole low-pass normalized by a0. Its numerator is b0, 2*b0, b0, so only b0 is stored, and
// pickupSample applies the 1, 2, 1 weights to its state.
void computeLowpass(Data::Pickup& pickup, float frequency, float q, float rate) noexcept
{
    const double w0 = 2.0 * 3.14159265358979323846 * static_cast<double>(frequency) / static_cast<double>(rate);
    const double alpha = std::sin(w0) / (2.0 * static_cast<double>(q));
    const double c = std::cos(w0);
    pickup.b0 = static_cast<float>((1.0 - c) / (2.0 * (1.0 + alpha)));
    pickup.a1 = static_cast<float>(-2.0 * c / (1.0 + alpha));
    pickup.a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
}

bool rampChanged(Data& d, int k) noexcept
{
    const float v = d.ramps[k].current;
    // Before the first tick every ramp counts as changed, so all coefficients get built. After
    // that, only a ramp whose value moved since it was last used counts.
    if (d.computed && v == d.lastUsed[k])
        return false;
    d.lastUsed[k] = v;
    return true;
}

void takeParameters(Data& d) noexcept
{
    // The switch, type and positions are latched here, once per change, so each block uses one
    // set. Positions take effect without ramping.
    d.typeInUse = d.type.getPosition();
    d.switchInUse = d.pickupSwitch.getPosition();
    d.positionInUse[0] = d.position1.getValue();
    d.positionInUse[1] = d.position2.getValue();
    for (int k = 0; k < Data::kSmoothed; ++k) {
        const float v = smoothedParameter(d, k)->getValue();
        // A jump puts the ramp straight on its value; otherwise it glides there over its set
        // length.
        if (d.jump) {
            d.ramps[k].jumpTo(v);
            d.ramps[k].length = kRampTicks;
        } else {
            d.ramps[k].setTarget(v);
        }
    }
    d.parametersChanged = d.jump = false;
}

void controlTick(Data& d) noexcept
{
    d.countdown = kControlPeriod;
    for (LinearRamp& ramp : d.ramps)
        ramp.advance();
    // Both calls run before the test so each one updates its lastUsed value. Written inside an ||
    // condition, the q1 call would be skipped whenever f1 changed.
    const bool f1 = rampChanged(d, Data::kFrequency1), q1 = rampChanged(d, Data::kQ1);
    if (f1 || q1)
        computeLowpass(d.pickups[0], d.ramps[Data::kFrequency1].current, d.ramps[Data::kQ1].current, d.sampleRate);
    const bool f2 = rampChanged(d, Data::kFrequency2), q2 = rampChanged(d, Data::kQ2);
    if (f2 || q2)
        computeLowpass(d.pickups[1], d.ramps[Data::kFrequency2].current, d.ramps[Data::kQ2].current, d.sampleRate);
    rampChanged(d, Data::kVolume1);
    rampChanged(d, Data::kVolume2);
    // Taps are recomputed on the first tick and whenever a position, the type, the switch or the
    // open string has changed.
    if (!d.computed || d.positionInUse[0] != d.lastPosition[0] || d.positionInUse[1] != d.lastPosition[1] ||
        d.typeInUse != d.lastType || d.switchInUse != d.lastSwitch || d.openStringFrequency != d.lastOpenString) {
        computeTaps(d, 0);
        computeTaps(d, 1);
        d.lastPosition[0] = d.positionInUse[0];
        d.lastPosition[1] = d.positionInUse[1];
        d.lastType = d.typeInUse;
        d.lastSwitch = d.switchInUse;
        d.lastOpenString = d.openStringFrequency;
    }
    if (rampChanged(d, Data::kTrim2))
        d.trimGain = std::exp2(d.ramps[Data::kTrim2].current * 0.1660964f);
    d.computed = true;
}

float pickupSample(Data& d, int k) noexcept
{
    Data::Pickup& p = d.pickups[k];
    const uint32_t w = d.writePosition;
    // A single coil sums lineB at diffDelay and lineA at sumDelay. A humbucker also adds lineA at
    // outerDelay and the current lineB sample. The current slot is already written, so a delay of
    // 0 reads this sample.
    float x = d.lineB[(w - static_cast<uint32_t>(p.diffDelay)) & Data::kMask] +
              d.lineA[(w - static_cast<uint32_t>(p.sumDelay)) & Data::kMask];
    if (d.typeInUse != 0)
        x += d.lineA[(w - static_cast<uint32_t>(p.outerDelay)) & Data::kMask] + d.lineB[w];
    // Direct form II: v holds the feedback sum, y applies the 1, 2, 1 numerator scaled by b0, and
    // the state shifts afterwards.
    const float v = x - p.a1 * p.s1 - p.a2 * p.s2;
    const float y = p.b0 * (v + 2.0f * p.s1 + p.s2);
    p.s2 = p.s1;
    p.s1 = v;
    return y;
}

void guitarPickupBlock(CModule* record, int n)
{
    float* out = getOutputSamples(record, 1);
    if (!out || n <= 0)
        return;
    Data& d = *guitarPickupData(record);
    // Off passes input 3 straight through. Inputs 1 and 2 are not written to the lines meanwhile,
    // so the lines hold older samples when switched back on.
    if (d.onOff.getPosition() == 0) {
        copyBlock(inputOrSilence(record, 3), out, n);
        return;
    }
    // Parameter changes are taken once per block, before any sample is processed.
    if (d.parametersChanged)
        takeParameters(d);
    const float* a = inputOrSilence(record, 1);
    const float* b = inputOrSilence(record, 2);
    for (int i = 0; i < n; ++i) {
        // After a reset the countdown is 0, so the first sample runs a tick before any
        // coefficients are used.
        if (d.countdown <= 0)
            controlTick(d);
        // The lines are written before they are read, so zero delays give the current input.
        d.lineA[d.writePosition] = a[i];
        d.lineB[d.writePosition] = b[i];
        const int s = d.switchInUse;
        // Only the selected pickups run, so an unselected pickup's filter state stays paused.
        const float y1 = s == 0 || s == 1 ? pickupSample(d, 0) : 0.0f;
        const float y2 = s == 1 || s == 2 ? pickupSample(d, 1) : 0.0f;
        // trimGain applies only to pickup 2, in both the Both and Bridge positions.
        if (s == 0)
            out[i] = y1;
        else if (s == 1)
            out[i] = kBothGain * y1 + kBothGain * y2 * d.trimGain;
        else
            out[i] = y2 * d.trimGain;
        d.writePosition = (d.writePosition + 1) & Data::kMask;
        --d.countdown;
    }
}

void guitarPickupParameterChanged(CModule* record, int id, int cause)
{
    Data& d = *guitarPickupData(record);
    d.parametersChanged = true;
    // Loaded values jump to their targets instead of gliding.
    if (cause == kChangeLoaded)
        d.jump = true;
    // The open string is updated at once. The taps follow on the next control tick, which compares
    // it with lastOpenString.
    if (id == 50)
        updateOpenString(d);
}

void guitarPickupReset(CModule* record)
{
    Data& d = *guitarPickupData(record);
    // A countdown of 0 forces a control tick on the next sample, and jump makes that tick take the
    // parameters without gliding.
    d.countdown = 0;
    d.parametersChanged = d.jump = true;
    for (Data::Pickup& p : d.pickups)
        p.s1 = p.s2 = 0.0f;
    std::memset(d.lineA, 0, sizeof d.lineA);
    std::memset(d.lineB, 0, sizeof d.lineB);
}

// The data was built with placement new, so only its destructor runs here; the record's memory is
// not released.
void guitarPickupDestroy(CModule* record) { guitarPickupData(record)->~GuitarPickupData(); }

} // namespace

CModule* create_guitar_pickup(const char* line)
{
    float rate = 0.0f, semitones = 0.0f;
    int bufferSize = 0;
    char name[64] = {};
    // Needs all four fields and a positive rate; a NaN rate also fails the comparison.
    if (!line || cSscanf(line, "%f %d %f %63s", &rate, &bufferSize, &semitones, name) < 4 || !(rate > 0.0f)) {
        setEngineDiagnostic("can't create module guitar_pickup from \"%.120s\"\n", line ? line : "");
        return nullptr;
    }
    CModule* record = makeControlModuleRecord("guitar_pickup", sizeof(Data), 3, 1, name);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    try {
        // Data is constructed in place in the record's storage. If any init throws, the data is
        // destroyed and the record freed.
        d = new (moduleData(record)) Data();
        d->onOff.init(65535, 1, "on_off", "Off", "On", nullptr);
        d->type.init(1, 0, "type", "Single Coil", "Humbucker", nullptr);
        d->pickupSwitch.init(40, 0, "switch", "Neck", "Both", "Bridge", nullptr);
        d->frequency1.init(17, 2000.0f, 8000.0f, 5000.0f, "frequency1", 1);
        d->q1.init(18, 0.5f, 2.0f, 0.9f, "Q1", 1);
        d->position1.init(16, 0.03f, 0.27f, 0.063f, "position1", 1);
        d->volume1.init(19, 0.0f, 1.0f, 1.0f, "volume1", 1);
        d->frequency2.init(33, 2000.0f, 8000.0f, 5000.0f, "frequency2", 1);
        d->q2.init(34, 0.5f, 2.0f, 0.9f, "Q2", 1);
        d->position2.init(32, 0.03f, 0.27f, 0.23f, "position2", 1);
        d->volume2.init(35, 0.0f, 1.0f, 1.0f, "volume2", 1);
        d->trim2.init(35, -10.0f, 10.0f, 0.0f, "trim2", 1);
        initDirectParameter(d->semitoneOffset, 50, "semitone_offset", semitones, -kUnboundedValue, kUnboundedValue);
    } catch (...) {
        if (d)
            d->~GuitarPickupData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module guitar_pickup\n");
        return nullptr;
    }
    d->sampleRate = rate;
    updateOpenString(*d);
    record->processBlock = guitarPickupBlock;
    record->reset = guitarPickupReset;
    record->parameterChanged = guitarPickupParameterChanged;
    record->destroy = guitarPickupDestroy;
    for (Parameter* p : {static_cast<Parameter*>(&d->onOff), static_cast<Parameter*>(&d->type),
                         static_cast<Parameter*>(&d->pickupSwitch), static_cast<Parameter*>(&d->frequency1),
                         static_cast<Parameter*>(&d->q1), static_cast<Parameter*>(&d->position1),
                         static_cast<Parameter*>(&d->volume1), static_cast<Parameter*>(&d->frequency2),
                         static_cast<Parameter*>(&d->q2), static_cast<Parameter*>(&d->position2),
                         static_cast<Parameter*>(&d->volume2), static_cast<Parameter*>(&d->trim2),
                         static_cast<Parameter*>(&d->semitoneOffset)})
        addModuleParameter(record, p, 0);
    // "trim2" takes the entry of "volume2" (they share id 35) and is not saved; the offset comes
    // from the construction line and is not loaded.
    if (ParameterEntry* e = findParameterEntry(record, 35))
        e->flags |= kEntryNeverSaved;
    if (ParameterEntry* e = findParameterEntry(record, 50))
        e->flags |= kEntryNeverLoaded;
    // Makes the first block take every parameter and jump its ramps straight to their values.
    d->parametersChanged = d->jump = true;
    return record;
}

} // namespace qel
