/*
 * Tests the single-tube and four-tube modules: which creation lines they refuse and how the single
 * tube's network is laid out. It checks the impulse response before and after a decay message, and
 * the resonance peaks measured by a reference Python script. It also checks the scattering at the
 * four-tube junctions, an impulse's arrival and echo through them, and that playing and messages
 * allocate and lock nothing. Spectral checks write the output as raw float32 to a temporary file
 * and read the script's answer from its output.
 */
#include "modules/wave_guide/tube.h"
#include "modules/wave_guide/tube4.h"

#include "support/module_rig.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace qel;
using qel::test::Factory;
using qel::test::ModuleRig;

constexpr double kPi = 3.14159265358979323846;

// Runs the reference script through the system Python with the given arguments and returns what it
// prints; a non-zero exit fails the calling test.
std::string runReference(const std::string& arguments)
{
    const auto run = qel::test::runCommand(std::string(qel::test::systemPython()) + " " + KORVEX_TEST_DIR +
                                           "/wave_guide_reference.py " + arguments);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return run.output;
}

// Impulse response of a rig's module, rendered in chunks of the given size.
std::vector<float> impulseResponse(ModuleRig& rig, int total, int chunk)
{
    std::vector<float> out;
    for (int done = 0; done < total;) {
        // The last chunk is cut short, so exactly total samples come out even when chunk does not
        // divide it.
        const int n = std::min(chunk, total - done);
        rig.fill(1, 0.0f);
        // Only the first sample of the first chunk carries the impulse; fill clears every later
        // chunk.
        if (done == 0)
            rig.in(1)[0] = 1.0f;
        rig.run(n);
        out.insert(out.end(), rig.out(1), rig.out(1) + n);
        done += n;
    }
    return out;
}

// Control 1 takes the decay position.
void decay(ModuleRig& rig, int position)
{
    rig.send(1, static_cast<float>(position), kMessagePosition);
}

TEST(TubeFactories, LinesWithoutUsableValuesMakeNoModule)
{
    // The tube reads rate, 512, radius, length, ending and name; tube4 takes four radius-length
    // pairs before the ending. A missing name or field, a non-positive or nan rate or radius, and
    // a negative, nan, infinite or over-1000 length make no module, while a length of 0 is
    // accepted.
    const struct {
        Factory factory;
        const char* line;
        bool made;
    } cases[] = {
        {create_tube, "44100 512 0.01 0.3 0 t", true},
        {create_tube, "44100 512 0.01 0 1 t", true},      // shorter than a sample: still a tube
        {create_tube, "44100 512 0.01 1000 1 t", true},   // the catalogue's longest
        {create_tube, "44100 512 0.01 0.3 0", false},     // no name
        {create_tube, "44100 512 0.01 0.3", false},
        {create_tube, "", false},
        {create_tube, "0 512 0.01 0.3 0 t", false},
        {create_tube, "-44100 512 0.01 0.3 0 t", false},
        {create_tube, "nan 512 0.01 0.3 0 t", false},
        {create_tube, "44100 512 0.01 -0.3 0 t", false},
        {create_tube, "44100 512 0.01 1000.5 0 t", false},
        {create_tube, "44100 512 0.01 inf 0 t", false},
        {create_tube, "44100 512 0.01 nan 0 t", false},
        {create_tube, "44100 512 0 0.3 0 t", false},
        {create_tube, "44100 512 -0.01 0.3 0 t", false},
        {create_tube, "44100 512 inf 0.3 0 t", false},
        {create_tube, "44100 512 nan 0.3 0 t", false},
        {create_tube4, "44100 512 0.01 0.1 0.02 0.1 0.01 0.1 0.02 0.1 1 t", true},
        {create_tube4, "44100 512 0.01 0.1 0.02 0.1 0.01 0.1 0.02 0.1 1", false},
        {create_tube4, "44100 512 0.01 0.1 0.02 0.1 0.01 0.1 0.02 1 t", false},
        {create_tube4, "0 512 0.01 0.1 0.02 0.1 0.01 0.1 0.02 0.1 1 t", false},
        {create_tube4, "44100 512 0.01 0.1 0.02 0.1 0 0.1 0.02 0.1 1 t", false},
        {create_tube4, "44100 512 0.01 0.1 0.02 0.1 0.01 0.1 0.02 -1 1 t", false},
        {create_tube4, "44100 512 0.01 0.1 0.02 2000 0.01 0.1 0.02 0.1 1 t", false},
    };
    for (const auto& c : cases) {
        CModule* record = c.factory(c.line);
        EXPECT_EQ(record != nullptr, c.made) << c.line;
        if (record) {
            EXPECT_EQ(record->inputCount, 1);
            EXPECT_EQ(record->outputCount, 1);
            EXPECT_STREQ(record->instanceName, "t");
            freeModuleTree(record);
        }
    }
}

