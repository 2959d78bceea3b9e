// The velocity adapter ("tonbrel_2_velocity_adapter"): a 0 .. 1 control signal spread to -1 .. 1.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"

namespace qel {

class Tonbrel2VelocityAdapter : public StandardModule {
public:
    static constexpr const char* kTypeName = "tonbrel_2_velocity_adapter";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    void process(int n) override;
};

CModule* create_tonbrel_2_velocity_adapter(const char* line) noexcept;

} // namespace qel
