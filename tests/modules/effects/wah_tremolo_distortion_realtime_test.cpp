// The wahs, tremolos and distortion as the audio thread runs them: no block, message or reset
// allocates or locks.
#include "modules/effects/wahs_distortions/auto_wah.h"
#include "modules/effects/wahs_distortions/auto_wah_minus_20_db.h"
#include "modules/effects/wahs_distortions/distortion.h"
#include "modules/effects/wahs_distortions/fidelon_distortion.h"
#include "modules/effects/modulation/mpe_tremolo.h"
#include "modules/effects/modulation/mpe_tremolo_phase_source.h"
#include "modules/effects/modulation/tremolo.h"
#include "modules/effects/modulation/tremolo_with_wave_mix.h"
#include "modules/effects/wahs_distortions/wah.h"
#include "modules/effects/modulation/zentora_tremolo.h"
#include "support/realtime_watch.h"
#include "support/record_rig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel {
namespace {

// Every listed module runs 41 blocks in a rig, and only the 40 after the first are under the
// watch.
TEST(WahTremoloDistortionRealtime, BlocksMessagesAndResetsNeitherAllocateNorLock)
{
    const test::Factory factories[] = {create_wah, create_auto_wah, create_auto_wah_minus_20_db, create_tremolo,
                                       create_zentora_tremolo, create_tremolo_with_wave_mix, create_mpe_tremolo,
                                       create_mpe_tremolo_phase_source, create_distortion, create_fidelon_distortion};
    // Each factory gets a fresh rig at 48000 Hz, so one module's state cannot affect the next.
    for (test::Factory factory : factories) {
        test::RecordRig rig(factory, "48000 1024 rt");
        ASSERT_NE(rig.module, nullptr);
        test::CountingWriter writer; // the LED and preset reports, without storing them
        rig.module->hostWriter = &writer;
        // Ports are numbered from 1; port k gets a sine whose frequency grows with k, so the
        // inputs differ from one another.
        for (int k = 1; k <= rig.module->inputCount; ++k)
            for (int i = 0; i < test::ModuleRig::kBlock; ++i)
                rig.in(k)[i] = 0.5f * std::sin(0.01f * static_cast<float>(i * k));
        rig.run(test::ModuleRig::kBlock); // the first block of every module, its first designs
        test::RealtimeWatch watch;
        for (int block = 0; block < 40; ++block) {
            // Messages come in blocks 3, 11, 19, 27 and 35: on/off goes to 0 in 3, 19 and 35 and
            // to 1 in 11 and 27, while the ten listed ids take block % 5, for example 3 in block 3
            // and 1 in block 11.
            if (block % 8 == 3) {
                rig.send(65535, static_cast<float>(block % 16 == 3 ? 0 : 1), kMessageValue);
                for (int id : {1, 2, 3, 4, 5, 6, 9, 10, 13, 15})
                    rig.send(id, static_cast<float>(block % 5), kMessageValue);
            }
            // The reset comes while the module is on, after the on message of block 27 and before
            // the off of block 35.
            if (block == 30)
                rig.reset();
            rig.run(test::ModuleRig::kBlock);
        }
        // The counts cover everything since the watch was made: blocks, messages and the reset.
        const test::RealtimeCounts counts = watch.counts();
        EXPECT_EQ(counts.allocations, 0) << rig.module->typeName << " " << rig.module->inputCount;
        EXPECT_EQ(counts.locks, 0) << rig.module->typeName << " " << rig.module->inputCount;
    }
}

} // namespace
} // namespace qel
