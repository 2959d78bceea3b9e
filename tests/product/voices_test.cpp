// The instrument's voices as only the engine shows them: an instance built in-process through
// VSTPluginMain with the staged product scripts, its keyboard's allocator and the time saver's
// voice states read while it plays.
#include "product_fixture.h"

#include "modular/simple_synth.h"
#include "modular/time_saver_state.h"
#include "plugin_frame/generic_vst_plugin_legacy.h"
#include "product_common/lua_synth_interface.h"
#include "voices/poly_keyboard.h"

#include <gtest/gtest.h>

#include <set>

namespace qel::test {
namespace {

class ProductVoices : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(host.create(&VSTPluginMain, &error)) << error;
        resume(host);
        auto* plugin = static_cast<GenericVSTPluginLegacy*>(host.effect()->object);
        auto* interface = dynamic_cast<LuaSynthInterface*>(plugin->productSynth()->getWrappedInterface());
        ASSERT_NE(interface, nullptr);
        synth = interface->synth();
        ASSERT_NE(synth, nullptr);
        CModule* keys = synth->moduleByName("keys");
        ASSERT_NE(keys, nullptr);
        keyboard = polyKeyboard(keys);
    }
    void TearDown() override { host.close(); }

    int awakeVoices() { return synth->polySection()->awakeCount; }
    int voiceOf(int note) { return keyboard->currentAllocator()->getVoice(note); }

    StagedProduct product;
    tools::Vst2TestHost host;
    SimpleSynth* synth = nullptr;
    t_poly_keyboard* keyboard = nullptr;
};

TEST_F(ProductVoices, SixteenNotesSoundSixteenVoicesAndASeventeenthStealsTheOldest)
{
    ASSERT_EQ(keyboard->polyphony(), 16);
    render(host, 0.3);
    EXPECT_EQ(awakeVoices(), 0) << "nothing sounds before the first note";

    std::vector<tools::TimedMidi> chord;
    for (int k = 0; k < 16; ++k)
        chord.push_back(noteOn(0.01 * k, 48 + k));
    const Stereo played = render(host, 0.5, chord);
    EXPECT_EQ(awakeVoices(), 16);
    EXPECT_GT(rmsBetweenSeconds(played.left, 0.3, 0.5), 0.01);
    std::set<int> voices;
    for (int k = 0; k < 16; ++k)
        voices.insert(voiceOf(48 + k));
    EXPECT_EQ(voices.size(), 16u);
    EXPECT_EQ(voices.count(-1), 0u);

    // No voice is free: the new note takes the voice of the note struck first.
    const int oldest = voiceOf(48);
    render(host, 0.1, {noteOn(0.0, 90)});
    EXPECT_EQ(voiceOf(90), oldest);
    EXPECT_EQ(voiceOf(48), -1);
    for (int k = 1; k < 16; ++k) {
        EXPECT_NE(voiceOf(48 + k), -1) << "the other notes keep their voices";
        EXPECT_NE(voiceOf(48 + k), oldest);
    }
    EXPECT_EQ(awakeVoices(), 16);
}

TEST_F(ProductVoices, AfterTheLastReleaseTheOutputDiesAwayAndTheVoicesSleep)
{
    render(host, 0.3);
    std::vector<tools::TimedMidi> notes{noteOn(0.0, 60), noteOn(0.0, 64), noteOn(0.0, 67), noteOff(0.4, 60),
                                        noteOff(0.4, 64), noteOff(0.4, 67)};
    const Stereo out = render(host, 1.5, notes);
    EXPECT_GT(rmsBetweenSeconds(out.left, 0.2, 0.4), 0.01);
    // Release 0.3 s: silence well before 1.5 s.
    EXPECT_LT(rmsBetweenSeconds(out.left, 1.0, 1.5), 1e-6);
    EXPECT_LT(rmsBetweenSeconds(out.right, 1.0, 1.5), 1e-6);
    // A voice's detector lets go of its last level within a few seconds; then the voices and
    // the summing part behind them are asleep.
    const Stereo later = render(host, 4.0);
    EXPECT_LT(rmsBetweenSeconds(later.left, 0.0, 4.0), 1e-6);
    EXPECT_EQ(awakeVoices(), 0);
    EXPECT_EQ(synth->monoState()->awake, 0);

    // A new note wakes one voice and the summing part behind it.
    const Stereo again = render(host, 0.3, {noteOn(0.0, 72)});
    EXPECT_EQ(awakeVoices(), 1);
    EXPECT_EQ(synth->monoState()->awake, 1);
    EXPECT_GT(rmsBetweenSeconds(again.left, 0.1, 0.3), 0.01);
}

} // namespace
} // namespace qel::test
