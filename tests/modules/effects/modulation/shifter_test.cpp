// The pitch shifter: its fresh delay and read-backs, an octave up measured by an outside FFT, the
// coarse and fine laws with their read-backs, an unconnected pitch input, the state lines, and
// heads that stay on the ring whatever the shift and the pitch.
#include "modules/effects/modulation/shifter.h"

#include "dsp/fast_pow2.h"
#include "support/record_rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace qel {
namespace {

using test::RecordRig;

TEST(Shifter, FreshItDelaysByOnePeriodOfMiddleCAndReadsBackNoShift)
{
    for (const int rate : {44100, 48000, 96000}) {
        RecordRig rig(create_shifter, (std::to_string(rate) + " 512 shift").c_str());
        ASSERT_NE(rig.module, nullptr);
        // Fresh, the panel reads 261 on id 9, coarse and fine at 64, and range at position 2.
        EXPECT_EQ(rig.panel(9), std::make_pair(261, 0));
        EXPECT_EQ(rig.panel(1).first, 64);
        EXPECT_EQ(rig.panel(2).first, 64);
        EXPECT_EQ(rig.panel(3).first, 2);
        // Head 2 alone, at v = rate / 261.62: the impulse comes out at v + 0.5 samples.
        const float v = static_cast<float>(rate) / fastPow2(8.03133f);
        if (rate == 44100) {
            EXPECT_NEAR(v + 0.5f, 169.06f, 0.01f);
        }
        // The integer delay and the fraction in 64ths pick the row of the fraction table: 168 and
        // the 0.56 fraction at 44100 Hz.
        const int whole = static_cast<int>(v);
        const int step = static_cast<int>((v - static_cast<float>(whole)) * 64.0f);
        rig.fillAll(0.0f);
        rig.in(1)[0] = 1.0f;
        rig.run(RecordRig::kBlock);
        for (int i = 0; i < RecordRig::kBlock; ++i) {
            const int k = i - whole;
            // The impulse is spread over three taps, k0, k1 and k2 of that row, starting at sample
            // `whole`; everything else is zero.
            const float expected = k == 0 ? kFracTable.k0[step] : k == 1 ? kFracTable.k1[step]
                                                             : k == 2 ? kFracTable.k2[step] : 0.0f;
            ASSERT_FLOAT_EQ(rig.out(1)[i], expected) << rate << " Hz at " << i;
        }
        // With no shift the head never moves from 0.
        EXPECT_EQ(shifterData(rig.module)->head, 0.0f);
    }
}

TEST(Shifter, RangeThreeTurnsA440HzSineInto880Hz)
{
    const int rate = 44100;
    RecordRig rig(create_shifter, "44100 512 shift");
    // Range position 3 reports once on id 9, which then reads 523.
    rig.send(3, 3.0f);
    EXPECT_EQ(rig.takeReports(), std::vector<int>{9});
    EXPECT_EQ(rig.panel(9).first, 523);
    EXPECT_EQ(rig.panel(3).first, 3);
    // Pitch input is 440 Hz given as octaves over 261.62 Hz; the other control inputs stay at 0.
    rig.fill(2, static_cast<float>(std::log2(440.0 / 261.62)));
    rig.fill(3, 0.0f);
    rig.fill(4, 0.0f);
    // 65536 samples, about 1.5 s at 44100 Hz.
    const int n = 1 << 16;
    std::vector<float> out;
    for (int done = 0; done < n; done += RecordRig::kBlock) {
        for (int i = 0; i < RecordRig::kBlock; ++i)
            rig.in(1)[i] = static_cast<float>(std::sin(2.0 * M_PI * 440.0 * (done + i) / rate));
        rig.run(RecordRig::kBlock);
        out.insert(out.end(), rig.out(1), rig.out(1) + RecordRig::kBlock);
    }
    // The process id in the file name keeps test runs in parallel from writing the same file.
    const std::string path = testing::TempDir() + "shifter_octave_" + std::to_string(::getpid()) + ".txt";
    {
        std::ofstream file(path);
        file.precision(9);
        // Drops the first 4096 samples, so the start of the run does not enter the spectrum.
        for (std::size_t i = 4096; i < out.size(); ++i)
            file << out[i] << "\n";
    }
    const test::CommandResult result = test::runCommand(std::string(test::systemPython()) + " " + KORVEX_TEST_DIR +
                                                        "/spectrum_peak.py " + path + " " + std::to_string(rate));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The script prints the peak frequency, which must be within 2 Hz of 880.
    EXPECT_NEAR(std::stod(result.output), 880.0, 2.0);
}

TEST(Shifter, CoarseAndFineLawsWithTheirReadBacks)
{
    const struct {
        int id;
        float v;
        float octaves;
        float tolerance;
    } cases[] = {
        {1, 0.0f, -2.3874702f, 1e-6f}, {1, 64.0f, 0.0f, 3e-7f},     {1, 127.0f, 3.2563798f, 1e-5f},
        {2, 63.0f, -0.00112f, 5e-6f},  {2, 64.0f, 0.0f, 0.0f},      {2, 65.0f, 0.00112f, 5e-6f},
        {2, 0.0f, -0.25f, 1e-4f},      {2, 127.0f, 0.2449f, 1e-4f},
    };
    for (const auto& c : cases) {
        RecordRig rig(create_shifter, "44100 512 shift");
        rig.send(c.id, c.v);
        const ShifterData& d = *shifterData(rig.module);
        EXPECT_NEAR(c.id == 1 ? d.coarse : d.fine, c.octaves, c.tolerance) << c.id << " at " << c.v;
        EXPECT_FLOAT_EQ(d.shift, d.coarse + d.fine);
        // Each read-back is the integer position sent, with a second value of 0.
        EXPECT_EQ(rig.panel(c.id), std::make_pair(static_cast<int>(c.v), 0)) << c.id << " at " << c.v;
        // Each coarse or fine change reports once, on id 9.
        EXPECT_EQ(rig.takeReports(), std::vector<int>{9});
    }
    RecordRig rig(create_shifter, "44100 512 shift");
    rig.send(5, 32.0f);
    rig.send(6, 96.0f, kMessagePosition);
    rig.send(4, 50.0f); // no effect
    EXPECT_EQ(rig.panel(5).first, 32);
    EXPECT_EQ(rig.panel(6).first, 96);
    // Id 4 ignores the message and reads back a second value of 1; none of these sends report.
    EXPECT_EQ(rig.panel(4).second, 1);
    EXPECT_TRUE(rig.takeReports().empty());
    rig.send(3, 100.0f, kMessageValue); // kind 7 acts as 0: two octaves down
    EXPECT_EQ(shifterData(rig.module)->range, -2);
}

TEST(Shifter, AnUnconnectedPitchInputCountsAsZero)
{
    // The rig feeds its pitch input 0 explicitly; the graph module below has only its audio input
    // connected.
    RecordRig connected(create_shifter, "48000 512 a");
    connected.fillAll(0.0f);
    test::TestGraph graph;
    BufferPool* pool = createBufferPool(RecordRig::kBlock);
    CModule* module = create_shifter("48000 512 b");
    appendChildModule(graph.root, module);
    CModule* source = graph.add("in", 0, 1);
    CModule* sink = graph.add("out", 1, 0);
    connectPorts(source, 1, module, 1);
    connectPorts(module, 1, sink, 1);
    assignPortBuffers(pool, graph.root);
    // A fine shift upwards, so that the heads move and the distance matters.
    ParameterMessage up;
    // A float position of 100 on fine, delivered to both modules, shifts upward.
    up.kind = kMessagePositionFloat;
    up.parameterId = 2;
    up.value.f = 100.0f;
    for (CModule* m : {connected.module, module})
        deliverModuleMessage(m, &up);
    for (int b = 0; b < 8; ++b) {
        for (int i = 0; i < RecordRig::kBlock; ++i) {
            const float x = static_cast<float>(std::sin(0.05 * (b * RecordRig::kBlock + i)));
            connected.in(1)[i] = x;
            getOutputSamples(source, 1)[i] = x;
        }
        connected.run(RecordRig::kBlock);
        // processBlock is called directly, with the pool-assigned buffers as its ports.
        module->processBlock(module, RecordRig::kBlock);
        for (int i = 0; i < RecordRig::kBlock; ++i)
            ASSERT_EQ(getInputSamples(sink, 1)[i], connected.out(1)[i]) << b << " " << i;
    }
    destroyBufferPool(pool);
}

TEST(Shifter, StateLinesRoundTripAndReport)
{
    RecordRig rig(create_shifter, "44100 512 shift");
    rig.send(1, 80.0f);
    rig.send(2, 70.0f);
    rig.send(3, 4.0f);
    rig.send(5, 16.0f);
    rig.send(6, 8.0f);
    const std::string text = rig.saveText();
    std::istringstream lines(text);
    std::string first;
    std::getline(lines, first);
    // The first saved line starts with the name "coarse", padded into a 16-character field.
    EXPECT_EQ(first.substr(0, 16), "   coarse       ");
    EXPECT_EQ(test::savedValue(text, "range"), "2");
    // Positions 16 and 8 on ids 5 and 6 save as 0.25 and 0.125, that is position / 64.
    EXPECT_EQ(test::savedValue(text, "modulation1"), "0.25");
    EXPECT_EQ(test::savedValue(text, "modulation2"), "0.125");
    RecordRig copy(create_shifter, "44100 512 copy");
    // An unknown trailing "other 5" is ignored: the copy saves the same text.
    copy.load(text + " other 5");
    EXPECT_EQ(copy.saveText(), text);
    EXPECT_FLOAT_EQ(shifterData(copy.module)->shift, shifterData(rig.module)->shift);
    // Loading reports each panel id once, in id order, ending with the readout on 9.
    EXPECT_EQ(copy.takeReports(), (std::vector<int>{1, 2, 3, 5, 6, 9}));
    for (int id : {1, 2, 3, 5, 6, 9})
        EXPECT_EQ(copy.panel(id), rig.panel(id)) << id;
}

TEST(Shifter, HeadsStayOnTheRingWhateverTheShiftAndThePitch)
{
    // Range 125 octaves makes the ratio huge, a high pitch input makes the distance tiny (held to
    // 2), a very low one makes it long (held to 4094), and values that are not numbers come too.
    const struct {
        float range;     // controller position
        float pitch;
        float modulation; // on input 3, with "Mod #1" at 64
    } cases[] = {
        {127.0f, 0.0f, 0.0f}, {0.0f, 12.0f, 0.0f}, {4.0f, -9.0f, 0.0f}, {2.0f, 0.0f, 300.0f},
        {2.0f, NAN, 0.0f},    {2.0f, 0.0f, NAN},   {127.0f, 20.0f, -1e30f},
    };
    for (const auto& c : cases) {
        RecordRig rig(create_shifter, "96000 512 shift");
        rig.send(3, c.range);
        rig.send(5, 64.0f);
        rig.fill(2, c.pitch);
        rig.fill(3, c.modulation);
        rig.fill(4, 0.0f);
        // 20 blocks per case, checking after each block that the head stays in [0, 4094] and no
        // output passes 2.
        for (int b = 0; b < 20; ++b) {
            for (int i = 0; i < RecordRig::kBlock; ++i)
                rig.in(1)[i] = static_cast<float>(std::sin(0.01 * (b * RecordRig::kBlock + i)));
            rig.run(RecordRig::kBlock);
            const float a = shifterData(rig.module)->head;
            ASSERT_TRUE(a >= 0.0f && a <= 4094.0f) << c.range << " " << c.pitch << " " << c.modulation << ": " << a;
            for (int i = 0; i < RecordRig::kBlock; ++i)
                ASSERT_LE(std::abs(rig.out(1)[i]), 2.0f) << c.range << " " << c.pitch << " " << c.modulation;
        }
    }
    // The distance is held to 2 for a high pitch or NaN and to 4094 for a low pitch; at pitch 0 it
    // is the unclamped rate / 261.62.
    EXPECT_EQ(shifterHeadDistance(44100.0f, 20.0f), 2.0f);
    EXPECT_EQ(shifterHeadDistance(44100.0f, -9.0f), 4094.0f);
    EXPECT_EQ(shifterHeadDistance(44100.0f, NAN), 2.0f);
    EXPECT_FLOAT_EQ(shifterHeadDistance(44100.0f, 0.0f), 44100.0f / fastPow2(8.03133f));
}

TEST(Shifter, TheFactoryRefusesBadLines)
{
    // An empty line, a missing name, a zero rate and a negative rate each return null.
    for (const char* bad : {"", "44100 512", "0 512 x", "-1 512 x"})
        EXPECT_EQ(create_shifter(bad), nullptr) << bad;
}

} // namespace
} // namespace qel
