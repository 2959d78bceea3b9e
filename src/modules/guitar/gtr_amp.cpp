// "gtr_amp": the tone stack's record with the speaker and the output gain.
#include "modules/guitar/gtr_amp.h"

#include "modules/guitar/tone_stack.h"

namespace qel {

CModule* create_gtr_amp(const char* line) { return createToneStackRecord("gtr_amp", line, true); }

} // namespace qel
