// The spring waveguide modules: delays, diffuser, scattering, limits on the delay, and the
// three-spring guitar reverb's arrivals and blend.
#include "modules/guitar/guitar_spring_reverb.h"
#include "modules/guitar/spring_reverb.h"

#include "modular/adapters.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;

float noise(int i)
{
    const uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
    return static_cast<float>((h >> 8) & 0xFFFF) / 32768.0f - 1.0f;
}

// Runs total samples of noise (or the given signal) and gathers input and output.
struct SpringRun {
    std::vector<float> in, out;
};
template <class Signal>
SpringRun runSpring(ModuleRig& rig, int total, Signal signal, int chunk = 512)
{
    SpringRun run;
    for (int done = 0; done < total;) {
        const int n = std::min(chunk, total - done);
        for (int i = 0; i < n; ++i)
            rig.in(1)[i] = signal(done + i);
        rig.run(n);
        run.in.insert(run.in.end(), rig.in(1), rig.in(1) + n);
        run.out.insert(run.out.end(), rig.out(1), rig.out(1) + n);
        done += n;
    }
    return run;
}

TEST(SpringReverb, DefaultsAtFortyFourKilohertz)
{
    ModuleRig rig(create_spring_reverb, "44100 1024 spring");
    ASSERT_NE(rig.module, nullptr) << engineDiagnostic();
    const SpringWaveguide& s = springReverbData(rig.module)->spring;
    EXPECT_EQ(s.delaySamples, 1323);
    EXPECT_EQ(s.junctionSamples, 661);
    EXPECT_EQ(s.junctionCoefficient, 0.0f);
    EXPECT_EQ(s.forwardRead, 1u);
    EXPECT_EQ(s.forwardWrite, 1323u);
    EXPECT_EQ(s.diffuserOut, 1323u);
}

TEST(SpringReverb, WithoutReturnTheOutputIsTheInputDelayedAndDiffused)
{
    struct Case {
        const char* line;
        float delay;   // 0: the default
        float g;
        int m;
        int lag;       // samples from input to output
        float scale;   // of the arriving wave, while the diffuser's own output is still silent
    } cases[] = {
        {"44100 1024 s", 0.0f, 0.0f, 0, 1322, 1.0f},
        {"44100 1024 s", 0.0f, 0.0f, 5, 1327, 1.0f},   // the all-pass passes the wave m samples late
        {"44100 1024 s", 0.0f, 0.0f, 127, 1449, 1.0f},
        {"44100 1024 s", 0.0f, 0.5f, 0, 1322, 0.5f},   // d = a (1 - g) while the output line is empty
        {"48000 1024 s", 0.01f, 0.0f, 0, 479, 1.0f},
        // 0.2 s at 192 kHz would wrap the 16384-sample lines: the longest delay they hold instead.
        {"192000 1024 s", 0.2f, 0.0f, 0, 16382, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " m " + std::to_string(c.m) + " g " + std::to_string(c.g));
        ModuleRig rig(create_spring_reverb, c.line);
        rig.send(3, 0.0f); // no far-end return
        if (c.delay > 0.0f)
            rig.send(1, c.delay);
        rig.send(6, c.g);
        rig.send(7, static_cast<float>(c.m));
        const SpringRun run = runSpring(rig, c.lag + 3000, noise);
        for (int i = 0; i < c.lag; ++i)
            ASSERT_EQ(run.out[i], 0.0f) << i;
        for (int i = c.lag; i < c.lag + 3000; ++i)
            ASSERT_EQ(run.out[i], run.in[i - c.lag] - run.in[i - c.lag] * (1.0f - c.scale)) << i;
    }
}

TEST(SpringReverb, DelayChangesCutTheTailAndOutsideValuesStayInTheLines)
{
    ModuleRig rig(create_spring_reverb, "44100 1024 s");
    runSpring(rig, 4000, noise);
    rig.send(1, 0.01f);
    const SpringRun after = runSpring(rig, 1000, [](int) { return 0.0f; });
    for (float v : after.out)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(springReverbData(rig.module)->spring.delaySamples, 441);

    // Loaded delays are not clamped by the parameter; the spring keeps them inside its lines.
    struct Case {
        const char* value;
        int delay;
    } cases[] = {{"1e9", 16383}, {"-5", 0}, {"0.1", 4410}, {"1e30", 16383}};
    for (const Case& c : cases) {
        std::istringstream state(std::string(" delay ") + c.value + "\n length_ratio 7.5\n}\n");
        rig.module->loadState(rig.module, state);
        const SpringWaveguide& s = springReverbData(rig.module)->spring;
        EXPECT_EQ(s.delaySamples, c.delay) << c.value;
        const SpringRun run = runSpring(rig, 2000, noise);
        for (float v : run.out)
            ASSERT_TRUE(std::isfinite(v)) << c.value;
    }
}