TEST(Tube, NetworkIsOneCylinderWithItsEndInputAndOutput)
{
    // Ending 0 makes a closed end and 1, 7 and -1 all make an open one. The ring has 2 * delay + 2
    // cells: 0.3 m at 44100 Hz is 38 samples each way, so 78, and a 0 m tube still gets 2.
    const struct {
        const char* line;
        int32_t kind;
        int32_t cells;
    } cases[] = {
        {"44100 512 0.01 0.3 0 a", kClosedEnd, 78},
        {"44100 512 0.01 0.3 1 a", kOpenEnd, 78},
        {"44100 512 0.01 0.3 7 a", kOpenEnd, 78},
        {"44100 512 0.01 0.3 -1 a", kOpenEnd, 78},
        {"48000 512 0.02 1 0 a", kClosedEnd, 2 * 139 + 2},
        {"44100 512 0.02 0 1 a", kOpenEnd, 2},
    };
    for (const auto& c : cases) {
        CModule* record = create_tube(c.line);
        ASSERT_NE(record, nullptr) << c.line;
        EXPECT_STREQ(record->typeName, "tube");
        const t_resonator* r = resonator_data(record);
        ASSERT_EQ(r->cylinders.size(), 1u);
        EXPECT_EQ(r->cylinders[0].name, "init1");
        EXPECT_EQ(r->cylinders[0].ring->n, c.cells) << c.line;
        EXPECT_TRUE(r->nodes.empty());
        ASSERT_EQ(r->terminations.size(), 1u);
        EXPECT_EQ(r->terminations[0].kind, c.kind) << c.line;
        EXPECT_EQ(r->terminations[0].end, kRightEnd);
        ASSERT_EQ(r->inputs.size(), 1u);
        // The pressure input drives the left end while the right end terminates, so a wave crosses
        // the tube once before its first reflection.
        EXPECT_EQ(r->inputs[0].end, kLeftEnd);
        EXPECT_EQ(r->inputs[0].kind, kPressureInput);
        ASSERT_EQ(r->outputs.size(), 1u);
        EXPECT_EQ(r->outputs[0].step, output_step_single);
        // A fresh record has no loss, no configurations and no crossfade.
        EXPECT_EQ(r->damping_coef, 0.0f);
        EXPECT_TRUE(r->configs.empty());
        EXPECT_EQ(r->crossfade, 0);
        freeModuleTree(record);
    }
}

TEST(Tube, UntilADecayArrivesAnImpulseComesOutOnceAfterTheOneWayDelay)
{
    // The source end absorbs whatever comes back while damping_coef is 0: the end's reflection of
    // the impulse (0.99, or the radiating end's short filter response) and no echo after it.
    const struct {
        int ending;
        int chunk;
    } cases[] = {{0, 512}, {0, 1}, {0, 37}, {1, 512}, {1, 100}};
    for (const auto& c : cases) {
        const std::string line = "44100 512 0.01 0.3 " + std::to_string(c.ending) + " t";
        ModuleRig rig(create_tube, line.c_str());
        ASSERT_NE(rig.module, nullptr);
        const t_termination& end = resonator_data(rig.module)->terminations[0];
        const std::vector<float> out = impulseResponse(rig, 4000, c.chunk);
        // x1 and y1 hold the state of the open end's first-order filter, y[i] = b (x[i] + x[i-1])
        // - a y[i-1], fed the impulse that reaches the end at sample 38.
        double x1 = 0.0, y1 = 0.0;
        for (size_t i = 0; i < out.size(); ++i) {
            const double x = i == 38 ? 1.0 : 0.0;
            double expected = 0.0;
            if (c.ending == 0) {
                expected = 0.99 * x;
            } else {
                expected = (x + x1) * end.b - y1 * end.a;
                x1 = x;
                y1 = expected;
            }
            // Every one of the 4000 samples is compared for each chunk size, which shows the block
            // size changes nothing.
            EXPECT_NEAR(out[i], expected, 1e-6) << "ending " << c.ending << " chunk " << c.chunk << " sample " << i;
        }
        // At the arrival itself, the closed end gives 0.99 and the open end gives its filter's b.
        EXPECT_NEAR(out[38], c.ending == 0 ? 0.99 : end.b, 1e-6);
    }
}

