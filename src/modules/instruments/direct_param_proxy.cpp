// DirectParamProxy: value = last input × InputFactor + ParamValue + its modulation, handed to the
// target's message callback; an asleep proxy forwards with cause 1 so that the target jumps.
#include "modules/instruments/direct_param_proxy.h"

#include "modular/adapters.h"
#include "modular/parameter_message.h"
#include "modular/gain_stages.h"

namespace qel {

void DirectParamProxy::setUp(std::istream&)
{
    // ParamValue starts at 0 and InputFactor at 1, both unbounded, so until they are changed the
    // control input reaches the target unscaled.
    initDirectParameter(paramValue, kParamValue, "ParamValue", 0.0f, -kUnboundedValue, kUnboundedValue);
    initDirectParameter(inputFactor, kInputFactor, "InputFactor", 1.0f, -kUnboundedValue, kUnboundedValue);
    targetModule = nullptr;
    targetParameterId = 0;
    lastInput = 0.0f;
    awake = false;
    registerParameter(&paramValue);
    registerParameter(&inputFactor);
    // Sleep processing keeps processAsleep running, so the input is still followed while the proxy
    // is asleep.
    setSleepProcessing(true);
}

// Whichever parameter changed, the whole value is recomputed from lastInput and both parameters.
// With no target yet, nothing is sent.
void DirectParamProxy::parameterChanged(int, int cause)
{
    if (!targetModule)
        return;
    ParameterMessage message;
    message.kind = kMessageValue;
    message.parameterId = targetParameterId;
    message.moduleId = targetModule->id;
    // Example: input 0.5, InputFactor 2, ParamValue 0.1 and a modulation ramp at 0.05 give 1.15.
    message.value.f = lastInput * inputFactor.value + (paramValue.value + paramValue.modulation.ramp.current);
    message.ownsText = 0;
    if (targetModule->handleMessage)
        targetModule->handleMessage(targetModule, &message);
    if (targetModule->parameterChanged)
        targetModule->parameterChanged(targetModule, targetParameterId, awake ? cause : kChangeLoaded);
}

void DirectParamProxy::follow(bool nowAwake, int cause) noexcept
{
    awake = nowAwake;
    if (!targetModule || !isInputConnected(1))
        return;
    const float* in = inputBuffer(1);
    if (!in)
        return;
    // Only the first sample of each block is compared, and nothing is sent unless it differs from
    // the last value forwarded.
    if (in[0] != lastInput) {
        lastInput = in[0];
        parameterChanged(kParamValue, cause);
    }
}

void DirectParamProxy::process(int) { follow(true, kChangeMessage); }

void DirectParamProxy::processAsleep(int) { follow(false, kChangeLoaded); }

int DirectParamProxy::acceptsService(int kind) { return kind == kServiceModuleParameter ? 1 : 0; }

bool DirectParamProxy::attachService(int kind, ServiceArguments& arguments)
{
    if (kind != kServiceModuleParameter)
        return false;
    targetModule = arguments.next<CModule*>();
    targetParameterId = arguments.next<int32_t>();
    // The current value is pushed at once, as a load, so the target does not wait for the input to
    // change.
    parameterChanged(kParamValue, kChangeLoaded);
    // Voice k of a polyphonic proxy drives voice k of its target, as far as both have voices.
    ModuleLink* own = record() ? record()->voiceCopies : nullptr;
    ModuleLink* theirs = targetModule ? targetModule->voiceCopies : nullptr;
    // The two voice lists are walked in pairs, and the loop stops at the shorter one.
    for (; own && theirs; own = own->next, theirs = theirs->next)
        if (own->record && own->record->attachService)
            own->record->attachService(own->record, kServiceModuleParameter, theirs->record, targetParameterId);
    return true;
}

CModule* create_direct_param_proxy(const char* line) noexcept
{
    return createAdaptedModule<DirectParamProxy>("direct_param_proxy", line);
}

} // namespace qel
