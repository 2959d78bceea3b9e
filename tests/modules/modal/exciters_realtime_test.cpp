// The exciters' blocks, messages and panel answers allocate nothing and take no lock.
#include "modules/modal/hv_mallet.h"
#include "modules/modal/noise_damper.h"
#include "modules/modal/noise_mallet.h"
#include "modules/modal/plectre.h"
#include "modules/modal/qel_mallet.h"

#include "support/record_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

namespace qel::test {
namespace {

// Each exciter gets four rounds. In each round input 1 switches between 1 and 0, 512 samples run,
// every listed id is sent a position of 1, 41, 81 or 121 and read back, and the module is reset. A
// counting writer takes any reports the messages cause.
TEST(Exciters, BlocksMessagesAndPanelValuesStayRealtime)
{
    const struct {
        Factory factory;
        const char* line;
        std::vector<int> ids;
    } cases[] = {
        {create_plectre, "44100 512 500 1 x", {1, 2, 3, 4, 5, 6}},
        {create_noise_mallet, "44100 512 500 1 x", {1, 2, 3, 4, 5}},
        {create_noise_damper, "44100 512 500 1 x", {1, 2, 3}},
        {create_hv_mallet, "44100 512 x", {1, 3, 7, 8, 9, 12, 65535}},
        {create_qel_mallet, "44100 512 x", {1, 3, 7, 8, 9, 12, 2746, 2751, 65535}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        RecordRig rig(c.factory, c.line);
        ASSERT_NE(rig.module, nullptr);
        CountingWriter writer;
        rig.module->hostWriter = &writer;
        RealtimeWatch watch;
        for (int round = 0; round < 4; ++round) {
            // round % 2 is 1 on odd rounds, so input 1 reads 1, 0, 1, 0 across the rounds.
            rig.hold(1, round % 2 ? 0.0f : 1.0f);
            rig.run(512);
            for (int id : c.ids) {
                ParameterMessage m;
                m.kind = kMessagePosition;
                m.parameterId = id;
                m.moduleId = rig.module->id;
                m.value.i = 1 + 40 * round;
                // ownsText 0: the message holds no text of its own.
                m.ownsText = 0;
                rig.module->handleMessage(rig.module, &m);
                ParameterMessage reply;
                rig.module->getParameterValue(rig.module, id, &reply);
            }
            rig.module->reset(rig.module);
        }
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_EQ(watch.counts().locks, 0);
    }
}

} // namespace
} // namespace qel::test
