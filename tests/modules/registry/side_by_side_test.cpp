// The module types that run their voices side by side give each record, bit for bit, what its own
// block callback gives: lanes of different settings and inputs, gliding controls, a record whose
// output goes nowhere among them, and as many records as fill one pass of lanes and the rest.
#include "modular/side_by_side.h"
#include "modules/envelopes/adsr.h"
#include "modules/filters/bandpass2.h"
#include "modules/filters/highpass1.h"
#include "modules/filters/lowpass1.h"
#include "modules/filters/sbandpass2.h"
#include "modules/filters/vlowpass2.h"
#include "modules/filters/vlowpass4.h"
#include "modules/oscillators/vco.h"
#include "platform/rand15.h"
#include "support/record_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::RecordRig;

struct SideBySideCase {
    const char* type;
    test::Factory factory;
    std::function<std::string(int lane)> line;
    // Messages for lane k before block b (b = 0 before the first).
    std::function<void(RecordRig& rig, int lane, int block)> settings;
    // Input `port` of lane k for one block, drawn from `random`.
    std::function<float(int port, int lane, int sample, Rand15& random)> input;
};

// Divides each draw by 16384 and subtracts 1, so a draw of 16384 gives 0.0 and a draw of 0 gives
// -1.0.
float noise(Rand15& random) { return static_cast<float>(random.next()) / 16384.0f - 1.0f; }

std::string lineOf(const char* values, int lane)
{
    // lineOf("300 0.2", 1) gives "44100 1024 300 0.2 lane1". The lane suffix gives each record its
    // own name.
    return std::string("44100 1024 ") + values + " lane" + std::to_string(lane);
}

// Each case gives the seven lanes settings that differ by lane (the k terms) and often by block
// (the block terms). A side-by-side callback that mixed up lanes or dropped a per-block change
// would therefore show in some lane's output.
const SideBySideCase kCases[] = {
    {"vco pulse", create_vco, [](int k) { return lineOf("", k); },
     [](RecordRig& rig, int k, int block) {
         // These are sent once per lane and hold for the later blocks. Port 1 then moves every
         // block: lane 2 in block 3 gets 40 + 18 + 9 = 67. The other input ports get a constant
         // per lane of (k % 3) * 0.1, so lane 4 reads 0.1 there.
         if (block == 0) {
             rig.send(4, 1);
             rig.send(5, 64);
             rig.send(7, 40);
         }
         rig.send(1, static_cast<float>(40 + 9 * k + 3 * block));
     },
     [](int port, int k, int i, Rand15& random) { return port == 1 ? 0.3f * noise(random) : (k % 3) * 0.1f; }},
    {"vco saw", create_vco, [](int k) { return lineOf("", k); },
     [](RecordRig& rig, int k, int block) {
         if (block == 0) {
             rig.send(4, 2);
             rig.send(6, 32);
         }
         // This falls by 7 per lane and 5 per block, so lane 6 in block 3 gets 100 - 42 - 15 = 43.
         // Only input port 2 carries noise, and every other port is held at zero.
         rig.send(1, static_cast<float>(100 - 7 * k - 5 * block));
     },
     [](int port, int k, int i, Rand15& random) { return port == 2 ? 0.5f * noise(random) : 0.0f; }},
    {"highpass1", create_highpass1, [](int k) { return lineOf(std::to_string(20 + 300 * k).c_str(), k); },
     [](RecordRig& rig, int k, int block) {
         // The cutoff comes from the creation line as 20 + 300k, so lane 3 is built from "44100
         // 1024 920 lane3". From block 2 on, message 1 also differs per lane, and lane 0 gets 0.
         if (block == 2)
             rig.send(1, static_cast<float>(10 * k));
     },
     [](int, int, int, Rand15& random) { return noise(random); }},
    {"lowpass1", create_lowpass1, [](int k) { return lineOf(std::to_string(200 + 700 * k).c_str(), k); },
     [](RecordRig&, int, int) {}, [](int, int, int, Rand15& random) { return noise(random); }},
    {"sbandpass2", create_sbandpass2, [](int k) { return lineOf((std::to_string(300 + 200 * k) + " 0.2").c_str(), k); },
     [](RecordRig&, int, int) {}, [](int, int, int, Rand15& random) { return noise(random); }},
    {"vlowpass2", create_vlowpass2, [](int k) { return lineOf((std::to_string(500 + 400 * k) + " 10").c_str(), k); },
     [](RecordRig& rig, int k, int block) {
         if (block == 0) {
             rig.send(3, 60);
             // Sent once in block 0, from 20 for lane 0 up to 26 for lane 6.
             rig.send(4, static_cast<float>(20 + k));
         }
         rig.send(1, static_cast<float>(50 + 8 * k - 6 * block)); // glides across the blocks
         // Every lane gets the same value here, rising by 10 per block from 30 to 60, while port 1
         // differs by lane.
         rig.send(2, static_cast<float>(30 + 10 * block));
     },
     [](int port, int k, int i, Rand15& random) { return port == 1 ? noise(random) : 0.4f * noise(random); }},
    {"vlowpass4", create_vlowpass4, [](int k) { return lineOf((std::to_string(800 + 300 * k) + " 20").c_str(), k); },
     [](RecordRig& rig, int k, int block) { rig.send(1, static_cast<float>(70 - 5 * k + 4 * block)); },
     [](int port, int, int, Rand15& random) { return port == 1 ? noise(random) : 0.2f * noise(random); }},
    {"bandpass2", create_bandpass2, [](int k) { return lineOf((std::to_string(400 + 250 * k) + " 30").c_str(), k); },
     [](RecordRig& rig, int k, int block) { rig.send(2, static_cast<float>(20 + 9 * block + k)); },
     [](int, int, int, Rand15& random) { return noise(random); }},
    {"adsr exponential", create_adsr, [](int k) { return lineOf("0.002 0.003 0.5 0.004", k); },
     [](RecordRig& rig, int k, int block) {
         // From block 1 on, message 1 runs from 0 for lane 0 up to 30 for lane 6. Odd lanes toggle
         // their gate every 60 + 37k samples, so lane 1 is high for 97 samples, then low for 97.
         if (block == 1)
             rig.send(1, static_cast<float>(5 * k));
         if (block == 2)
             rig.send(3, static_cast<float>(20 + 10 * k)); // a new sustain level, held at once
     },
     // Even lanes hold their gates, and sustain through whole blocks.
     [](int, int k, int i, Rand15&) { return k % 2 == 0 || ((i / (60 + 37 * k)) % 2) == 0 ? 1.0f : 0.0f; }},
    {"adsr linear", create_adsr, [](int k) { return lineOf("0.001 0.002 0.3 0.003", k); },
     [](RecordRig& rig, int k, int block) {
         // Sent only in block 0, while message 3 is re-sent every block with the same per-lane
         // value. Lanes with k % 3 == 0 hold the gate, and the rest toggle every 90 + 23k samples,
         // which is 113 for lane 1.
         if (block == 0)
             rig.send(5, 1);
         rig.send(3, static_cast<float>(40 + 10 * k));
     },
     [](int, int k, int i, Rand15&) { return k % 3 == 0 || ((i / (90 + 23 * k)) % 2) ? 1.0f : 0.0f; }},
};

