// "sequencer_sg_s": the single gate sequencer with songs: one gate per step, eight songs.
#include "modules/sequencers/sequencer_sg_s.h"

#include "modules/sequencers/gate_sequencer.h"

namespace qel {

CModule* create_sequencer_sg_s(const char* line) noexcept
{
    using Type = GateSequencer<false, true>;
    return Type::create("sequencer_sg_s", line, Type::kOutputs);
}

} // namespace qel
