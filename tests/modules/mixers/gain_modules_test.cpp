// The five object gains: ramp lengths, modulation laws, controller following, reset, ports.
#include "modules/mixers/mono_gain.h"
#include "modules/mixers/mono_gain_volume_cc7.h"
#include "modules/mixers/plain_gain.h"
#include "modules/mixers/stereo_gain.h"
#include "modules/mixers/stereo_gain_volume_cc7.h"

#include "modular/wires.h"
#include "dsp/fast_pow2.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::Factory;
using test::ModuleRig;

struct GainType {
    const char* id;
    Factory factory;
    int channels;
};
// The three gains that take a companion modulator at parameter 2744; the controller forms are
// listed separately below.
const GainType kModulatedGains[] = {
    {"stereo_gain", create_stereo_gain, 2},
    {"mono_gain", create_mono_gain, 1},
    {"plain_gain", create_plain_gain, 1},
};

TEST(GainModules, GainGlidesInEqualStepsOverItsRampLength)
{
    struct Case {
        Factory factory;
        int rate;
        int length;
    };
    // Ramp lengths are 0.1 s for stereo and mono (4410 at 44100 Hz, 4800 at 48000 Hz). For plain
    // they are 0.01 s: 441, and 220 at 22050 Hz, where 220.5 is cut down.
    const Case cases[] = {
        {create_stereo_gain, 44100, 4410}, {create_mono_gain, 44100, 4410}, {create_plain_gain, 44100, 441},
        {create_stereo_gain, 48000, 4800}, {create_plain_gain, 22050, 220},
    };
    for (const Case& c : cases) {
        const std::string line = std::to_string(c.rate) + " 1024 g";
        ModuleRig rig(c.factory, line.c_str());
        ASSERT_NE(rig.module, nullptr);
        SCOPED_TRACE(std::string(rig.module->typeName) + " at " + line);
        rig.fillAll(1.0f);
        rig.send(1, 0.5f);
        // length + 100 samples in blocks of 300 make the ramp cross several block boundaries.
        auto outs = rig.collectAll(c.length + 100, 300);
        for (const std::vector<float>& out : outs) {
            EXPECT_EQ(out[0], 1.0f); // the first sample still has the old gain
            // Going from 1 to 0.5 over length steps, each step is -0.5 / length, for example about
            // -1.13e-4 for 4410 steps.
            const float step = -0.5f / static_cast<float>(c.length);
            for (int i = 1; i < c.length; ++i)
                ASSERT_NEAR(out[i] - out[i - 1], step, 2e-6f) << i;
            // The last ramp sample is still one step short; the output is exactly 0.5 only from
            // sample length on.
            EXPECT_NE(out[c.length - 1], 0.5f);
            EXPECT_EQ(out[c.length], 0.5f);
            EXPECT_EQ(out.back(), 0.5f);
        }
    }
}

TEST(GainModules, CompanionAddsOrScalesInOctaves)
{
    struct Case {
        Factory factory;
        float gain;
        float companion;
        float expected;
    };
    // The companion goes to parameter 2744. Stereo and mono add it to the gain and floor the sum
    // at 0: 0.5 + 0.25 = 0.75, and 1 - 2 gives 0. Plain multiplies by 2 to the companion: 1 × 2⁻²
    // = 0.25. A negative gain is clamped to 0 first, so mono gives 0 + 0.5 and plain gives 0 × 8.
    const Case cases[] = {
        {create_stereo_gain, 1.0f, -2.0f, 0.0f}, // floored at 0
        {create_mono_gain, 1.0f, -2.0f, 0.0f},
        {create_plain_gain, 1.0f, -2.0f, 0.25f},
        {create_plain_gain, 1.0f, 1.0f, 2.0f},
        {create_plain_gain, 3.0f, 0.5f, 3.0f * fastPow2(0.5f)}, // the polynomial power of two
        {create_stereo_gain, 0.5f, 0.25f, 0.75f},
        {create_mono_gain, 2.0f, -0.5f, 1.5f},
        {create_stereo_gain, -1.0f, 0.0f, 0.0f}, // a negative gain is clamped by the parameter
        {create_mono_gain, -1.0f, 0.5f, 0.5f},
        {create_plain_gain, -1.0f, 3.0f, 0.0f},
    };
    for (const Case& c : cases) {
        ModuleRig rig(c.factory, "44100 1024 g");
        SCOPED_TRACE(std::string(rig.module->typeName) + " gain " + std::to_string(c.gain) + " companion " +
                     std::to_string(c.companion));
        rig.fillAll(2.0f);
        rig.send(1, c.gain);
        rig.send(2744, c.companion);
        // 4410 + 512 samples outlast the longest ramp. With inputs at 2 the output is 2 ×
        // expected, and the relative tolerance demands an exact 0 where 0 is expected.
        auto outs = rig.collectAll(4410 + 512);
        for (const std::vector<float>& out : outs)
            EXPECT_NEAR(out.back(), 2.0f * c.expected, 1e-6f * c.expected);
    }
}

