// "qel_big_eq": every value drives a 400-step ramp advanced once per 10-sample tick; a band is redesigned on a
// tick only when one of its inputs moved, and switches shape or place in the chain from clear states.
#include "modules/effects/equalisers/qel_big_eq.h"

#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "dsp/eq_ramp_tick.h"

#include <cmath>
#include <new>
#include <string>

namespace qel {

namespace {

using Data = QelBigEqData;

constexpr const char* kTypeName = "qel_big_eq";

// Band type values; 0 (flat) and any value outside 1 to 5 make design give the band pass-through
// coefficients.
enum Shape { kFlat = 0, kLowShelf = 1, kHighPass = 2, kPeak = 3, kLowPass = 4, kHighShelf = 5 };

// Ids of band b (0 to 5): its parameters at 20 b + 10 ..., its five type buttons at 20 (b + 1) + j.
constexpr int kGainId = 10, kFrequencyId = 11, kQId = 12, kOnId = 14, kTypeId = 16;
constexpr int kMainGainId = 130, kMainMemoryId = 150, kOnOffId = 65535;
// Memory button m (0 to 5) has id 140 + m; button 0 is the manual memory.
constexpr int kMemoryButton = 140;

// Example: band 2's gain, frequency, Q, on and type have ids 50, 51, 52, 54 and 56, and its type
// buttons are 60 to 64.
int bandBase(int b) noexcept { return 20 * b; }
// Each band owns three consecutive ramps (gain, frequency, Q), so six bands use ramps 0 to 17.
int gainValue(int b) noexcept { return 3 * b; }
int frequencyValue(int b) noexcept { return 3 * b + 1; }
int qValue(int b) noexcept { return 3 * b + 2; }

// Both writers do nothing when the record has no host writer.
void write(CModule* record, int id, int value)
{
    if (record->hostWriter)
        record->hostWriter->writeInt(record, id, value);
}

void writeQueried(CModule* record, int id)
{
    if (record->hostWriter)
        record->hostWriter->writeQueriedValue(record, id);
}

// The memory a main_mem value stands for: anything but 1 to 5 is the manual one.
int memoryOf(int s) noexcept { return s >= 1 && s <= 5 ? s : 0; }

// Snapshots the band types, on switches and memory as ints for tick to compare with their last
// values, and aims every ramp at its parameter; block calls it when recompute is set.
void applyTargets(Data& d)
{
    for (Data::Band& band : d.bands) {
        band.appliedType = truncateToInt(band.type.getValue());
        band.appliedOn = truncateToInt(band.on.getValue());
    }
    d.appliedMemory = truncateToInt(d.mainMemory.getValue());
    float target[Data::kValueCount];
    for (int b = 0; b < kQelBigEqBands; ++b) {
        target[gainValue(b)] = d.bands[b].gain.getValue();
        target[frequencyValue(b)] = d.bands[b].frequency.getValue();
        target[qValue(b)] = d.bands[b].q.getValue();
    }
    target[Data::kMainGainValue] = d.mainGain.getValue();
    target[Data::kOnOffValue] = d.onOff.getValue();
    aimEqRamps(d.ramps, target, Data::kValueCount, d.immediate, d.countdown, d.recompute);
}

// Indexed by type - 1: type 1 is the low shelf, 2 high-pass, 3 peak, 4 low-pass, 5 high shelf,
// matching Shape.
constexpr EqShape kShapes[] = {EqShape::kLowShelf, EqShape::kHighPass, EqShape::kPeak, EqShape::kLowPass,
                               EqShape::kHighShelf};

void design(Data& d, int b, float inverseRate)
{
    EqSection& s = d.sections[b];
    const int type = d.bands[b].appliedType;
    // A flat or unknown type gets pass-through coefficients: b0 is 1 and the rest 0.
    if (type < kLowShelf || type > kHighShelf) {
        s.b0 = 1.0f;
        s.k1 = s.k2 = s.a1 = s.a2 = 0.0f;
        return;
    }
    // Degenerate values (a message or a state can carry them) never reach the design: a frequency
    // beyond 0.49 times the rate puts w past pi, and a frequency or Q of 0 or below means nothing.
    const float f = d.ramps[frequencyValue(b)].current;
    // A frequency that is not above 0, NaN included, falls back to 36 Hz, the parameter's minimum;
    // at 48000 Hz a frequency of 30000 is held to 23520 Hz.
    const float frequency = !(f > 0.0f) ? 36.0f : (f > 0.49f * d.sampleRate ? 0.49f * d.sampleRate : f);
    const float q = d.ramps[qValue(b)].current;
    // A Q that is not above 0 becomes 0.1, the parameter's minimum.
    s.design(kShapes[type - 1], eqRadians(frequency, inverseRate), !(q > 0.0f) ? 0.1f : q,
             d.ramps[gainValue(b)].current);
}

void tick(Data& d)
{
    // Copied before stepEqRamps is also handed d.force, so the band and memory checks below use
    // the value this tick began with; when it is set, every band is cleared and redesigned.
    bool force = d.force;
    bool changed[Data::kValueCount];
    stepEqRamps(d.ramps, d.last, changed, Data::kValueCount, d.force);
    // When the on/off ramp has just reached exactly 0, every section is cleared, so turning back
    // on starts from silence.
    if (changed[Data::kOnOffValue] && d.ramps[Data::kOnOffValue].current == 0.0f)
        for (EqSection& s : d.sections)
            s.clear();
    const float inverseRate = 1.0f / d.sampleRate;
    for (int b = 0; b < kQelBigEqBands; ++b) {
        Data::Band& band = d.bands[b];
        // Measured against the last tick, a band switched on or off restarts from clear states,
        // and a new type clears before the redesign, so no history from the old shape carries
        // over.
        const bool onChanged = force || band.appliedOn != band.lastOn;
        const bool typeChanged = force || band.appliedType != band.lastType;
        band.lastOn = band.appliedOn;
        band.lastType = band.appliedType;
        if (onChanged)
            d.sections[b].clear();
        // Otherwise a band is redesigned only on a tick where its gain, frequency or Q ramp moved.
        if (typeChanged || changed[gainValue(b)] || changed[frequencyValue(b)] || changed[qValue(b)]) {
            if (typeChanged)
                d.sections[b].clear();
            design(d, b, inverseRate);
        }
    }
    if (changed[Data::kMainGainValue])
        d.linearGain = std::exp2(0.1660964f * d.ramps[Data::kMainGainValue].current); // 10^(dB / 20)
    // A new memory clears every section, so the loaded bands start from silence.
    if (force || d.appliedMemory != d.lastMemory) {
        d.lastMemory = d.appliedMemory;
        for (EqSection& s : d.sections)
            s.clear();
    }
}

void block(CModule* record, int n)
{
    Data& d = *qelBigEqData(record);
    // applyTargets runs once at the start of a block that follows any change, before the first
    // sample.
    if (d.recompute)
        applyTargets(d);
    float* out = getOutputSamples(record, 1);
    if (n <= 0 || !out)
        return;
    const float* in = inputOrSilence(record, 1);
    for (int i = 0; i < n; ++i) {
        // Ticks fall every kEqTickInterval samples on a grid that carries across blocks through
        // d.countdown.
        if (d.countdown <= 0) {
            tick(d);
            d.countdown = kEqTickInterval;
        }
        --d.countdown;
        const float x = in[i];
        const float o = d.ramps[Data::kOnOffValue].current;
        if (o == 0.0f) {
            out[i] = x;
            continue;
        }
        float y = x;
        // Bands run in index order, skipping any whose snapshotted on value is 0.
        for (int b = 0; b < kQelBigEqBands; ++b)
            if (d.bands[b].appliedOn != 0)
                y = d.sections[b].process(y);
        y *= d.linearGain;
        // At full depth the mix is skipped; otherwise dry and wet are crossfaded by o, so o = 0.5,
        // x = 1 and y = 3 give 2.
        out[i] = o == 1.0f ? y : x + o * (y - x);
    }
}

// Snapshots the live parameters into the manual memory, so leaving memory 0 and coming back
// restores them.
void storeManual(Data& d)
{
    for (int b = 0; b < kQelBigEqBands; ++b) {
        const Data::Band& band = d.bands[b];
        d.manual.bands[b] = {truncateToInt(band.on.getValue()), truncateToInt(band.type.getValue()),
                             band.gain.getValue(), band.frequency.getValue(), band.q.getValue()};
    }
    d.manual.mainGain = d.mainGain.getValue();
}

// Each value is set and the host asked to write it back, so the panel follows the loaded memory;
// pressMemoryButton sets recompute and immediate after it.
void loadMemory(CModule* record, Data& d, const QelBigEqMemory& memory)
{
    for (int b = 0; b < kQelBigEqBands; ++b) {
        Data::Band& band = d.bands[b];
        const QelBigEqMemory::Band& cell = memory.bands[b];
        const int base = bandBase(b);
        band.on.setValue(static_cast<float>(cell.on));
        writeQueried(record, base + kOnId);
        band.type.setValue(static_cast<float>(cell.type));
        writeQueried(record, base + kTypeId);
        band.gain.setValue(cell.gain);
        writeQueried(record, base + kGainId);
        band.frequency.setValue(cell.frequency);
        writeQueried(record, base + kFrequencyId);
        band.q.setValue(cell.q);
        writeQueried(record, base + kQId);
    }
    d.mainGain.setValue(memory.mainGain);
    writeQueried(record, kMainGainId);
}

// Button j (0 to 4) selects type j + 1. Pressing the lit button does nothing; otherwise the lit
// one, if the type is 1 to 5, is switched off and the type set. Example: band 0 at type 3 has
// button 22 lit; pressing 24 unlights 22 and sets type 5.
void pressTypeButton(CModule* record, Data& d, int b, int j)
{
    Data::Band& band = d.bands[b];
    const int t = truncateToInt(band.type.getValue());
    const int first = bandBase(b + 1);
    const int lit = t >= kLowShelf && t <= kHighShelf ? first + t - 1 : -1;
    if (first + j == lit)
        return;
    if (lit >= 0)
        write(record, lit, 0);
    band.type.setValue(static_cast<float>(j + 1));
    d.recompute = true;
}

// m is 0 to 5, and a main_mem value outside 1 to 5 counts as the manual memory 0. Leaving memory 0
// saves it first, so its settings survive a trip through the presets; immediate is set so the next
// block aims the ramps with it.
void pressMemoryButton(CModule* record, Data& d, int m)
{
    const int current = memoryOf(truncateToInt(d.mainMemory.getValue()));
    if (m == current)
        return;
    write(record, kMemoryButton + current, 0);
    d.mainMemory.setValue(static_cast<float>(m));
    if (current == 0)
        storeManual(d);
    loadMemory(record, d, m == 0 ? d.manual : kQelBigEqMemories[m]);
    d.recompute = true;
    d.immediate = true;
}

// Only the type buttons (ids 20 to 124 with id % 20 from 0 to 4) and the memory buttons 140 to 145
// are handled here; every other id goes to the handler the record had before create_qel_big_eq
// replaced it, or returns 0 without one.
int handleMessage(CModule* record, ParameterMessage* message)
{
    Data& d = *qelBigEqData(record);
    if (!message)
        return 0;
    const int id = message->parameterId;
    const bool typeButton = id >= 20 && id <= 124 && id % 20 <= 4;
    const bool memoryButton = id >= kMemoryButton && id <= kMemoryButton + 5;
    if (!typeButton && !memoryButton)
        return d.defaultMessage ? d.defaultMessage(record, message) : 0;
    // A release (or a kind that carries no number) keeps the panel's button lit.
    if (messagePosition(message) == 0.0f) {
        write(record, id, 1);
        return 0;
    }
    // id / 20 - 1 gives the band and id % 20 the button: id 63 is band 2, button 3, type 4.
    if (typeButton)
        pressTypeButton(record, d, id / 20 - 1, id % 20);
    else
        pressMemoryButton(record, d, id - kMemoryButton);
    return 0;
}

// A query for a band's type id (16, 36, ... 116) or for main_mem also relights the matching button
// group on the panel before answering; the answer is the value held to 0 to 127. Other ids go to
// the previous handler, or return 1 without one.
int getPanelValue(CModule* record, int id, ParameterMessage* out)
{
    Data& d = *qelBigEqData(record);
    int32_t value = 0;
    if (id >= kTypeId && id <= kTypeId + 20 * (kQelBigEqBands - 1) && (id - kTypeId) % 20 == 0) {
        const int b = (id - kTypeId) / 20;
        value = truncateToInt(d.bands[b].type.getValue());
        for (int j = 0; j < 5; ++j)
            write(record, bandBase(b + 1) + j, value == j + 1 ? 1 : 0);
    } else if (id == kMainMemoryId) {
        value = truncateToInt(d.mainMemory.getValue());
        write(record, kMemoryButton, value == 0 ? 1 : 0);
        for (int m = 1; m <= 5; ++m)
            write(record, kMemoryButton + m, value == m ? 1 : 0);
    } else {
        return d.defaultPanelValue ? d.defaultPanelValue(record, id, out) : 1;
    }
    answerPosition(record, id, value < 0 ? 0 : (value > 127 ? 127 : value), out);
    return 0;
}

// Clears every section and makes the next block re-aim the ramps with immediate set.
void reset(CModule* record)
{
    Data& d = *qelBigEqData(record);
    for (EqSection& s : d.sections)
        s.clear();
    d.recompute = true;
    d.immediate = true;
}

// The id is ignored: any change re-aims every ramp at the next block, and a load makes that
// immediate.
void parameterChanged(CModule* record, int, int cause)
{
    Data& d = *qelBigEqData(record);
    d.recompute = true;
    if (cause == kChangeLoaded)
        d.immediate = true;
}

void destroy(CModule* record) { qelBigEqData(record)->~QelBigEqData(); }

// The cell for an unused band: off, and otherwise the band parameters' defaults (peak, gain 0,
// 1000 Hz, Q 0.7).
constexpr QelBigEqMemory::Band kOff = {0, kPeak, 0.0f, 1000.0f, 0.7f};

} // namespace

// Index 0 seeds the manual memory at creation; 1 to 5 are the presets pressMemoryButton loads.
// Each entry holds six band cells (on, type, gain, frequency, Q) and a main gain.
const QelBigEqMemory kQelBigEqMemories[6] = {
    {{{1, kHighPass, 0.0f, 50.0f, 0.8f}, kOff, kOff, kOff, kOff, {1, kLowPass, 0.0f, 18000.0f, 0.7f}}, 0.0f},
    {{{1, kHighPass, 0.0f, 39.7f, 0.738f},
      {1, kPeak, -4.68f, 135.0f, 1.5f},
      kOff,
      {1, kPeak, -4.39f, 1054.0f, 1.45f},
      {1, kHighShelf, -18.0f, 4573.0f, 0.738f},
      {1, kHighShelf, 7.5f, 18000.0f, 0.738f}},
     2.98f},
    {{{1, kHighPass, 0.0f, 36.0f, 0.813f},
      {1, kPeak, -4.11f, 748.0f, 0.7f},
      kOff,
      {1, kPeak, 6.38f, 4355.0f, 1.09f},
      {1, kPeak, -4.68f, 7834.0f, 0.955f},
      {1, kHighShelf, 7.23f, 14093.0f, 0.925f}},
     2.98f},
    {{{1, kHighPass, 0.0f, 36.0f, 0.813f},
      {1, kHighShelf, 3.83f, 210.0f, 0.7f},
      kOff,
      {1, kPeak, -14.9f, 2944.0f, 0.387f},
      kOff,
      kOff},
     0.992f},
    {{{1, kHighPass, 0.0f, 36.0f, 0.692f},
      kOff,
      kOff,
      {1, kPeak, -6.66f, 7834.0f, 0.33f},
      {1, kHighShelf, 5.24f, 506.0f, 1.16f},
      {1, kHighShelf, -5.81f, 18000.0f, 0.501f}},
     -1.28f},
    {{{1, kHighPass, 0.0f, 117.0f, 0.995f},
      kOff,
      {1, kPeak, -2.98f, 1000.0f, 0.7f},
      kOff,
      kOff,
      {1, kLowPass, 0.0f, 4803.0f, 0.84f}},
     1.28f},
};

CModule* create_qel_big_eq(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeName, line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord(kTypeName, sizeof(Data), 1, 1, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    try {
        d = new (moduleData(record)) Data();
        for (int b = 0; b < kQelBigEqBands; ++b) {
            Data::Band& band = d->bands[b];
            // Names run from flt1_ to flt6_; building them with std::string can throw, which the
            // catch below handles.
            const std::string prefix = "flt" + std::to_string(b + 1) + "_";
            const int base = bandBase(b);
            band.gain.init(base + kGainId, -18.0f, 18.0f, 0.0f, (prefix + "gain").c_str(), 1);
            band.frequency.init(base + kFrequencyId, 36.0f, 18000.0f, 1000.0f, (prefix + "freq").c_str(), 1);
            band.q.init(base + kQId, 0.1f, 6.0f, 0.7f, (prefix + "Q").c_str(), 1);
            // Type starts at peak and on at 0, so the inner bands start out matching the kOff
            // cell.
            band.type.init(base + kTypeId, 0.0f, 5.0f, static_cast<float>(kPeak), (prefix + "type").c_str(), 1);
            band.on.init(base + kOnId, 0.0f, 1.0f, 0.0f, (prefix + "on").c_str(), 1);
        }
        d->mainGain.init(kMainGainId, -18.0f, 18.0f, 0.0f, "main_gain", 1);
        d->mainMemory.init(kMainMemoryId, 0.0f, 5.0f, 0.0f, "main_mem", 1);
        d->onOff.init(kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", 1);
    } catch (...) {
        if (d)
            d->~QelBigEqData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", kTypeName);
        return nullptr;
    }
    d->sampleRate = values.sampleRate;
    // The manual memory starts as memory 0, the same settings the outer bands get below.
    d->manual = kQelBigEqMemories[0];
    for (LinearRamp& r : d->ramps)
        r.length = kEqRampSteps;
    // The previous handlers are kept so that handleMessage and getPanelValue can pass on whatever
    // they don't handle.
    d->defaultMessage = record->handleMessage;
    d->defaultPanelValue = record->getParameterValue;
    record->processBlock = block;
    record->handleMessage = handleMessage;
    record->getParameterValue = getPanelValue;
    record->parameterChanged = parameterChanged;
    record->reset = reset;
    record->destroy = destroy;
    // Each band registers gain, frequency, Q, type and on, and the three main parameters follow.
    for (Data::Band& band : d->bands) {
        addModuleParameter(record, &band.gain, 0);
        addModuleParameter(record, &band.frequency, 0);
        addModuleParameter(record, &band.q, 0);
        addModuleParameter(record, &band.type, 0);
        addModuleParameter(record, &band.on, 0);
    }
    addModuleParameter(record, &d->mainGain, 0);
    addModuleParameter(record, &d->mainMemory, 0);
    addModuleParameter(record, &d->onOff, 0);
    // The outer bands start as the manual memory's high-pass and low-pass.
    for (int b : {0, kQelBigEqBands - 1}) {
        const QelBigEqMemory::Band& cell = kQelBigEqMemories[0].bands[b];
        Data::Band& band = d->bands[b];
        band.on.setValue(static_cast<float>(cell.on));
        band.type.setValue(static_cast<float>(cell.type));
        band.gain.setValue(cell.gain);
        band.frequency.setValue(cell.frequency);
        band.q.setValue(cell.q);
    }
    // With all three flags set, the first block aims every ramp with immediate set, and the first
    // tick, forced, clears and designs all six sections.
    d->recompute = d->immediate = d->force = true;
    return record;
}

} // namespace qel
