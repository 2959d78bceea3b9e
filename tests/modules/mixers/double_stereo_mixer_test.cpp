// The double stereo mixers: mute and solo fades, pan, what the meters see, their ballistics awake
// and asleep, and what is saved.
#include "modules/mixers/double_stereo_mixer.h"
#include "modules/mixers/double_stereo_mixer_with_vu_meter.h"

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
using test::RecordingWriter;

// A ModuleRig whose module sends its GUI value messages into a RecordingWriter. Tests can then
// read back the meter reports for each parameter id.
struct MixerRig : ModuleRig {
    RecordingWriter writer;
    explicit MixerRig(test::Factory factory, const char* line = "44100 1024 mixer") : ModuleRig(factory, line)
    {
        // The first test asserts that the record is not null, so the writer is hooked up only when
        // the factory built one.
        if (module)
            module->hostWriter = &writer;
    }
    // Holds inputs 1 to 4 at constants: channel 1 left and right, then channel 2 left and right,
    // as the cases below read them.
    void set(float l1, float r1, float l2, float r2)
    {
        fill(1, l1);
        fill(2, r1);
        fill(3, l2);
        fill(4, r2);
    }
    // Runs the module's sleeping path for n samples instead of its normal processing.
    void asleep(int n) { module->processAsleep(module, n); }
    // Collects, in the order they arrived, every float the module wrote for one parameter id.
    std::vector<float> reports(int id) const
    {
        std::vector<float> values;
        for (const GuiValueMessage& m : writer.messages)
            if (m.parameterId == id)
                values.push_back(m.value.f);
        return values;
    }
};

// Every shared test below runs through both mixer forms in this table.
const test::Factory kMixers[] = {create_double_stereo_mixer, create_double_stereo_mixer_with_vu_meter};

TEST(DoubleStereoMixer, MuteAndSoloFadeOverFiftyMilliseconds)
{
    // mute1, mute2 and solo are sent to parameters 5, 6 and 7. For example, muting channel 1
    // leaves channel 2's 0.25 and muting both gives 0. Solo 2 gives 0.25 whatever the mutes are,
    // and solo 1 gives channel 1's 1.0.
    struct Case {
        float mute1, mute2, solo;
        float left; // channel 1 carries 1, channel 2 carries 0.25 on the left
    } cases[] = {
        {1, 0, 0, 0.25f},    {0, 1, 0, 1.0f},   {1, 1, 0, 0.0f},  {0, 0, 0, 1.25f},
        {0, 1, 1, 1.0f},     {1, 1, 1, 1.0f},   {0, 0, 2, 0.25f}, {1, 1, 2, 0.25f},
        {0.5f, 0, 0, 0.25f}, // any mute but 0 switches off
    };
    for (test::Factory factory : kMixers) {
        for (const Case& c : cases) {
            MixerRig rig(factory);
            ASSERT_NE(rig.module, nullptr) << engineDiagnostic();
            SCOPED_TRACE(std::string(rig.module->typeName) + " mute1 " + std::to_string(c.mute1) + " mute2 " +
                         std::to_string(c.mute2) + " solo " + std::to_string(c.solo));
            rig.set(1.0f, 0.0f, 0.25f, 0.0f);
            rig.send(5, c.mute1);
            rig.send(6, c.mute2);
            rig.send(7, c.solo);
            // At 44100 Hz, 50 ms is 2205 samples, so sample 2205 must hold the target and 2204
            // must not yet. The 512-sample blocks make the fade cross block boundaries.
            const std::vector<float> left = rig.collect(1, 3000, 512);
            // The first sample still carries the unfaded sum, 1 + 0.25.
            EXPECT_EQ(left[0], 1.25f);
            // When the case leaves the sum at 1.25, there is no fade, and sample 2204 already
            // equals the target.
            if (c.left != 1.25f) {
                EXPECT_NE(left[2204], c.left);
            }
            // Halfway through, at sample 1102, the output lies within 2e-3 of the mean of start
            // and target, so the fade is close to linear.
            EXPECT_NEAR(left[1102], (1.25f + c.left) / 2.0f, 2e-3f);
            EXPECT_EQ(left[2205], c.left);
            EXPECT_EQ(left[2999], c.left);
        }
    }
}

