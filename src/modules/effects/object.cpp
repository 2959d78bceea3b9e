// Object: seven parameters in front of the object graph's wrapper, which runs it in millisecond sub-blocks.
#include "modules/effects/object.h"

#include "modular/gain_stages.h"
#include "modular/standard_module_record.h"

namespace qel {

Object::~Object() { wrapper.release(); }

DirectParameter* Object::parameter(int id) noexcept
{
    DirectParameter* all[kParameterCount] = {&type, &pitch, &material, &position, &tone, &decay, &mix};
    return id >= 0 && id < kParameterCount ? all[id] : nullptr;
}

void Object::setUp(std::istream&)
{
    initDirectParameter(type, 0, "Type", 0.0f, 0.0f, 5.0f);
    initDirectParameter(pitch, 1, "Pitch", 261.62558f, 20.0f, 4000.0f);
    initDirectParameter(material, 2, "Material", -1.0f, -2.5f, 0.0f);
    initDirectParameter(position, 3, "Position", 0.25f, 0.05f, 0.5f);
    initDirectParameter(tone, 4, "Tone", 0.0f, -1.0f, 1.0f);
    initDirectParameter(decay, 5, "Decay", 2.6343801f, 0.005f, 5.0f);
    initDirectParameter(mix, 6, "Mix", 0.0f, -1.0f, 1.0f);
    for (int id = 0; id < kParameterCount; ++id) {
        parameter(id)->changed = true;
        registerParameter(parameter(id));
    }
    wrapper.initialize(static_cast<float>(sampleRate()));
    // The graph starts from its own defaults; the module plays what it shows and saves.
    for (int id = 0; id < kParameterCount; ++id)
        parameterChanged(id, 0);
}

void Object::process(int n)
{
    float* inputs[2] = {inputBuffer(1), inputBuffer(2)};
    float* outputs[2] = {outputBuffer(1), outputBuffer(2)};
    if (!outputs[0] || !outputs[1])
        return;
    wrapper.process(nullptr, nullptr, inputs, outputs, n, 2, 2, nullptr);
}

void Object::parameterChanged(int parameterId, int)
{
    const DirectParameter* p = parameter(parameterId);
    if (!p)
        return;
    // The wrapper holds the stepped type one-based.
    wrapper.values[parameterId] = parameterId == 0 ? p->value + 1.0f : p->value;
}

CModule* create_object(const char* line) noexcept { return createStandardModuleRecord<Object>(line); }

} // namespace qel
