// A modulated two-pole filter keeps its coefficients over a block while cutoff and damping stay
// where they were designed: a block gives, bit for bit, what the same samples one call at a time
// give, through held modulation, a step in it and a glide.
#include "modules/filters/vbandpass2.h"
#include "modules/filters/vhighpass2.h"
#include "modules/filters/vlowpass2.h"
#include "modules/filters/vlowpass4.h"
#include "platform/rand15.h"
#include "support/record_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;

TEST(TwoPoleDesignReuse, ABlockGivesWhatOneSampleCallsGive)
{
    const struct {
        const char* type;
        test::Factory factory;
    } types[] = {{"vlowpass2", create_vlowpass2},
                 {"vhighpass2", create_vhighpass2},
                 {"vlowpass4", create_vlowpass4},
                 {"vbandpass2", create_vbandpass2}};
    constexpr int n = RecordRig::kBlock;
    for (const auto& type : types) {
        SCOPED_TRACE(type.type);
        RecordRig whole(type.factory, "44100 1024 900 20 whole");
        RecordRig single(type.factory, "44100 1024 900 20 single");
        ASSERT_NE(whole.module, nullptr);
        for (RecordRig* rig : {&whole, &single}) {
            rig->send(3, 70);
            rig->send(4, 40);
        }
        Rand15 random;
        for (int block = 0; block < 4; ++block) {
            for (RecordRig* rig : {&whole, &single}) { // glides of resonance, then cutoff, under held modulation
                if (block == 2)
                    rig->send(2, 60);
                if (block == 3)
                    rig->send(1, 80);
            }
            std::vector<float> inputs[3];
            for (int i = 0; i < n; ++i) {
                inputs[0].push_back(static_cast<float>(random.next()) / 16384.0f - 1.0f);
                inputs[1].push_back(block == 1 && i >= 300 ? -0.5f : 0.25f); // held, then a step
                inputs[2].push_back(0.1f);
            }
            for (int port = 1; port <= 3; ++port)
                std::memcpy(whole.in(port), inputs[port - 1].data(), n * sizeof(float));
            whole.module->processBlock(whole.module, n);
            for (int i = 0; i < n; ++i) {
                for (int port = 1; port <= 3; ++port)
                    single.in(port)[0] = inputs[port - 1][i];
                single.module->processBlock(single.module, 1);
                ASSERT_EQ(std::memcmp(&whole.out(1)[i], &single.out(1)[0], sizeof(float)), 0)
                    << "block " << block << " sample " << i;
            }
        }
    }
}

} // namespace
} // namespace qel