// Pan goes to parameter 2 and gain to parameter 0, on channel 1 with l = 0.8 and r = 0.4. Pan 1
// moves both sides right: left 0, right 1.2. Pan -0.5 keeps left 0.8, adds half of r (0.2) to it,
// and leaves 0.2 on the right. Gain 2 with pan 0.5 gives left 2 × 0.4 and right 2 × (0.4 + 0.4).
TEST(DoubleStereoMixer, PanMovesTheWholeStereoSignalAndGainFollows)
{
    struct Case {
        float pan, gain;
        float left, right; // for l = 0.8, r = 0.4
    } cases[] = {
        {1.0f, 1.0f, 0.0f, 1.2f},
        {-1.0f, 1.0f, 1.2f, 0.0f},
        {-0.5f, 1.0f, 0.8f + 0.5f * 0.4f, 0.5f * 0.4f},
        {0.5f, 2.0f, 2.0f * 0.4f, 2.0f * (0.4f + 0.4f)},
        {0.0f, 0.5f, 0.4f, 0.2f},
    };
    for (test::Factory factory : kMixers) {
        for (const Case& c : cases) {
            MixerRig rig(factory);
            rig.set(0.8f, 0.4f, 0.0f, 0.0f);
            rig.send(2, c.pan);
            rig.send(0, c.gain);
            // 1024 samples are enough for the gain to settle, so only the last sample of each
            // output is compared.
            const auto outs = rig.collectAll(1024, 512);
            EXPECT_FLOAT_EQ(outs[0].back(), c.left) << c.pan;
            EXPECT_FLOAT_EQ(outs[1].back(), c.right) << c.pan;
        }
    }
}

TEST(DoubleStereoMixer, MetersReadTheChannelsAfterGainAndPanEvenWhenSilenced)
{
    // Channel 1 muted and the master at 0: the output is silent, the meters still read.
    MixerRig rig(create_double_stereo_mixer);
    auto* mixer = static_cast<DoubleStereoMixer*>(adaptedModule(rig.module));
    // Parameter 5 mutes channel 1, as in the fade test; the comment above calls parameter 4 the
    // master.
    rig.send(5, 1.0f);
    rig.send(4, 0.0f);
    // 600 blocks of 512 samples, about 7 s at 44100 Hz, let the averaged readings settle.
    for (int block = 0; block < 600; ++block) {
        for (int i = 0; i < 512; ++i) {
            // A square wave of ±1 with a period of 100 samples on channel 1 left. Channel 1 right
            // and channel 2 right stay silent.
            const float square = (block * 512 + i) % 100 < 50 ? 1.0f : -1.0f;
            rig.in(1)[i] = square;
            rig.in(2)[i] = 0.0f;
            rig.in(3)[i] = 50.0f * square; // beyond ±3: metered as ±3
            rig.in(4)[i] = 0.0f;
        }
        rig.run(512);
    }
    EXPECT_EQ(rig.out(1)[511], 0.0f);
    // Channel 1 left must read about 20 and its held peak exactly 20, while the silent right side
    // falls below -100.
    EXPECT_NEAR(mixer->chan1LeftDb.value, 20.0f, 0.05f);
    EXPECT_EQ(mixer->chan1PeakLeftDb.value, 20.0f);
    EXPECT_LT(mixer->chan1RightDb.value, -100.0f);
    // A mean square near 9, which is 3², on side 2 shows that the 50 × square input is clamped
    // before metering.
    EXPECT_NEAR(mixer->side(2).meanSquare, 9.0f, 0.05f);

    // The VU form meters exactly what a stereo level meter sees of the gained, panned channel.
    MixerRig vu(create_double_stereo_mixer_with_vu_meter);
    auto* vuMixer = static_cast<DoubleStereoMixerWithVuMeter*>(adaptedModule(vu.module));
    // Parameter 1 at 0.5 scales channel 2, and the reference below applies that same 0.5 to input
    // 3. Parameter 6 mutes channel 2 as in the fade test, yet its meter must still match.
    vu.send(1, 0.5f);
    vu.send(6, 1.0f);
    StereoLevelMeter reference;
    reference.setUp(44100);
    std::vector<float> left(512), right(512, 0.0f);
    // This first silent block lets the gain glide to 0.5, so the reference's fixed factor holds
    // from its first sample.
    vu.run(512); // silence while the gain glides
    for (int block = 0; block < 40; ++block) {
        for (int i = 0; i < 512; ++i)
            vu.in(3)[i] = 1.4f * std::sin(0.02f * static_cast<float>(block * 512 + i));
        vu.run(512);
        for (int i = 0; i < 512; ++i)
            left[i] = vu.in(3)[i] * 0.5f;
        float* channels[2] = {left.data(), right.data()};
        reference.process(channels, 512);
    }
    // The output is silent because channel 2 is muted.
    EXPECT_EQ(vu.out(1)[100], 0.0f);
    EXPECT_NEAR(vuMixer->channel2LeftRms.value, reference.leftLevel, 1e-4f);
    // At a peak of 0.7 the clip reading stays at 0.
    EXPECT_EQ(vuMixer->channel2LeftClip.value, 0.0f);
}