TEST(SpringReverb, SurfaceRatioScattersAndResetSilencesTheMainLines)
{
    ModuleRig rig(create_spring_reverb, "44100 1024 s");
    rig.send(4, 1.5f);
    EXPECT_FLOAT_EQ(springReverbData(rig.module)->spring.junctionCoefficient, 0.2f);
    // With scattering, energy returns before the far end: the output differs from a plain line.
    ModuleRig plain(create_spring_reverb, "44100 1024 s");
    const SpringRun a = runSpring(rig, 6000, noise);
    const SpringRun b = runSpring(plain, 6000, noise);
    EXPECT_NE(a.out, b.out);
    rig.module->reset(rig.module);
    const SpringWaveguide& s = springReverbData(rig.module)->spring;
    EXPECT_EQ(s.lowpassState, 0.0f);
    for (int i = 0; i < SpringWaveguide::kLineSize; ++i)
        ASSERT_EQ(s.forwardLine[i] + s.backwardLine[i], 0.0f) << i;
}

struct GuitarSpringRig : ModuleRig {
    GuitarSpringRig(const char* line = "44100 1024 reverb") : ModuleRig(create_guitar_spring_reverb, line) {}
    GuitarSpringReverbModule& reverb() { return *static_cast<GuitarSpringReverbModule*>(adaptedModule(module)); }
};

TEST(GuitarSpringReverb, ThreeSpringsArriveAfterTheirDelays)
{
    GuitarSpringRig rig;
    ASSERT_NE(rig.module, nullptr) << engineDiagnostic();
    EXPECT_EQ(rig.reverb().diffuserDelay, 89);
    EXPECT_EQ(rig.reverb().springs[0].delaySamples, 1543);
    EXPECT_EQ(rig.reverb().springs[1].junctionSamples, 758);
    EXPECT_FLOAT_EQ(rig.reverb().springs[2].junctionCoefficient, -0.10680687f);
    rig.send(1, 0.5f);
    runSpring(rig, 100, [](int) { return 0.0f; });
    rig.module->reset(rig.module);
    EXPECT_FLOAT_EQ(rig.reverb().mix.gainA.current, 0.8525206f);
    EXPECT_FLOAT_EQ(rig.reverb().mix.gainB.current, 0.8525206f);
    const SpringRun run = runSpring(rig, 2500, [](int i) { return i == 0 ? 1.0f : 0.0f; });
    EXPECT_FLOAT_EQ(run.out[0], 0.8525206f);
    for (int i = 1; i < 1542; ++i)
        ASSERT_EQ(run.out[i], 0.0f) << i;
    for (int arrival : {1542, 1674, 1807})
        EXPECT_GT(std::fabs(run.out[arrival] - run.out[arrival - 1]), 0.05f) << arrival;
    for (int quiet : {1600, 1700, 1900})
        EXPECT_LT(std::fabs(run.out[quiet] - run.out[quiet - 1]), 0.02f) << quiet;
}

TEST(GuitarSpringReverb, BypassesPauseOrDropTheTail)
{
    // Mix 0 and settled: the exact dry signal.
    GuitarSpringRig rig;
    const SpringRun dry = runSpring(rig, 3000, noise);
    EXPECT_EQ(dry.out, dry.in);
    // Just above position 0 the blend starts with a dry gain near 0.9743.
    rig.send(1, 1.5f, kMessagePosition);
    EXPECT_NEAR(rig.reverb().mix.gainA.target, 0.9743092f, 0.01f);

    // Mix back to 0 pauses the springs; on again, the tail goes on where it stopped.
    GuitarSpringRig paused;
    paused.send(1, 0.5f);
    runSpring(paused, 3000, noise);
    paused.send(1, 0.0f);
    runSpring(paused, 100, noise); // the gains settle
    const SpringRun bypassed = runSpring(paused, 1000, noise);
    EXPECT_EQ(bypassed.out, bypassed.in);
    paused.send(1, 0.5f);
    const SpringRun tail = runSpring(paused, 500, [](int) { return 0.0f; });
    EXPECT_NE(tail.out[100], 0.0f);
    GuitarSpringRig running;
    running.send(1, 0.5f);
    runSpring(running, 3000, noise);

    // Off and on again: silent springs.
    running.send(65535, 0.0f);
    const SpringRun off = runSpring(running, 512, noise);
    EXPECT_EQ(off.out, off.in);
    running.send(65535, 1.0f);
    const SpringRun on = runSpring(running, 1500, [](int) { return 0.0f; });
    for (float v : on.out)
        ASSERT_EQ(v, 0.0f);
}

TEST(SpringReverbs, ProcessingNeitherAllocatesNorLocks)
{
    for (test::Factory factory : {test::Factory(create_spring_reverb), test::Factory(create_guitar_spring_reverb)}) {
        ModuleRig rig(factory, "44100 1024 s");
        rig.send(1, 0.3f);
        rig.fillAll(0.25f);
        test::RealtimeWatch watch;
        for (int k = 0; k < 10; ++k)
            rig.run(512);
        rig.module->reset(rig.module);
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_EQ(watch.counts().locks, 0);
    }
}

} // namespace
} // namespace qel
