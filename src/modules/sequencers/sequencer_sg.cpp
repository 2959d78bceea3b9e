// "sequencer_sg": the single gate sequencer: one gate per step, patterns only.
#include "modules/sequencers/sequencer_sg.h"

#include "modules/sequencers/gate_sequencer.h"

namespace qel {

CModule* create_sequencer_sg(const char* line) noexcept
{
    using Type = GateSequencer<false, false>;
    return Type::create("sequencer_sg", line, Type::kOutputs);
}

} // namespace qel
