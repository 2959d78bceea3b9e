// The transport input of a synth.
#include "modular/sync_input_port.h"

namespace qel {

// The old next transport becomes current, and the new next is the position n samples later at
// next's tempo.
double CSyncInputPort::advance(int n, float sampleRate) noexcept
{
    current = next;
    next.position = transportPositionAfter(next, n, sampleRate);
    return next.position;
}

double QelSyncInputPort::advance(int n, float sampleRate) noexcept
{
    if (!source_)
        return CSyncInputPort::advance(n, sampleRate);
    current.tempo = static_cast<float>(source_->tempo);
    current.playing = source_->playing;
    // While the source is stopped, the port keeps counting from its own next position instead of
    // taking the source's.
    current.position = source_->playing ? source_->position : next.position;
    next = current;
    next.position = transportPositionAfter(next, n, sampleRate);
    return next.position;
}

} // namespace qel
