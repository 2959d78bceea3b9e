// The PX2 strummer with picks by pitch rank ("plekto_strummer_px2_oskan"): the position picks take the
// string of the n-th lowest held note; bass strums on action 18 and the pluck mute and palm flags.
#pragma once

#include "modules/midi/plekto_strummer.h"

namespace qel {

class PlektoStrummerModulePX2Oskan : public PlektoStrummerModule {
public:
    static constexpr const char* kTypeName = "plekto_strummer_px2_oskan";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    void setUp(std::istream& in) override;
};

CModule* create_plekto_strummer_px2_oskan(const char* line) noexcept;

} // namespace qel
