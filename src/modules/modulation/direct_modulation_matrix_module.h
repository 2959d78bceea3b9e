// DirectModulationMatrixModule ("DirectModulationMatrixModule"): S audio inputs mixed into D audio
// outputs through an S × D matrix of unsmoothed, practically unbounded gains.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"

#include <istream>
#include <vector>

namespace qel {

class DirectModulationMatrixModule : public StandardModule {
public:
    static constexpr const char* kTypeName = "DirectModulationMatrixModule";
    // The record starts without ports; set-up gives it S inputs and D outputs.
    static constexpr int kInputs = 0;
    static constexpr int kOutputs = 0;
    // More ports than this on either side is taken for a mistaken line rather than allocated.
    static constexpr int kMaxPorts = 256;

    // Reads S and then D, makes the ports and the gains "mod_<i>_to_<o>" (id (i - 1) × D + o - 1).
    void setUp(std::istream& in) override;
    void release() override;
    void process(int n) override;

    int inputCount() const noexcept { return inputs_; }
    int outputCount() const noexcept { return outputs_; }
    // The gain from input i to output o (both 1-based).
    DirectParameter& gain(int i, int o) { return gains_.at(static_cast<std::size_t>((i - 1) * outputs_ + (o - 1))); }

private:
    int inputs_ = 0;
    int outputs_ = 0;
    std::vector<DirectParameter> gains_; // input-major
};

// Refuses a line whose counts are negative or above kMaxPorts, with a diagnostic naming the type.
CModule* createDirectModulationMatrixModule(const char* line) noexcept;

} // namespace qel