TEST(Tube, RingsAtTheQuarterWaveOrOpenPipeResonancesOnceDecayIsHigh)
{
    // 0.3 m at 44.1 kHz: k = 38 samples each way. Closed: odd multiples of fs/(4k); open: the
    // peaks that the round trip and the radiating end's filter give, just below multiples of fs/(2k).
    const float fs = 44100.0f;
    const int k = 38;
    // 44100 / 152 is about 290.1 Hz, so the closed tube's partials lie near 290, 870, 1451 and
    // 2031 Hz.
    const double quarter = fs / (4.0 * k);
    const double radius = 0.01;
    for (int ending : {0, 1}) {
        const std::string line = "44100 512 0.01 0.3 " + std::to_string(ending) + " t";
        ModuleRig rig(create_tube, line.c_str());
        ASSERT_NE(rig.module, nullptr);
        // The top position gives the longest ring, so the peaks stand clear in the 131072-sample
        // response.
        decay(rig, 127);
        const float damping = resonator_data(rig.module)->damping_coef;
        const std::vector<float> out = impulseResponse(rig, 1 << 17, 512);

        std::vector<double> expected;
        if (ending == 0) {
            for (int m : {1, 3, 5, 7})
                expected.push_back(m * quarter);
        } else {
            // The script is given the tube's radius, 343.54, the rate, k, the loss, 0.9 quarter
            // and the four multiples of fs/(2k), and must print exactly four frequencies.
            std::ostringstream args;
            args << "pipe_peaks " << radius << " 343.54 " << fs << " " << k << " " << damping << " "
                 << quarter * 0.9;
            for (int m : {1, 2, 3, 4})
                args << " " << m * 2.0 * quarter;
            std::istringstream reference(runReference(args.str()));
            for (double f = 0.0; reference >> f;)
                expected.push_back(f);
            ASSERT_EQ(expected.size(), 4u);
            // Nearly harmonic, and below the multiples of fs/(2k) by more than the tolerance.
            for (size_t m = 0; m < expected.size(); ++m)
                EXPECT_LT(expected[m], (m + 1) * 2.0 * quarter * 0.99);
        }

        // The process id keeps concurrent runs from sharing the file, which holds raw native
        // float32 samples.
        const std::string path = testing::TempDir() + std::to_string(getpid()) + "_tube_ring.f32";
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(out.data(), sizeof(float), out.size(), file), out.size());
        std::fclose(file);
        std::ostringstream args;
        // peaks prints a peak frequency and a ratio for each expected partial, in order; each peak
        // must land within 0.5 % and its ratio must exceed 1000.
        args << "peaks " << path << " " << fs << " " << quarter * 0.8;
        for (double f : expected)
            args << " " << f;
        std::istringstream measured(runReference(args.str()));
        for (double f : expected) {
            double peak = 0.0, ratio = 0.0;
            ASSERT_TRUE(measured >> peak >> ratio);
            EXPECT_NEAR(peak, f, 0.005 * f) << "ending " << ending;
            EXPECT_GT(ratio, 1000.0) << "ending " << ending << " partial at " << f;
        }
        std::remove(path.c_str());
    }
}

TEST(Tube4, JunctionsReflectTheAreaContrastOfNeighbouringTubes)
{
    const struct {
        float radii[4];
    } cases[] = {
        {{0.01f, 0.01f, 0.01f, 0.01f}},
        {{0.01f, 0.02f, 0.005f, 0.005f}},
        {{0.03f, 0.01f, 0.02f, 0.04f}},
    };
    for (const auto& c : cases) {
        char line[160];
        // Lengths 0.1, 0.2, 0.05 and 0.15 and ending 0 stay fixed; only the radii vary.
        std::snprintf(line, sizeof line, "44100 512 %g 0.1 %g 0.2 %g 0.05 %g 0.15 0 t4", c.radii[0], c.radii[1],
                      c.radii[2], c.radii[3]);
        CModule* record = create_tube4(line);
        ASSERT_NE(record, nullptr) << line;
        EXPECT_STREQ(record->typeName, "tube4");
        const t_resonator* r = resonator_data(record);
        ASSERT_EQ(r->cylinders.size(), 4u);
        ASSERT_EQ(r->nodes.size(), 3u);
        for (int j = 0; j < 3; ++j) {
            const t_node& node = r->nodes[static_cast<size_t>(j)];
            const double a1 = kPi * c.radii[j] * c.radii[j], a2 = kPi * c.radii[j + 1] * c.radii[j + 1];
            EXPECT_EQ(node.type, kTwoPortJunction) << line;
            EXPECT_EQ(node.step, two_port_step);
            // The contrast comes from areas: 0.01 against 0.02 gives (1 - 4) / (1 + 4) = -0.6, and
            // equal radii give 0.
            EXPECT_NEAR(node.scattering, (a1 - a2) / (a1 + a2), 1e-6) << line << " junction " << j + 2;
            EXPECT_EQ(r->cylinders[static_cast<size_t>(j)].node_right, &node);
            EXPECT_EQ(r->cylinders[static_cast<size_t>(j) + 1].node_left, &node);
        }
        // Ending 0 closes the right end of the last tube; input at the first tube and output at
        // the last mean the wave crosses all three junctions.
        EXPECT_EQ(r->terminations[0].name, "init4");
        EXPECT_EQ(r->terminations[0].kind, kClosedEnd);
        EXPECT_EQ(r->inputs[0].name, "init1");
        EXPECT_EQ(r->inputs[0].step, input_step);
        EXPECT_EQ(r->outputs[0].name, "init4");
        EXPECT_EQ(r->outputs[0].step, output_step_single);
        freeModuleTree(record);
    }
}

