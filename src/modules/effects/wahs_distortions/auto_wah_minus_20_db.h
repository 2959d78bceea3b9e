// "auto_wah_minus_20_db": the auto-wah with an rms detector and +23 dB make-up, its cutoff halved and held within 430 to 2200 Hz.
#pragma once

#include "modular/module.h"

namespace qel {

// Line: sample rate, buffer size (not used), instance name. Input 1 audio, output 1 audio; the
// record carries the type name "auto_wah".
CModule* create_auto_wah_minus_20_db(const char* line) noexcept;

} // namespace qel
