// The per-sample engine of every sequencer type neither allocates nor locks, whatever it plays.
#include "sequencer_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

namespace qel::test {
namespace {

TEST(SequencerRealtime, PlayingNeitherAllocatesNorLocks)
{
    // Every type in kSequencerTypes is played.
    for (const SequencerType& type : kSequencerTypes) {
        SequencerRig rig(type.factory);
        CountingWriter quiet;
        // The CountingWriter counts what the module reports, so the test can check that it played.
        rig.module->hostWriter = &quiet;
        rig.send(4, 400.0f);
        rig.send(6, 50.0f);
        rig.send(7, 3.0f);
        // Every gate and step id is switched on, so each type has work on every step.
        for (int id : {96, 176, 192, 160})
            for (int k = 0; k < 16; ++k)
                rig.message(id + k, 1.0f);
        rig.message(10004, 1.0f);
        if (type.songs) {
            rig.send(11, 1.0f);
            rig.send(320 + 0, 1.0f);
            rig.send(384 + 0, 2.0f);
            rig.send(320 + 1, 2.0f);
            rig.send(416 + 1, 4.0f);
        }
        rig.send(1, 1.0f);
        // The watch is made after the setup, so only playing is counted.
        RealtimeWatch watch;
        for (int block = 0; block < 200; ++block) {
            rig.run(512);
            // Blocks 25, 75, 125 and 175 are each followed by a one-sample reset.
            if (block % 50 == 25) {
                rig.in(3)[0] = 1.0f; // a reset now and then
                rig.run(1);
                rig.in(3)[0] = 0.0f;
            }
        }
        EXPECT_EQ(watch.counts().allocations, 0) << type.id;
        EXPECT_EQ(watch.counts().locks, 0) << type.id;
        // More than 100 reports shows that the engine really ran.
        EXPECT_GT(quiet.count, 100) << type.id << ": it played";
    }
}

} // namespace
} // namespace qel::test
