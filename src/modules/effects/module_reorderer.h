// MultiEffectController ("module_reorderer"): runs up to five effect modules of the graph as one
// serial stereo chain, in the order one packed "topology" number gives, without rewiring the graph.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"

#include <cstdint>
#include <vector>

namespace qel {

class MultiEffectController : public StandardModule {
public:
    static constexpr const char* kTypeName = "module_reorderer";
    // Inputs 1 and 2 the chain's input; 3 + 2p and 4 + 2p the outputs of the effect at list
    // position p, wired back by the graph. Outputs 1 and 2 the chain's output; 3 and 4 unused.
    static constexpr int kInputs = 12;
    static constexpr int kOutputs = 4;
    static constexpr int kMaxEffects = 5;
    // Octal 54321: chain position j runs list position j.
    static constexpr uint16_t kAttachmentOrder = 22737;

    enum ParameterId : int { kTopologyId = 0 };

    struct Entry {
        CModule* record = nullptr;
        // The effect's input-1 and input-2 sample-pointer slots, known from "synth_created" on.
        float** input1 = nullptr;
        float** input2 = nullptr;
    };

    void setUp(std::istream& in) override;
    void process(int n) override;
    void reset() override;
    int acceptsService(int kind) override;
    // Kind 17: an effect record, taken off the synth's run list; a sixth one is refused.
    bool attachService(int kind, ServiceArguments& arguments) override;
    int notify(const char* text, int argument) override;

    // The list positions from the first chain position to the last, as last applied.
    const int32_t* order() const noexcept { return order_; }
    const std::vector<Entry>& effects() const noexcept { return effects_; }
    uint16_t topologyInUse() const noexcept { return topologyInUse_; }
    float lastApplied() const noexcept { return lastApplied_; }

    DirectParameter topology;

private:
    void rewire() noexcept;

    uint16_t topologyInUse_ = kAttachmentOrder;
    float lastApplied_ = -1.0f;
    int32_t order_[kMaxEffects] = {0, 1, 2, 3, 4};
    std::vector<Entry> effects_;
    // The list positions that run, in chain order: those the order names that hold an effect
    // whose input slots are known.
    int32_t chain_[kMaxEffects] = {};
    int chainLength_ = 0;
};

CModule* create_module_reorderer(const char* line) noexcept;

} // namespace qel
