// "spring_reverb": the record around one spring waveguide.
#include "modules/guitar/spring_reverb.h"

#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "modular/record_controls.h"

#include <new>

namespace qel {

namespace {

using Data = SpringReverbData;

// Output comes only from the block path; a tick does nothing.
void springReverbTick(CModule*) {}

void springReverbBlock(CModule* record, int n)
{
    float* out = getOutputSamples(record, 1);
    if (!out || n <= 0)
        return;
    Data& d = *springReverbData(record);
    const float* in = inputOrSilence(record, 1);
    // The diffuser gain, the diffuser delay and the damping are read once per block, so changes to
    // them apply at the next block without smoothing.
    const float g = d.diffuserGain.getValue();
    const int32_t m = d.diffuserDelay.getPosition();
    const float damping = d.damping.getValue();
    for (int i = 0; i < n; ++i)
        out[i] = d.spring.process(in[i], g, m, damping);
}

void springReverbSampleRate(CModule* record, int rate)
{
    // Only the rate is stored: the delay and the lowpass keep the values derived at the old rate
    // until their parameters change again.
    if (rate > 0)
        springReverbData(record)->spring.sampleRate = static_cast<float>(rate);
}

void springReverbReset(CModule* record)
{
    SpringWaveguide& spring = springReverbData(record)->spring;
    // The diffuser lines are not cleared here, so they keep their content across a reset.
    spring.clearMainLines();
    spring.lowpassState = 0.0f;
}

void springReverbParameterChanged(CModule* record, int id, int cause)
{
    // The factory has already derived everything from the defaults.
    if (cause != kChangeLoaded && cause != kChangeMessage)
        return;
    Data& d = *springReverbData(record);
    switch (id) {
    case 1:
        // setDelay also reapplies the length ratio, which clears the main lines and restarts the
        // lowpass state. The ids without a case (3, 6, 7) are read per block instead.
        d.spring.setDelay(d.delay.getValue(), d.lengthRatio.getValue());
        break;
    case 2:
        // The cut-off is turned into f = 2π · cut-off / rate. For 1000 Hz at 44100 Hz that is f ≈
        // 0.142.
        d.spring.setLowpass(6.2831855f * d.cutOff.getValue() / d.spring.sampleRate);
        break;
    case 4:
        d.spring.setSurfaceRatio(d.surfaceRatio.getValue());
        break;
    case 5:
        d.spring.setLengthRatio(d.lengthRatio.getValue());
        break;
    default:
        break;
    }
}

void springReverbDestroy(CModule* record) { springReverbData(record)->~SpringReverbData(); }

} // namespace

CModule* create_spring_reverb(const char* line)
{
    ControlModuleLine values;
    if (!readControlModuleLine("spring_reverb", line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("spring_reverb", sizeof(Data), 1, 1, values.instanceName);
    if (!record)
        return nullptr;
    // d stays null if the constructor throws, so the catch destroys only an object that was
    // actually built before it frees the record.
    Data* d = nullptr;
    try {
        d = new (moduleData(record)) Data();
        d->delay.init(1, 0.002f, 0.2f, 0.03f, "delay", 1);
        d->cutOff.init(2, 100.0f, 20000.0f, 1000.0f, "f_cut_off", 1);
        d->damping.init(3, 0.0f, 1.0f, 0.99f, "damping_coef", 1);
        d->surfaceRatio.init(4, 0.5f, 1.5f, 1.0f, "surface_ratio", 1);
        d->lengthRatio.init(5, 0.1f, 0.9f, 0.5f, "length_ratio", 1);
        d->diffuserGain.init(6, 0.0f, 0.99f, 0.0f, "diff_g", 1);
        d->diffuserDelay.init(7, 0.0f, 127.0f, 0.0f, "diff_delay", 1);
    } catch (...) {
        if (d)
            d->~SpringReverbData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module spring_reverb\n");
        return nullptr;
    }
    // These match the defaults of delay and length_ratio: at 44100 Hz, D = 1323 and L = 661. A
    // surface ratio of 1 makes the junction coefficient 0.
    d->spring.initialise(values.sampleRate, 0.03f, 0.5f);
    d->spring.setSurfaceRatio(1.0f);
    d->spring.setLowpass(6.2831855f * 1000.0f / values.sampleRate);
    record->tick = springReverbTick;
    record->processBlock = springReverbBlock;
    record->setSampleRate = springReverbSampleRate;
    record->reset = springReverbReset;
    record->parameterChanged = springReverbParameterChanged;
    record->destroy = springReverbDestroy;
    // The parameters are added in id order, after every callback is in place.
    for (Parameter* p : {static_cast<Parameter*>(&d->delay), static_cast<Parameter*>(&d->cutOff),
                         static_cast<Parameter*>(&d->damping), static_cast<Parameter*>(&d->surfaceRatio),
                         static_cast<Parameter*>(&d->lengthRatio), static_cast<Parameter*>(&d->diffuserGain),
                         static_cast<Parameter*>(&d->diffuserDelay)})
        addModuleParameter(record, p, 0);
    return record;
}

} // namespace qel
