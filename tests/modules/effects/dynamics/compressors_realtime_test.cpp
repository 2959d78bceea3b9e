// The compressors as the audio thread runs them: no block, message, modulation or reset allocates or locks.
#include "modules/effects/dynamics/compressor.h"
#include "modules/effects/dynamics/qel_compressor.h"
#include "modules/effects/dynamics/qel_eq_comp.h"
#include "modules/effects/dynamics/qel_limiter.h"
#include "modules/effects/dynamics/qel_st_compressor.h"
#include "support/realtime_watch.h"
#include "support/record_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qel {
namespace {

TEST(CompressorsRealtime, BlocksMessagesModulationAndResetsNeitherAllocateNorLock)
{
    struct Case {
        test::Factory factory;
        // The limiter takes no messages, so only its blocks and reset are watched.
        std::vector<int> ids; // parameters the messages move, modulation companions included
    } cases[] = {
        {create_qel_compressor, {10, 11, 12, 13, 14, 30, 22, 24}},
        {create_qel_st_compressor, {10, 12, 13, 22, 24, 32, 65535, 10 + 2743, 13 + 2743}},
        {create_qel_limiter, {}},
        {create_qel_eq_comp, {10, 11, 107, 120, 160, 199, 210, 212, 232, 299, 120 + 2743, 232 + 2743}},
        {create_compressor, {1, 2, 3, 4, 5, 6, 7, 9}},
    };
    for (const Case& c : cases) {
        test::RecordRig rig(c.factory, "48000 1024 rt");
        ASSERT_NE(rig.module, nullptr);
        test::CountingWriter writer;
        rig.module->hostWriter = &writer;
        // Each input gets its own sine, frequency scaled by its index k, with peaks of 0.8.
        for (int k = 1; k <= rig.module->inputCount; ++k)
            for (int i = 0; i < test::ModuleRig::kBlock; ++i)
                rig.in(k)[i] = 0.8f * std::sin(0.01f * static_cast<float>(i * k));
        // One block is run before the watch starts, so work done on the first run is not counted.
        rig.run(test::ModuleRig::kBlock);
        test::RealtimeWatch watch;
        // Sixty blocks under the watch. From block 3, every eighth block moves each listed id to
        // position block % 3 (0, 1 or 2). Block 40 resets, and every fifth block is 17 samples
        // long so short blocks are covered too.
        for (int block = 0; block < 60; ++block) {
            if (block % 8 == 3)
                for (int id : c.ids)
                    rig.send(id, static_cast<float>(block % 3), kMessagePosition);
            if (block == 40)
                rig.reset();
            rig.run(block % 5 == 4 ? 17 : test::ModuleRig::kBlock);
        }
        const test::RealtimeCounts counts = watch.counts();
        EXPECT_EQ(counts.allocations, 0) << rig.module->typeName;
        EXPECT_EQ(counts.locks, 0) << rig.module->typeName;
    }
}

} // namespace
} // namespace qel
