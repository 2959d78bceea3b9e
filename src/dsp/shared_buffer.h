// SharedBuffer: a float array shared between a waveform display of the GUI and a module of the
// graph, which fills it on the audio thread.
#pragma once

#include <cstdint>
#include <memory>

namespace qel {

struct SharedBuffer {
    // Pairs (maximum, minimum), oldest first; the array lives while any holder keeps a share.
    std::shared_ptr<float[]> values;
    uint64_t size = 0; // floats in values
};

} // namespace qel
