// "sequencer_dg": the dual gate sequencer: two gates per step, patterns only.
#include "modules/sequencers/sequencer_dg.h"

#include "modules/sequencers/gate_sequencer.h"

namespace qel {

CModule* create_sequencer_dg(const char* line) noexcept
{
    using Type = GateSequencer<true, false>;
    return Type::create("sequencer_dg", line, Type::kOutputs);
}

} // namespace qel
