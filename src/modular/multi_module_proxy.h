// "multi_module_proxy": the effect controller, which runs a list of the graph's modules itself,
// in list order, inside its own block.
#pragma once

#include "modular/standard_module.h"

#include <vector>

namespace qel {

struct CModule;

// Inputs 1 and 2 are copied to the send outputs 3 and 4 before the list runs; the returns on
// inputs 3 and 4 go to outputs 1 and 2 after it.
class EffectController : public StandardModule {
public:
    static constexpr int kInputs = 4;
    static constexpr int kOutputs = 4;

    void setUp(std::istream& in) override {}
    void process(int n) override;
    int acceptsService(int kind) override;
    // Kind 24: takes over a heap std::vector<CModule*> and frees it; the listed records leave
    // the synth's own pass.
    bool attachService(int kind, ServiceArguments& arguments) override;

    const std::vector<CModule*>& effects() const noexcept { return effects_; }

private:
    std::vector<CModule*> effects_;
};

CModule* create_multi_module_proxy(const char* line) noexcept;

} // namespace qel