TEST(DoubleStereoMixer, AfterABurstTheRmsAndTheHeldPeakFallAtTheirRates)
{
    MixerRig rig(create_double_stereo_mixer);
    auto* mixer = static_cast<DoubleStereoMixer*>(adaptedModule(rig.module));
    // 200 blocks of steady 1.0 on channel 1 left fill the meters before the input goes silent.
    rig.set(1.0f, 0.0f, 0.0f, 0.0f);
    for (int k = 0; k < 200; ++k)
        rig.run(512);
    rig.set(0.0f, 0.0f, 0.0f, 0.0f);
    // The fall rates per second are scaled to one block of 512 samples at 44100 Hz: about 0.0503
    // per block for the RMS and 0.1006 for the peak.
    const float fall = 4.3333335f * 512.0f / 44100.0f;
    const float peakFall = 8.666667f * 512.0f / 44100.0f;
    std::vector<float> rms{mixer->chan1LeftDb.value}, peak{mixer->chan1PeakLeftDb.value};
    for (int k = 0; k < 60; ++k) {
        rig.run(512);
        rms.push_back(mixer->chan1LeftDb.value);
        peak.push_back(mixer->chan1PeakLeftDb.value);
    }
    // 0.1 s of hold is 9 blocks of 512 samples; then the peak falls every block.
    for (int k = 1; k <= 9; ++k)
        EXPECT_EQ(peak[k], peak[0]) << k;
    // From block 10 on, the held peak drops by exactly peakFall each block.
    for (int k = 10; k <= 60; ++k)
        EXPECT_NEAR(peak[k - 1] - peak[k], peakFall, 1e-4f) << k;
    // The RMS reading must fall in every block, and never by more than fall.
    for (int k = 1; k <= 60; ++k) {
        EXPECT_LE(rms[k - 1] - rms[k], fall + 1e-4f) << k;
        EXPECT_GT(rms[k - 1] - rms[k], 0.0f) << k;
    }
}

TEST(DoubleStereoMixer, AsleepReadingsFallToTheFloorOrSnapToRest)
{
    {
        MixerRig rig(create_double_stereo_mixer);
        auto* mixer = static_cast<DoubleStereoMixer*>(adaptedModule(rig.module));
        // After 100 awake blocks at 0.7 on all four inputs, the first sleeping block must write 8
        // messages.
        rig.set(0.7f, 0.7f, 0.7f, 0.7f);
        for (int k = 0; k < 100; ++k)
            rig.run(512);
        rig.writer.messages.clear();
        rig.asleep(512);
        EXPECT_EQ(rig.writer.messages.size(), 8u); // four RMS readings, and the peaks put to rest
        EXPECT_EQ(mixer->chan2PeakRightDb.value, -80.0f);
        // 20000 sleeping blocks bring every RMS reading down to its floor of -210.
        for (int k = 0; k < 20000; ++k)
            rig.asleep(512);
        for (DirectParameter* p : {&mixer->chan1LeftDb, &mixer->chan1RightDb, &mixer->chan2LeftDb, &mixer->chan2RightDb})
            EXPECT_EQ(p->value, -210.0f) << p->name;
    }
    // With silent inputs, four sleeping blocks write 8 messages in all.
    for (test::Factory factory : kMixers) {
        MixerRig rig(factory);
        rig.set(0.0f, 0.0f, 0.0f, 0.0f);
        rig.run(512);
        rig.writer.messages.clear();
        for (int k = 0; k < 4; ++k)
            rig.asleep(512);
        ASSERT_EQ(rig.writer.messages.size(), 8u) << rig.module->typeName;
        for (size_t k = 0; k < 8; ++k) {
            // The first four messages rest at -80 in both forms. The last four rest at -80 for the
            // plain mixer and at 0 for the VU form.
            const float rest = k < 4 || factory == create_double_stereo_mixer ? -80.0f : 0.0f;
            EXPECT_EQ(rig.writer.messages[k].value.f, rest) << rig.module->typeName << " " << k;
        }
    }
    // The VU form keeps decaying its meters while a reading is above -80.
    MixerRig vu(create_double_stereo_mixer_with_vu_meter);
    auto* vuMixer = static_cast<DoubleStereoMixerWithVuMeter*>(adaptedModule(vu.module));
    vu.set(0.5f, 0.0f, 0.0f, 0.0f);
    for (int k = 0; k < 100; ++k)
        vu.run(512);
    // A copy of channel 1's meter taken before sleeping. Two decays of 512 samples applied to the
    // copy must match the module's sleeping path exactly.
    StereoLevelMeter expected = vuMixer->meter(0);
    const float before = vuMixer->channel1LeftRms.value;
    vu.asleep(512);
    vu.asleep(512);
    expected.decay(512);
    expected.decay(512);
    EXPECT_EQ(vuMixer->channel1LeftRms.value, expected.leftLevel);
    EXPECT_LT(vuMixer->channel1LeftRms.value, before);
}

