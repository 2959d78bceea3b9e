// "hold": captures its signal when the trigger rises and holds it until the next rise.
#include "modules/controls/hold.h"

#include "modular/module_state.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "params/display_text.h"

#include <istream>
#include <new>
#include <string>

namespace qel {

namespace {

constexpr int kControlManual = 1;

// A state machine run once per sample. Every state returns the held value, so the output changes
// only when a state captures the signal.
float holdStep(HoldData& d, float trigger, float signal) noexcept
{
    switch (d.state) {
    case kHoldWaiting:
        // A capture needs the trigger seen high while waiting. After that, the holding state must
        // see the trigger low before another rise can capture again.
        if (gateHigh(trigger)) {
            d.held = signal;
            d.state = kHoldHolding;
        }
        break;
    case kHoldSampleNext:
        // Captures the current signal unconditionally, whatever the trigger, as the one step that
        // follows a manual request from the panel.
        d.held = signal;
        d.state = kHoldHolding;
        break;
    case kHoldHolding:
        // In manual mode only the panel samples again.
        if (d.manual == 0 && gateLow(trigger))
            d.state = kHoldWaiting;
        break;
    case kHoldRearmNext:
        // Rearms without capturing; the trigger is examined again from the following sample.
        d.state = kHoldWaiting;
        break;
    default:
        break;
    }
    return d.held;
}

void holdBlock(CModule* record, int n)
{
    HoldData& d = *holdData(record);
    const float* trigger = getInputSamples(record, 1);
    const float* signal = getInputSamples(record, 2);
    float* out = getOutputSamples(record, 1);
    if (!trigger || !signal || !out)
        return;
    for (int i = 0; i < n; ++i)
        out[i] = holdStep(d, trigger[i], signal[i]);
}

void holdSample(CModule* record) { holdBlock(record, 1); }

int holdHandleMessage(CModule* record, ParameterMessage* message)
{
    if (message->parameterId != kControlManual)
        return 0;
    HoldData& d = *holdData(record);
    // A position message carries an integer that is used as is; other kinds are read as a number
    // and truncated.
    d.manual = message->kind == kMessagePosition ? message->value.i
                                                 : truncateToInt(controlMessageNumber(message, false));
    // Turning manual on schedules a capture on the next sample. Turning it off leaves the state
    // alone, so a holding state then waits for the trigger to go low.
    if (d.manual != 0)
        d.state = kHoldSampleNext;
    return 0;
}

int holdGetPanelValue(CModule* record, int parameterId, ParameterMessage* out)
{
    if (parameterId != kControlManual)
        return 1;
    answerControlInt(record, parameterId, holdData(record)->manual != 0 ? 1 : 0, out);
    return 0;
}

// Nothing is saved, so the manual setting is not restored by a load.
int holdSaveValues(CModule*, std::ostream&, const char*) { return 0; }

int holdLoadValues(CModule*, std::istream& in)
{
    std::string name;
    std::string value;
    // Pairs are read and discarded until readControlPair stops, which consumes the block without
    // applying anything.
    while (readControlPair(in, name, value)) {
    }
    return 0;
}

void holdSetSampleRate(CModule* record, int rate) { holdData(record)->sampleRate = static_cast<float>(rate); }

} // namespace

CModule* create_hold(const char* line)
{
    ControlModuleLine values;
    if (!readControlModuleLine("hold", line, false, values))
        return nullptr;
    // Input 1 is the trigger and input 2 the signal; the single output carries the held value.
    CModule* record = makeControlModuleRecord("hold", sizeof(HoldData), 2, 1, values.instanceName);
    if (!record)
        return nullptr;
    HoldData* d = new (moduleData(record)) HoldData();
    d->sampleRate = values.sampleRate;
    record->tick = holdSample;
    record->processBlock = holdBlock;
    record->getParameterValue = holdGetPanelValue;
    record->handleMessage = holdHandleMessage;
    record->saveState = holdSaveValues;
    record->loadState = holdLoadValues;
    record->setSampleRate = holdSetSampleRate;
    return record;
}

} // namespace qel