TEST(GainModules, ResetEndsEveryGlideOnItsTarget)
{
    for (const GainType& t : kModulatedGains) {
        ModuleRig rig(t.factory, "44100 1024 g");
        rig.fillAll(1.0f);
        rig.send(1, 0.5f);
        rig.send(2744, 0.25f);
        // Ten samples into the glide, reset must jump to the target: 0.5 × fastPow2(0.25) for
        // plain, 0.5 + 0.25 for the others. The target must then hold across the next four
        // samples.
        rig.run(10);
        rig.module->reset(rig.module);
        rig.run(4);
        const float expected = std::string(t.id) == "plain_gain" ? 0.5f * fastPow2(0.25f) : 0.75f;
        EXPECT_EQ(rig.out(1)[0], expected) << t.id;
        EXPECT_EQ(rig.out(1)[3], rig.out(1)[0]) << t.id;
    }
}

TEST(GainModules, ParametersPortsAndNames)
{
    struct Case {
        Factory factory;
        const char* type;
        int inputs;
        int outputs;
        std::vector<std::pair<const char*, int>> parameters;
        int eventInput;
    };
    // The parameters are listed in the order of the entry list, with their ids. eventInput is the
    // 1-based input that carries events, and 0 means none; the controller forms add it as their
    // last input.
    const Case cases[] = {
        {create_stereo_gain, "stereo_gain", 2, 2, {{"Gain", 1}, {"Gain_auto_modulator", 2744}}, 0},
        {create_mono_gain, "mono_gain", 1, 1, {{"Gain", 1}, {"Gain_auto_modulator", 2744}}, 0},
        {create_plain_gain, "plain_gain", 1, 1, {{"Gain", 1}, {"Gain_auto_modulator", 2744}}, 0},
        {create_mono_gain_volume_cc7, "mono_gain_volume_cc7", 2, 1, {{"Active", 1}, {"MidiCC", 2}}, 2},
        {create_stereo_gain_volume_cc7, "stereo_gain_volume_cc7", 3, 2, {{"Active", 1}, {"MidiCC", 2}}, 3},
    };
    for (const Case& c : cases) {
        // Built directly by its factory rather than by a rig, so the record is freed by hand at
        // the end of the loop.
        CModule* record = c.factory("44100 1024 amp");
        ASSERT_NE(record, nullptr) << c.type;
        EXPECT_STREQ(record->typeName, c.type);
        EXPECT_STREQ(record->instanceName, "amp");
        EXPECT_EQ(record->inputCount, c.inputs);
        EXPECT_EQ(record->outputCount, c.outputs);
        // An assertion, because the loop below follows e->next exactly as many times as there are
        // listed parameters.
        ASSERT_EQ(record->parameters->count, static_cast<int64_t>(c.parameters.size())) << c.type;
        ParameterEntry* e = record->parameters->first;
        for (const auto& [name, id] : c.parameters) {
            EXPECT_STREQ(e->parameter->getName(), name);
            EXPECT_EQ(e->parameter->getIndex(), id);
            EXPECT_EQ(e->flags, 0u);
            e = e->next;
        }
        for (int k = 1; k <= c.inputs; ++k)
            EXPECT_EQ(record->inputs[k - 1]->carriesEvents != 0, k == c.eventInput) << c.type << " input " << k;
        freeModuleRecord(record);
    }
}

struct ControllerType {
    Factory factory;
    int channels;
};
const ControllerType kControllerGains[] = {
    {create_mono_gain_volume_cc7, 1},
    {create_stereo_gain_volume_cc7, 2},
};