TEST(DoubleStereoMixer, MeterReadingsAreNeitherSavedNorSetByMessages)
{
    for (test::Factory factory : kMixers) {
        MixerRig rig(factory);
        // Messages of 5.0 to ids 8 to 16 must change nothing; the loop below checks that these
        // readings still stand at -80.
        for (int id = 8; id <= 16; ++id)
            rig.send(id, 5.0f);
        std::ostringstream saved;
        // The saved text must name the setting parameters, but no meter reading whose name
        // contains DB, RMS or Clip.
        rig.module->saveState(rig.module, saved, " ");
        const std::string text = saved.str();
        for (const char* name : {"Gain1", "Pan2", "Master", "Mute1", "SoloBusState"})
            EXPECT_NE(text.find(name), std::string::npos) << name;
        EXPECT_EQ(text.find("DB"), std::string::npos) << text;
        EXPECT_EQ(text.find("RMS"), std::string::npos) << text;
        EXPECT_EQ(text.find("Clip"), std::string::npos) << text;
        // Walks the linked parameter list; every parameter with an index of 8 or more must still
        // read -80.
        for (ParameterEntry* e = rig.module->parameters->first; e; e = e->next)
            if (e->parameter->getIndex() >= 8) {
                EXPECT_EQ(e->parameter->getValue(), -80.0f) << e->parameter->getName();
            }
    }
}

TEST(DoubleStereoMixer, ResetEndsTheFadesAndWakesTheMeters)
{
    MixerRig rig(create_double_stereo_mixer_with_vu_meter);
    auto* mixer = static_cast<DoubleStereoMixerWithVuMeter*>(adaptedModule(rig.module));
    rig.set(1.0f, 1.0f, 1.0f, 1.0f);
    // Muting channel 1 and running 100 samples leaves its fade partway. Reset must land the fade
    // on 0 and stop it, reset meter 0 to -100 and clear its clip.
    rig.send(5, 1.0f);
    rig.run(100);
    rig.module->reset(rig.module);
    EXPECT_EQ(mixer->channel1Fade.current, 0.0f);
    EXPECT_FALSE(mixer->channel1Fade.isRamping());
    EXPECT_EQ(mixer->meter(0).leftLevel, -100.0f);
    EXPECT_FALSE(mixer->meter(0).leftClip);
}

// Discards every message and reports 0, so the watch counts only the module's own work.
class CountingMixerWriter : public QelGuiQueueWriter {
public:
    int write(GuiValueMessage*) override { return 0; }
};

TEST(DoubleStereoMixer, ProcessingAndSleepNeitherAllocateNorLock)
{
    for (test::Factory factory : kMixers) {
        ModuleRig rig(factory, "44100 1024 mixer");
        CountingMixerWriter writer;
        rig.module->hostWriter = &writer;
        // All inputs are held at 0.5 and the messages are sent, so a pan change and a mute fade
        // are running while the watch counts.
        rig.fillAll(0.5f);
        test::RealtimeWatch watch;
        rig.send(2, 0.3f);
        rig.send(5, 1.0f);
        for (int k = 0; k < 50; ++k)
            rig.run(k % 2 ? 512 : 77);
        for (int k = 0; k < 50; ++k)
            rig.module->processAsleep(rig.module, 512);
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_EQ(watch.counts().locks, 0);
    }
}

} // namespace
} // namespace qel
