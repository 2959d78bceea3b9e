// Running records that have no inputs (host readers, the transport) through a ControlRig.
#pragma once

#include "support/control_module_rig.h"

#include <algorithm>
#include <vector>

namespace qel::test {

// Runs total samples in blocks of the given sizes (cycled, each at most 512); each output's signal.
inline std::vector<std::vector<float>> runWithoutInputs(ControlRig& rig, int total,
                                                        const std::vector<int>& pieces = {kRigBlock})
{
    std::vector<std::vector<float>> result(rig.record->outputCount);
    std::size_t piece = 0;
    for (int done = 0; done < total; ++piece) {
        const int n = std::min(pieces[piece % pieces.size()], total - done);
        rig.record->processBlock(rig.record, n);
        for (int k = 0; k < rig.record->outputCount; ++k)
            result[k].insert(result[k].end(), rig.out(k + 1), rig.out(k + 1) + n);
        done += n;
    }
    return result;
}

} // namespace qel::test
