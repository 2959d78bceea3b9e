// QT3MultimodeFilter: module type "qt3_multimode_filter", the multimode filter with 12 and 24 dB
// low-pass, band-pass, notch and high-pass responses and the vowel filter with its bright high-pass.
#pragma once

#include "modules/filters/multimode_filter_frame.h"

namespace qel {

struct CModule;

class QT3MultimodeFilter final : public MultimodeFilterFrame {};

// Adapter factory: 7 inputs, 1 output; the construction line holds the rate, the buffer size
// and the instance name.
CModule* create_qt3_multimode_filter(const char* line);

} // namespace qel