TEST(SideBySide, GivesEveryRecordWhatItsOwnBlockGives)
{
    constexpr int kLanes = 7; // one pass of four lanes and one of three
    constexpr int kBlocks = 4;
    // Every block that the test processes uses the rig's full block length.
    constexpr int n = RecordRig::kBlock;
    for (const SideBySideCase& c : kCases) {
        SCOPED_TRACE(c.type);
        // Each lane gets two records built from the same line. One runs through its own callback,
        // and the other runs with the rest through the side-by-side callback.
        std::vector<std::unique_ptr<RecordRig>> alone, together;
        for (int k = 0; k < kLanes; ++k) {
            const std::string line = c.line(k);
            alone.push_back(std::make_unique<RecordRig>(c.factory, line.c_str()));
            together.push_back(std::make_unique<RecordRig>(c.factory, line.c_str()));
            ASSERT_NE(alone.back()->module, nullptr) << line;
        }
        BlockCallback block = nullptr; // as the first settings leave it
        SideBySideCallback sideBySide = nullptr;
        // A record of the same type whose output goes nowhere runs in neither way.
        CModule* unwired = c.factory(c.line(kLanes).c_str());
        // Its name is lane7, one past the wired lanes, and the test never fills its inputs.
        ASSERT_NE(unwired, nullptr);
        // One generator supplies each value, drawn in lane, port and sample order. Both copies of
        // a lane get the same value, while lanes and blocks get different ones.
        Rand15 random;
        for (int b = 0; b < kBlocks; ++b) {
            for (int k = 0; k < kLanes; ++k) {
                c.settings(*alone[k], k, b);
                c.settings(*together[k], k, b);
                if (!block) {
                    block = together[k]->module->processBlock;
                    // sideBySideOf must know a side-by-side form of this exact callback. A null
                    // result fails the case.
                    sideBySide = sideBySideOf(block);
                    ASSERT_NE(sideBySide, nullptr);
                }
                // Every lane must keep this callback through all blocks, because the one
                // side-by-side callback chosen above runs all of them.
                ASSERT_EQ(together[k]->module->processBlock, block);
                for (int port = 1; port <= alone[k]->module->inputCount; ++port)
                    for (int i = 0; i < n; ++i)
                        alone[k]->in(port)[i] = together[k]->in(port)[i] = c.input(port, k, i, random);
            }
            // These are the reference outputs, with one call per lane on its own.
            for (int k = 0; k < kLanes; ++k)
                alone[k]->module->processBlock(alone[k]->module, n);
            std::vector<CModule*> records;
            for (int k = 0; k < kLanes; ++k) {
                records.push_back(together[k]->module);
                // The unwired record goes in after lane 2, so eight records are passed and it sits
                // at index 3, between wired lanes.
                if (k == 2)
                    records.push_back(unwired);
            }
            sideBySide(records.data(), static_cast<int>(records.size()), n);
            // Only output 1 is compared. memcmp demands identical bits, so even a rounding
            // difference or a zero of the other sign fails.
            for (int k = 0; k < kLanes; ++k)
                ASSERT_EQ(std::memcmp(alone[k]->out(1), together[k]->out(1), n * sizeof(float)), 0)
                    << "lane " << k << " block " << b;
        }
        // Built directly by the factory, it is freed here once all blocks have run.
        freeModuleTree(unwired);
    }
}

} // namespace
} // namespace qel
