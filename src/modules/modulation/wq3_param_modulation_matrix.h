// WQ3ParamModulationMatrix ("wq3_param_modulation_matrix"): two MIDI sources of four routings each,
// without knobs and without clamping, pushed through modulators into parameters of other modules.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "modules/modulation/modulation_destinations.h"

#include <istream>

namespace qel {

class WQ3ParamModulationMatrix : public StandardModule {
public:
    static constexpr const char* kTypeName = "wq3_param_modulation_matrix";
    static constexpr int kInputs = 1; // MIDI events
    static constexpr int kOutputs = 0;
    static constexpr int kSources = 2;
    static constexpr int kRoutings = 4;
    static constexpr int kParameterCount = 22;

    // Ids: source 1 is 0 (selector), 1-4 (destinations), 5-8 (amounts); source 2 the same from 9;
    // then the value outputs 18, 19 and the activity switches 20, 21.
    static constexpr int kSourceIdStride = 9;
    static constexpr int kValueOutputId = 18;
    static constexpr int kActiveId = 20;

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int id, int cause) override;
    void reset() override {}
    int acceptsService(int kind) override { return ModulationDestinations::accepts(kind) ? 1 : 0; }
    bool attachService(int kind, ServiceArguments& arguments) override;

    float destinationValue(int k) const noexcept;
    float destinationCount() const noexcept { return destinationCount_; }
    const ModulationDestinations& attached() const noexcept { return destinations_; }

    // Held in id order.
    struct Source {
        DirectParameter selector;
        DirectParameter destinations[kRoutings];
        DirectParameter amounts[kRoutings];
    };
    Source sources[kSources];
    DirectParameter valueOutputs[kSources];
    DirectParameter active[kSources];
    float midiValues[kSources] = {};

private:
    void accumulateSource(int g, float value) noexcept;
    void recompute() noexcept;

    ModulationDestinations destinations_;
    float destinationCount_ = 0.0f;
};

CModule* create_wq3_param_modulation_matrix(const char* line) noexcept;

} // namespace qel
