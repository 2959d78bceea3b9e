// The PX2 strummer with picks by position ("plekto_strummer_px2_tobrin"): the position picks take the
// held string nearest to a fixed one; bass strums on action 18 and the pluck mute and palm flags.
#pragma once

#include "modules/midi/plekto_strummer.h"

namespace qel {

class PlektoStrummerModulePX2Tobrin : public PlektoStrummerModule {
public:
    static constexpr const char* kTypeName = "plekto_strummer_px2_tobrin";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    void setUp(std::istream& in) override;
};

CModule* create_plekto_strummer_px2_tobrin(const char* line) noexcept;

} // namespace qel
