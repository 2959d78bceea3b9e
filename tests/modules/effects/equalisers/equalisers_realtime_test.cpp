// The equalisers as the audio thread runs them: no block, message, modulation or reset allocates or locks.
#include "modules/effects/equalisers/channel_eq.h"
#include "modules/effects/equalisers/eq_3band.h"
#include "modules/effects/equalisers/fidelon_equalizer.h"
#include "modules/effects/equalisers/qel_big_eq.h"
#include "modules/effects/equalisers/qel_equalizer.h"
#include "modules/effects/equalisers/rx5_eq3.h"
#include "support/realtime_watch.h"
#include "support/record_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qel {
namespace {

TEST(EqualisersRealtime, BlocksMessagesModulationAndResetsNeitherAllocateNorLock)
{
    struct Case {
        test::Factory factory;
        std::vector<int> ids; // parameters the messages move, modulation companions included
    } cases[] = {
        {create_qel_equalizer, {7, 8, 10, 20, 24, 40, 53, 60, 61, 8 + 2743, 15 + 2743, 30 + 2743, 65535}},
        {create_eq_3band, {2, 3, 4, 5, 6, 7, 8, 9, 65535}},
        {create_fidelon_equalizer, {10, 14, 20, 22, 24, 30, 40, 44, 1010, 65535}},
        {create_channel_eq, {0, 1, 2, 3, 4, 5, 6, 7, 2 + 2743, 4 + 2743, 10, 11}},
        {create_rx5_eq3, {1, 3}},
        {create_qel_big_eq, {10, 11, 12, 14, 16, 56, 60, 130, 141, 150, 65535}},
    };
    for (const Case& c : cases) {
        test::RecordRig rig(c.factory, "48000 1024 rt");
        ASSERT_NE(rig.module, nullptr);
        test::CountingWriter writer;
        rig.module->hostWriter = &writer;
        // Each input k gets a 0.5-amplitude sine at 0.01·k radians per sample, so the filters
        // process a non-silent signal.
        for (int k = 1; k <= rig.module->inputCount; ++k)
            for (int i = 0; i < test::ModuleRig::kBlock; ++i)
                rig.in(k)[i] = 0.5f * std::sin(0.01f * static_cast<float>(i * k));
        // This first block runs outside the watch, so work done only on a first run is not
        // counted.
        rig.run(test::ModuleRig::kBlock);
        test::RealtimeWatch watch;
        // Messages go out at blocks 3, 11, 19, 27 and 35 with values 0, 2, 1, 0 and 2, and a reset
        // comes at block 30, so glides and resets overlap running audio.
        for (int block = 0; block < 40; ++block) {
            if (block % 8 == 3)
                for (int id : c.ids)
                    rig.send(id, static_cast<float>(block % 3), kMessageValue);
            if (block == 30)
                rig.reset();
            rig.run(test::ModuleRig::kBlock);
        }
        // The counts are read once after all 40 blocks, and the module's typeName tells which case
        // failed.
        const test::RealtimeCounts counts = watch.counts();
        EXPECT_EQ(counts.allocations, 0) << rig.module->typeName;
        EXPECT_EQ(counts.locks, 0) << rig.module->typeName;
    }
}

} // namespace
} // namespace qel
