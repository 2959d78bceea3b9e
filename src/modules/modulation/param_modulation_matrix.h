// ParamModulationMatrix ("param_modulation_matrix"): the generic 4 × 4 matrix under an id layout of
// its own, whose families run without gaps and whose value outputs come before the activity switches.
#pragma once

#include "modules/modulation/generic_param_modulation_matrix.h"

namespace qel {

struct FixedMatrixIds {
    static constexpr int kSelector = 0;
    static constexpr int kDestination = 4;
    static constexpr int kAmount = 20;
    static constexpr int kValueOutput = 36;
    static constexpr int kActive = 40;
    static constexpr int kKnob = 44;
    static constexpr int kMasterKnob = 48;
    static constexpr int kCombinedOutput = 52;
    // Registration lists a source's four destinations, then its four amounts.
    static constexpr bool kRoutingsInterleaved = false;
};

class ParamModulationMatrix : public GenericParamModulationMatrix<4, 4, FixedMatrixIds> {
public:
    static constexpr const char* kTypeName = "param_modulation_matrix";
};

CModule* create_param_modulation_matrix(const char* line) noexcept;

} // namespace qel
