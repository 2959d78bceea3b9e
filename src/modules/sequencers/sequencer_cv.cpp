// "sequencer_cv": the control-voltage sequencer: a held or gliding voltage per step, patterns only.
#include "modules/sequencers/sequencer_cv.h"

#include "modules/sequencers/cv_sequencer.h"

namespace qel {

CModule* create_sequencer_cv(const char* line) noexcept
{
    using Type = CvSequencer<false>;
    return Type::create("sequencer_cv", line, Type::kOutputs);
}

} // namespace qel
