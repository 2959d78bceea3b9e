// The PX2 strummer ("plekto_strummer_px2"): the older strummer without its range correction, its
// shaped up strum and its moving alternate bass; picks by held rank.
#pragma once

#include "modules/midi/plekto_strummer.h"

namespace qel {

class PlektoStrummerModulePX2 : public PlektoStrummerModule {
public:
    static constexpr const char* kTypeName = "plekto_strummer_px2";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    void setUp(std::istream& in) override;
};

CModule* create_plekto_strummer_px2(const char* line) noexcept;

} // namespace qel
