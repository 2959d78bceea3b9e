// Records of one type that stand next to each other in the run list run side by side: their
// per-sample recursions interleave, so the processor overlaps the waits that one record alone
// spends on each sample's multiply and add.
#pragma once

#include "modular/module.h"

namespace qel {

// Runs `count` records (2 or more) that share one block callback, over n samples.
using SideBySideCallback = void (*)(CModule* const* records, int count, int n);

// The most records handed to one side-by-side call.
constexpr int kSideBySideMost = 16;

// Registers how records whose processBlock is `single` run side by side; answers true (for a
// namespace-scope constant, so that registration happens when the library loads). Only for types
// whose block reads each input sample i and writes each output sample i at its own step i and
// touches no other record: then interleaving gives every record what running the records one
// after another gives, whatever wires connect them.
bool registerSideBySide(BlockCallback single, SideBySideCallback sideBySide) noexcept;

// The side-by-side form of `single`, or null.
SideBySideCallback sideBySideOf(BlockCallback single) noexcept;

// Runs lanes step by step, K at a time in one loop so that their state stays in registers. A
// Lane has step(int i), the work of sample i. The arithmetic of each lane is that of its record
// alone; only the order in which the processor meets the lanes' instructions changes.
template <int K, class Lane>
void stepLanes(Lane* lanes, int n) noexcept
{
    Lane held[K] = {};
#pragma GCC unroll 4
    for (int j = 0; j < K; ++j)
        held[j] = lanes[j];
    for (int i = 0; i < n; ++i) {
#pragma GCC unroll 4
        for (int j = 0; j < K; ++j)
            held[j].step(i);
    }
#pragma GCC unroll 4
    for (int j = 0; j < K; ++j)
        lanes[j] = held[j];
}

template <class Lane>
void runLanes(Lane* lanes, int count, int n) noexcept
{
    int j = 0;
    for (; j + 4 <= count; j += 4)
        stepLanes<4>(lanes + j, n);
    switch (count - j) {
    case 3: stepLanes<3>(lanes + j, n); break;
    case 2: stepLanes<2>(lanes + j, n); break;
    case 1: stepLanes<1>(lanes + j, n); break;
    default: break;
    }
}

} // namespace qel
