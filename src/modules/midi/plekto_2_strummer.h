// The strummer ("plekto_2_strummer"): keeps the chord held on the six string channels and turns the
// strumming messages on channel 7 into per-string plucks spread in time, with mutes and picks.
#pragma once

#include "modules/midi/strummer.h"

namespace qel {

class Plekto2StrummerModule : public StrummerModule {
public:
    static constexpr const char* kTypeName = "plekto_2_strummer";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;
};

CModule* create_plekto_2_strummer(const char* line) noexcept;

} // namespace qel
