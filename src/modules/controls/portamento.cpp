// "portamento": one-pole glide with constant or jump-proportional time and legato rules.
#include "modules/controls/portamento.h"

#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "params/display_text.h"
#include "platform/c_locale.h"

#include <climits>
#include <cmath>
#include <istream>
#include <new>
#include <ostream>
#include <string>

namespace qel {

namespace {

constexpr int kInputGate = 1;
constexpr int kInputSignal = 2;
constexpr int kInputLegato = 3;
constexpr int32_t kLegatoCounterStart = 1000;
constexpr double kMinimumActiveGlide = 0.0001; // seconds
constexpr double kMinimumJump = 0.0001;

enum PortamentoControl { kControlOnOff = 1, kControlGlide, kControlPropCst, kControlLegato, kControlGlideSeconds };

// k = min(2π / (rate · time · s), 1), s = 1 for a constant time constant, else √(last jump).
void updateCoefficient(PortamentoData& d) noexcept
{
    // In proportional mode s = √lastJump, so a jump of 4 gives s = 2 and halves k, doubling the
    // glide time, while a jump of 0.25 doubles k.
    const float s = d.propCst != 0 ? 1.0f : std::sqrt(d.lastJump);
    // Worked numbers: at 44100 Hz, 0.1 s and s = 1, q = 6.2831855 / 4410 ≈ 0.001425; a glide time
    // of 0 makes q infinite and k clamps to 1, so the output follows the input directly.
    const float q = 6.2831855f / (d.sampleRate * d.glideTime * s);
    // A negative (or unreadable) glide time would make the lag diverge; it glides no more than 0 s does.
    d.k = (!(q >= 0.0f) || q > 1.0f) ? 1.0f : q;
    // kMinusOne is kept so the glide step y = k·x − (k − 1)·y, that is y + k·(x − y), costs one
    // multiply-add per term.
    d.kMinusOne = d.k - 1.0f;
}

bool isActive(const PortamentoData& d) noexcept
{
    // Inactive means the switch is at 0 or the time is 0.1 ms or less; only then does a low gate
    // make the output jump to the input.
    return d.onOff.getPosition() != 0 && static_cast<double>(d.glideTime) > kMinimumActiveGlide;
}

// Counts consecutive samples with the legato gate low; any sample that is not low restarts it at
// 0, and it stops at INT32_MAX instead of wrapping.
int32_t nextLegatoCount(int32_t counter, float legatoGate) noexcept
{
    if (!gateLow(legatoGate))
        return 0;
    return counter < INT32_MAX ? counter + 1 : counter;
}

// Per-sample loops, one per row of the output rules, chosen once per block.
template <bool Constant, bool Legato, bool Active>
void glideBlock(PortamentoData& d, const float* gate, const float* signal, const float* legatoGate, float* out, int n)
{
    // State is worked on in locals and written back only at the end of the block.
    float y = d.y;
    float previous = d.previousInput;
    int32_t counter = d.legatoCounter;
    for (int i = 0; i < n; ++i) {
        const float x = signal[i];
        const float g = gate[i];
        const float l = legatoGate[i];
        // The count before this sample lets the rules see the moment the legato gate rises again
        // after a long low stretch (old large, counter 0).
        const int32_t old = counter;
        counter = nextLegatoCount(counter, l);
        bool jump = false;
        // Constant rows: without legato it jumps only when inactive with a low gate; legato and
        // active jumps once either count reaches 150, ignoring the gate; legato and inactive jumps
        // on a low gate or a low legato gate whose previous count is above 98.
        if constexpr (Constant) {
            if constexpr (!Legato)
                jump = !Active && gateLow(g);
            else if constexpr (Active)
                jump = !(old < 150 && counter < 150);
            else
                jump = gateLow(g) || (gateLow(l) && old > 98);
        } else {
            // A low gate while inactive jumps without touching lastJump or the coefficient.
            if (!Active && gateLow(g)) {
                jump = true;
            } else {
                // The distance is between consecutive input samples, so a step input rescales k
                // once at the step, while a ramp rescales it on every sample whose change exceeds
                // kMinimumJump.
                const float distance = std::fabs(previous - x);
                if (static_cast<double>(distance) > kMinimumJump) {
                    d.lastJump = distance;
                    updateCoefficient(d);
                }
                if constexpr (!Legato)
                    jump = false;
                else if constexpr (Active)
                    jump = !(old < 100 && counter < 100);
                else
                    jump = counter > 99;
            }
            // Proportional mode tracks the previous input on every sample; constant mode only
            // stores the block's last sample afterwards, so previousInput is current if the mode
            // is switched.
            previous = x;
        }
        // Example with k = 0.5 from y = 0 towards x = 1: 0.5, then 0.75, then 0.875.
        y = jump ? x : d.k * x - d.kMinusOne * y;
        out[i] = y;
    }
    if constexpr (Constant) {
        if (n > 0)
            previous = signal[n - 1];
    }
    d.y = y;
    d.previousInput = previous;
    d.legatoCounter = counter;
}

using GlideLoop = void (*)(PortamentoData&, const float*, const float*, const float*, float*, int);

// One of four instantiations is chosen per block, so switch, time or legato changes take effect at
// the next block, not mid-block.
template <bool Constant>
GlideLoop pickLoop(bool legato, bool active) noexcept
{
    if (legato)
        return active ? glideBlock<Constant, true, true> : glideBlock<Constant, true, false>;
    return active ? glideBlock<Constant, false, true> : glideBlock<Constant, false, false>;
}

void portamentoBlock(CModule* record, int n)
{
    PortamentoData& d = *portamentoData(record);
    const float* gate = getInputSamples(record, kInputGate);
    const float* signal = getInputSamples(record, kInputSignal);
    const float* legatoGate = getInputSamples(record, kInputLegato);
    float* out = getOutputSamples(record, 1);
    // A missing buffer or an empty block leaves every piece of glide state as it was.
    if (!gate || !signal || !legatoGate || !out || n <= 0)
        return;
    const bool active = isActive(d);
    const bool legato = d.legato != 0;
    const GlideLoop loop = d.propCst != 0 ? pickLoop<true>(legato, active) : pickLoop<false>(legato, active);
    loop(d, gate, signal, legatoGate, out, n);
}

// Glides from whatever the output slot holds, with the coefficient as it stands.
void portamentoSample(CModule* record)
{
    PortamentoData& d = *portamentoData(record);
    const float* gate = getInputSamples(record, kInputGate);
    const float* signal = getInputSamples(record, kInputSignal);
    float* out = getOutputSamples(record, 1);
    if (!gate || !signal || !out)
        return;
    const float x = signal[0];
    // The one-sample form ignores the legato input and the counter, and it uses only the gate rule
    // of the non-legato rows.
    out[0] = (!isActive(d) && gateLow(gate[0])) ? x : d.k * x - d.kMinusOne * out[0];
}

int portamentoHandleMessage(CModule* record, ParameterMessage* message)
{
    PortamentoData& d = *portamentoData(record);
    const float v = controlMessageNumber(message, true);
    switch (message->parameterId) {
    case kControlOnOff:
        // Position messages carry the integer directly; any other kind is truncated from the
        // number.
        d.onOff.setPosition(message->kind == kMessagePosition ? message->value.i : truncateToInt(v));
        break;
    case kControlGlide:
        // Exponential map from the panel value: 0 gives 1 ms, 127 gives exp(10.16) · 0.001 ≈ 25.8
        // s.
        d.glideTime = std::exp(0.08f * v) * 0.001f;
        updateCoefficient(d);
        break;
    case kControlPropCst:
        // Only a real change resets lastJump to 1, so proportional mode starts with s = 1 until
        // the first jump is measured.
        if (v != static_cast<float>(d.propCst)) {
            d.propCst = v != 0.0f ? 1 : 0;
            d.lastJump = 1.0f;
            updateCoefficient(d);
        }
        break;
    case kControlLegato:
        d.legato = v != 0.0f ? 1 : 0;
        // Restarting the counter at 1000 puts the first samples after a switch on the long-low
        // side of every legato threshold.
        d.legatoCounter = kLegatoCounterStart;
        break;
    case kControlGlideSeconds:
        // Raw seconds are taken only from value messages; other kinds are ignored.
        if (message->kind == kMessageValue) {
            d.glideTime = v;
            updateCoefficient(d);
        }
        break;
    default:
        break;
    }
    return 0;
}

// Keeps panel answers in 0..127.
int clampPanel(long long value) noexcept { return static_cast<int>(value < 0 ? 0 : (value > 127 ? 127 : value)); }

int portamentoGetPanelValue(CModule* record, int parameterId, ParameterMessage* out)
{
    const PortamentoData& d = *portamentoData(record);
    switch (parameterId) {
    case kControlOnOff:
        answerControlInt(record, parameterId, clampPanel(d.onOff.getPosition()), out);
        return 0;
    case kControlGlide: {
        // Inverse of the exp map (12.5 = 1 / 0.08, plus 0.5 to round): 1 ms gives 0.5 and answers
        // 0; 25.8 s gives about 127.5 and answers 127.
        const double position = 12.5 * std::log(1000.0 * static_cast<double>(d.glideTime)) + 0.5;
        answerControlInt(record, parameterId, clampPanel(truncateToLongLong(position)), out);
        return 0;
    }
    case kControlPropCst:
        answerControlInt(record, parameterId, d.propCst != 0 ? 1 : 0, out);
        return 0;
    case kControlLegato:
        answerControlInt(record, parameterId, d.legato != 0 ? 1 : 0, out);
        return 0;
    case kControlGlideSeconds:
        // The integer answer fills the message, then kind and value are replaced so the seconds go
        // out as a float.
        answerControlInt(record, parameterId, 0, out);
        out->kind = kMessageValue;
        out->value.f = d.glideTime;
        return 0;
    default:
        return 1;
    }
}

int portamentoSaveValues(CModule* record, std::ostream& out, const char* indent)
{
    const PortamentoData& d = *portamentoData(record);
    // Four lines are written; the load code treats three or fewer pairs as an older state.
    writeControlValueLine(out, indent, " time       ", controlFloatText(d.glideTime));
    writeControlValueLine(out, indent, " on_off     ", d.onOff.valueToString());
    writeControlValueLine(out, indent, " prop_cst   ", controlIntText(d.propCst));
    writeControlValueLine(out, indent, " legato     ", controlIntText(d.legato != 0 ? 1 : 0));
    return 0;
}

void restartGlide(PortamentoData& d) noexcept
{
    // The output restarts from 0, so after a load or reset it glides up from 0 unless a jump rule
    // applies on the first sample.
    updateCoefficient(d);
    d.y = 0.0f;
    d.legatoCounter = kLegatoCounterStart;
}

int portamentoLoadValues(CModule* record, std::istream& in)
{
    PortamentoData& d = *portamentoData(record);
    int pairs = 0;
    std::string name;
    std::string value;
    while (readControlPair(in, name, value)) {
        // Every pair counts, including names the loop does not know.
        ++pairs;
        if (name == "time")
            d.glideTime = static_cast<float>(cAtof(value.c_str()));
        else if (name == "on_off")
            d.onOff.valueFromString(value);
        else if (name == "prop_cst")
            d.propCst = cAtoi(value.c_str());
        else if (name == "legato")
            d.legato = cAtoi(value.c_str()) != 0 ? 1 : 0;
    }
    // Older states carry only the time and the switch: they mean a constant glide without legato.
    if (pairs > 0 && pairs <= 3) {
        d.propCst = 1;
        d.legato = 0;
    }
    restartGlide(d);
    // Only a saved record with a host writer reports the four panel values back; the seconds
    // control is not among them.
    if (record->saved && record->hostWriter) {
        for (int id : {kControlGlide, kControlOnOff, kControlPropCst, kControlLegato})
            record->hostWriter->writeQueriedValue(record, id);
    }
    return 0;
}

void portamentoSetSampleRate(CModule* record, int rate)
{
    PortamentoData& d = *portamentoData(record);
    d.sampleRate = static_cast<float>(rate);
    updateCoefficient(d);
}

void portamentoReset(CModule* record) { restartGlide(*portamentoData(record)); }

// The data was built with placement new inside the record, so its destructor is called explicitly.
void portamentoDestroy(CModule* record) { portamentoData(record)->~PortamentoData(); }

} // namespace

CModule* create_portamento(const char* line)
{
    ControlModuleLine values;
    if (!readControlModuleLine("portamento", line, true, values))
        return nullptr;
    // Three inputs and one output.
    CModule* record = makeControlModuleRecord("portamento", sizeof(PortamentoData), 3, 1, values.instanceName);
    if (!record)
        return nullptr;
    PortamentoData* d = nullptr;
    // If building or initialising the switch throws, the data is destroyed and the record freed,
    // so the caller gets null rather than a half-made record.
    try {
        d = new (moduleData(record)) PortamentoData();
        d->onOff.init(kControlOnOff, 0.0f, 1.0f, 0.0f, "on_off", 9);
    } catch (...) {
        if (d)
            d->~PortamentoData();
        freeModuleRecord(record);
        return nullptr;
    }
    record->destroy = portamentoDestroy;
    record->tick = portamentoSample;
    record->processBlock = portamentoBlock;
    record->handleMessage = portamentoHandleMessage;
    record->getParameterValue = portamentoGetPanelValue;
    record->saveState = portamentoSaveValues;
    record->loadState = portamentoLoadValues;
    record->setSampleRate = portamentoSetSampleRate;
    record->reset = portamentoReset;
    d->sampleRate = values.sampleRate;
    // The line's value field is the starting glide time in seconds.
    d->glideTime = values.value;
    updateCoefficient(*d);
    // Only the switch is registered as a module parameter; the other controls live only in the
    // message and panel handlers.
    addModuleParameter(record, &d->onOff, 0);
    return record;
}

} // namespace qel
