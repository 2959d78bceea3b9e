// "direct_param_proxy": drives one parameter of another module from a control input and two
// parameters of its own, sending a value message into the target only when something changed.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "params/modulatable_parameter.h"

#include <cstdint>
#include <iosfwd>

namespace qel {

// Input 1 the control; no outputs. Bound to its target through service kind 16 (the
// "module_proxy_declaration" capability): the target record and a parameter id.
class DirectParamProxy : public StandardModule {
public:
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 0;
    enum Id { kParamValue = 1, kInputFactor = 2 };

    ModulatableParameter<DirectParameter> paramValue; // its companion adds to it
    DirectParameter inputFactor;
    CModule* targetModule = nullptr; // not owned
    int32_t targetParameterId = 0;
    float lastInput = 0.0f;
    bool awake = false;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void processAsleep(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    int acceptsService(int kind) override;
    bool attachService(int kind, ServiceArguments& arguments) override;

private:
    void follow(bool nowAwake, int cause) noexcept;
};

// Line: sample rate, buffer size, instance name.
CModule* create_direct_param_proxy(const char* line) noexcept;

} // namespace qel