// A short MIDI event used to fill a rig's event list.
struct Event {
    uint32_t time;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

TEST(ControllerGains, FollowTheSquaredControllerValue)
{
    // The gain for controller value v is (v / 127)², so value 64 gives about 0.254.
    const double cc64 = (64.0 / 127.0) * (64.0 / 127.0);
    struct Case {
        const char* what;
        float active;
        float controller;
        std::vector<Event> events;
        double expected;
    };
    // A control change matches on any channel, 0xB0 to 0xBF. The controller number in parameter 2
    // must equal data1 exactly, so 7.5 never matches. When two events come, the later one wins. An
    // event at time 100 lies beyond the 64-sample block and is left unread.
    const Case cases[] = {
        {"inactive passes through", 0.0f, 7.0f, {{0, 0xB0, 7, 0}}, 1.0},
        {"no controller yet: unity", 1.0f, 7.0f, {}, 1.0},
        {"value 64", 1.0f, 7.0f, {{3, 0xB0, 7, 64}}, cc64},
        {"value 127", 1.0f, 7.0f, {{0, 0xB0, 7, 127}}, 1.0},
        {"value 0", 1.0f, 7.0f, {{0, 0xB0, 7, 0}}, 0.0},
        {"any channel", 1.0f, 7.0f, {{0, 0xBF, 7, 64}}, cc64},
        {"another controller", 1.0f, 7.0f, {{0, 0xB0, 10, 0}}, 1.0},
        {"another status", 1.0f, 7.0f, {{0, 0x90, 7, 0}, {1, 0xA0, 7, 0}, {2, 0xE0, 7, 0}}, 1.0},
        {"a fractional controller never matches", 1.0f, 7.5f, {{0, 0xB0, 7, 0}, {0, 0xB0, 8, 0}}, 1.0},
        {"the controller followed is set", 1.0f, 11.0f, {{0, 0xB0, 7, 0}, {5, 0xB0, 11, 64}}, cc64},
        {"the later of two wins", 1.0f, 7.0f, {{0, 0xB0, 7, 127}, {40, 0xB0, 7, 0}}, 0.0},
        {"events at or after the block's end are left", 1.0f, 7.0f, {{100, 0xB0, 7, 0}}, 1.0},
    };
    for (const ControllerType& t : kControllerGains) {
        for (const Case& c : cases) {
            // The rig gets one input more than the channel count; that last input is the event
            // input.
            ModuleRig rig(t.factory, "44100 1024 vol", t.channels + 1);
            SCOPED_TRACE(std::string(rig.module->typeName) + ": " + c.what);
            rig.send(1, c.active);
            rig.send(2, c.controller);
            for (int k = 1; k <= t.channels; ++k)
                for (int i = 0; i < 64; ++i)
                    rig.in(k)[i] = 0.25f * k + 0.001f * i;
            MidiEventList* events = rig.events(t.channels + 1);
            ASSERT_NE(events, nullptr);
            for (const Event& e : c.events)
                events->add(e.time, e.status, e.data1, e.data2);
            // The first block takes the events and the second runs without them, long after the 1
            // ms glide, so the gain at sample 63 has settled.
            rig.run(64);
            events->clear();
            rig.run(64);
            for (int k = 1; k <= t.channels; ++k)
                EXPECT_NEAR(rig.out(k)[63], (0.25f * k + 0.063f) * c.expected, 1e-6);
        }
    }
}

TEST(ControllerGains, ReachTheNewGainOverOneMillisecond)
{
    for (const ControllerType& t : kControllerGains) {
        ModuleRig rig(t.factory, "44100 1024 vol", t.channels + 1);
        rig.send(1, 1.0f);
        for (int k = 1; k <= t.channels; ++k)
            rig.fill(k, 1.0f);
        rig.events(t.channels + 1)->add(0, 0xB3, 7, 64);
        const std::vector<float> out = rig.collect(t.channels, 100);
        // 0.007874016 is close to 1/127, so the target is (64/127)², about 0.25395.
        const float target = (64 * 0.007874016f) * (64 * 0.007874016f);
        EXPECT_NEAR(target, 0.25395, 1e-5);
        EXPECT_EQ(out[0], 1.0f);
        // 1 ms at 44100 Hz is 44.1 samples, so the glide takes 44 equal steps and lands exactly on
        // the target at sample 44.
        const float step = (target - 1.0f) / 44.0f;
        for (int i = 1; i < 44; ++i)
            EXPECT_NEAR(out[i], 1.0f + step * i, 1e-6f) << i;
        EXPECT_EQ(out[44], target);
        EXPECT_EQ(out[99], target);

        // Reset lands on the target at once.
        rig.events(t.channels + 1)->clear();
        rig.events(t.channels + 1)->add(0, 0xB0, 7, 0);
        // Controller value 0 starts a glide toward 0; five samples in, the last output has not
        // reached it.
        rig.run(5);
        EXPECT_NE(rig.out(t.channels)[4], 0.0f);
        rig.events(t.channels + 1)->clear();
        // Reset must set the gain straight to its target of 0, so the first sample of the next
        // block is 0.
        rig.module->reset(rig.module);
        rig.run(8);
        EXPECT_EQ(rig.out(t.channels)[0], 0.0f);

        // Switched off, the input passes whatever the gain stands at and whatever arrives.
        rig.send(1, 0.0f);
        rig.events(t.channels + 1)->add(0, 0xB0, 7, 64);
        rig.run(8);
        for (int k = 1; k <= t.channels; ++k)
            EXPECT_EQ(rig.out(k)[7], 1.0f);
    }
}

TEST(GainModules, BlocksAndMessagesNeitherAllocateNorLock)
{
    // All five rigs are built before the watch starts, so their construction does not count.
    std::vector<std::unique_ptr<ModuleRig>> rigs;
    for (const GainType& t : kModulatedGains)
        rigs.push_back(std::make_unique<ModuleRig>(t.factory, "44100 1024 g"));
    for (const ControllerType& t : kControllerGains)
        rigs.push_back(std::make_unique<ModuleRig>(t.factory, "44100 1024 g", t.channels + 1));
    for (auto& rig : rigs)
        rig->fillAll(0.5f);
    test::RealtimeWatch watch;
    for (auto& rig : rigs) {
        rig->send(1, 0.7f);
        rig->send(2744, -0.1f);
        // The if skips any rig whose last input yields no event list; the others get a controller
        // value of 90 at sample 3.
        if (MidiEventList* events = rig->events(rig->module->inputCount))
            events->add(3, 0xB0, 7, 90);
        for (int b = 0; b < 3; ++b)
            rig->run(512);
        rig->module->reset(rig->module);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
}

} // namespace
} // namespace qel
