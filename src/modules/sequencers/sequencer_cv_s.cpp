// "sequencer_cv_s": the control-voltage sequencer with songs: a held or gliding voltage per step, eight songs.
#include "modules/sequencers/sequencer_cv_s.h"

#include "modules/sequencers/cv_sequencer.h"

namespace qel {

CModule* create_sequencer_cv_s(const char* line) noexcept
{
    using Type = CvSequencer<true>;
    return Type::create("sequencer_cv_s", line, Type::kOutputs);
}

} // namespace qel
