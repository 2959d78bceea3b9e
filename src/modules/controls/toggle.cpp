// "toggle": the reset is applied before the trigger of the same sample; the one-sample form also
// clears the output when the reset falls again.
#include "modules/controls/toggle.h"

#include "modular/wires.h"
#include "modular/control_module_common.h"

#include <new>

namespace qel {

namespace {

inline float toggleStep(ToggleData& d, float trigger, float reset, bool clearOnFall) noexcept
{
    // The reset is checked before the trigger: a trigger rising in the same sample as a reset
    // leaves the output at 1 (cleared, then flipped).
    if (gateHigh(reset) && d.resetLatch == 0) {
        d.state = 0;
        d.resetLatch = 1;
    } else if (gateLow(reset) && d.resetLatch == 1) {
        d.resetLatch = 0;
        // A high reset clears only on its rising edge because of the latch; only the one-sample
        // form also clears when the reset falls.
        if (clearOnFall)
            d.state = 0;
    }
    if (gateHigh(trigger) && d.triggerLatch == 0) {
        // The latch makes a trigger held high flip the state once, not on every sample.
        d.state = d.state == 1 ? 0 : 1;
        d.triggerLatch = 1;
    } else if (gateLow(trigger) && d.triggerLatch == 1) {
        d.triggerLatch = 0;
    }
    return d.state == 1 ? 1.0f : 0.0f;
}

void toggleBlock(CModule* record, int n)
{
    ToggleData& d = *toggleData(record);
    const float* trigger = getInputSamples(record, 1);
    const float* reset = getInputSamples(record, 2);
    float* out = getOutputSamples(record, 1);
    if (!trigger || !reset || !out)
        return;
    // The block form passes false, so a toggle made while the reset is high survives the reset's
    // fall; the one-sample form would clear it.
    for (int i = 0; i < n; ++i)
        out[i] = toggleStep(d, trigger[i], reset[i], false);
}

void toggleSample(CModule* record)
{
    const float* trigger = getInputSamples(record, 1);
    const float* reset = getInputSamples(record, 2);
    float* out = getOutputSamples(record, 1);
    if (!trigger || !reset || !out)
        return;
    out[0] = toggleStep(*toggleData(record), trigger[0], reset[0], true);
}

// Every message is accepted and ignored; toggle has no controls.
int toggleIgnoreMessage(CModule*, ParameterMessage*) { return 0; }

} // namespace

CModule* create_toggle(const char* line)
{
    ControlModuleLine values;
    // False: no value field is read from the line.
    if (!readControlModuleLine("toggle", line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("toggle", sizeof(ToggleData), 2, 1, values.instanceName);
    if (!record)
        return nullptr;
    ToggleData* d = new (moduleData(record)) ToggleData();
    d->sampleRate = values.sampleRate;
    record->tick = toggleSample;
    record->processBlock = toggleBlock;
    record->handleMessage = toggleIgnoreMessage;
    return record;
}

} // namespace qel