TEST(Tube4, ImpulseArrivesThroughTheJunctionsTimesThreeAndEchoesWithDampingAtEveryCylinder)
{
    // Lengths of 10, 20, 5 and 15 samples each way at 44.1 kHz: 50 samples to the end.
    const auto lengthFor = [](int samples) { return (samples + 0.5) / (0.0029108692 * 44100.0); };
    const int oneWay = 50;
    const struct {
        float radii[4];
        int decayPosition;
    } cases[] = {
        {{0.01f, 0.01f, 0.01f, 0.01f}, 0},
        {{0.01f, 0.01f, 0.01f, 0.01f}, 127},
        {{0.01f, 0.01f, 0.01f, 0.01f}, 64},
        {{0.01f, 0.02f, 0.005f, 0.005f}, 0},
    };
    for (const auto& c : cases) {
        char line[200];
        std::snprintf(line, sizeof line, "44100 512 %g %.9g %g %.9g %g %.9g %g %.9g 0 t4", c.radii[0], lengthFor(10),
                      c.radii[1], lengthFor(20), c.radii[2], lengthFor(5), c.radii[3], lengthFor(15));
        ModuleRig rig(create_tube4, line);
        ASSERT_NE(rig.module, nullptr) << line;
        decay(rig, c.decayPosition);
        const t_resonator* r = resonator_data(rig.module);
        const double d = r->damping_coef;
        double transmission = 1.0;
        // Each junction transmits 1 + scattering. For radii 0.01, 0.02, 0.005 and 0.005 this gives
        // 0.4 * 1.882 * 1 = 0.753, so the arrival at sample 50 is 3 * 0.99 * 0.753, about 2.236.
        for (const t_node& node : r->nodes)
            transmission *= 1.0 + node.scattering;
        // 4 * 50 + 10 samples reach past the echo at 3 * 50.
        const std::vector<float> out = impulseResponse(rig, 4 * oneWay + 10, 64);
        const bool equal = c.radii[1] == c.radii[0];
        for (size_t i = 0; i < out.size(); ++i) {
            double expected = 0.0;
            if (i == oneWay)
                expected = 3.0 * 0.99 * transmission;
            else if (equal && i == 3 * oneWay) // the left-going wave scaled at four left ends
                expected = 3.0 * 0.99 * -0.99 * d * d * d * d;
            // With unequal radii the junctions also reflect, so only samples up to the arrival are
            // checked; with equal ones every sample is checked, and all but the two named ones
            // must be 0.
            if (equal || i <= static_cast<size_t>(oneWay)) {
                EXPECT_NEAR(out[i], expected, 1e-5) << line << " decay " << c.decayPosition << " sample " << i;
            }
        }
    }
}

TEST(Tube4, BlocksAndMessagesAllocateNothing)
{
    ModuleRig rig(create_tube4, "44100 512 0.01 0.1 0.02 0.2 0.015 0.05 0.01 0.15 1 t4");
    ASSERT_NE(rig.module, nullptr);
    rig.fill(1, 0.25f);
    qel::test::RealtimeWatch watch;
    // Each position is followed by a parameter read and blocks of 512 and 17 samples, all inside
    // the watch.
    for (int position : {0, 64, 127}) {
        decay(rig, position);
        ParameterMessage report;
        rig.module->getParameterValue(rig.module, 1, &report);
        rig.run(512);
        rig.run(17);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
