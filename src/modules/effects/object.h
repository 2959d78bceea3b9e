// Object ("object"): a stereo effect that makes the incoming audio ring a modal object of selectable type, pitch, material and strike position.
#pragma once

#include "modular/standard_module.h"
#include "modules/effects/object_graph/nano_dsp_synth_wrapper.h"
#include "modules/effects/object_graph/nano_object.h"
#include "params/direct_parameter.h"

namespace qel {

class Object : public StandardModule {
public:
    static constexpr const char* kTypeName = "object";
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 2;
    static constexpr int kParameterCount = 7;

    DirectParameter type, pitch, material, position, tone, decay, mix;
    NanoDSPSynthWrapper<NanoObject> wrapper;

    ~Object() override;
    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    // The graph keeps ringing through an engine reset.
    void reset() override {}

    DirectParameter* parameter(int id) noexcept;
};

CModule* create_object(const char* line) noexcept;

} // namespace qel
