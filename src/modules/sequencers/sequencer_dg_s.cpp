// "sequencer_dg_s": the dual gate sequencer with songs: two gates per step, eight songs.
#include "modules/sequencers/sequencer_dg_s.h"

#include "modules/sequencers/gate_sequencer.h"

namespace qel {

CModule* create_sequencer_dg_s(const char* line) noexcept
{
    using Type = GateSequencer<true, true>;
    return Type::create("sequencer_dg_s", line, Type::kOutputs);
}

} // namespace qel
