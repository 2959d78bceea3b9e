// MIDI links at work through the plug-in object: a script links a controller, channel pressure
// and pitch bend to parameters, and host events move them through the links' tables.
#include "plugin_frame/generic_vst_plugin_legacy.h"

#include "product_common/lua_calls.h"
#include "product_common/qel_synth_controller.h"
#include "vst2_host/vst2_test_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qel {
namespace {

// Packs a three-byte MIDI message into a host event; the bytes go through char because midiData
// holds chars, so values above 0x7F such as 0xB5 keep their bit pattern.
vst::VstMidiEvent midiEvent(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2)
{
    vst::VstMidiEvent event{};
    event.type = vst::kVstMidiType;
    event.byteSize = sizeof(event);
    event.deltaFrames = deltaFrames;
    event.midiData[0] = static_cast<char>(status);
    event.midiData[1] = static_cast<char>(data1);
    event.midiData[2] = static_cast<char>(data2);
    return event;
}

TEST(MidiLinksThroughThePlugin, HostEventsMoveLinkedParameters)
{
    unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
    // Points the plug-in at the fixture product so its scripts load instead of a build
    // directory's.
    setenv("KORVEX_PROGRAM_FILES", (KORVEX_TEST_DIR + "/fixtures/plugin_product").c_str(), 1);
    tools::Vst2TestHost host;
    std::string error;
    ASSERT_TRUE(host.create(&VSTPluginMain, &error)) << error;
    auto* plugin = dynamic_cast<GenericVSTPluginLegacy*>(static_cast<vst::AudioEffect*>(host.effect()->object));
    ASSERT_NE(plugin, nullptr);
    QelSynthController& controller = *plugin->synthController();
    // The links below target parameters 1 to 3, which the cases read back as values[0] to
    // values[2].
    ASSERT_GE(controller.parameterCount, 3u);
    // Turns the plug-in on before any block is processed.
    host.dispatch(vst::effMainsChanged, 0, 1);

    // CC 74 on any channel (nil) maps through a 128-step ramp, so 127 gives 1.0 and 0 gives 0.0;
    // channel pressure listens only on channel 2; pitch bend picks from four values.
    const LuaResult added = controller.runLuaChunkLocked(
        "synth.enableMIDILinks() local m = synth.midiMapController "
        "local ramp = {} for i = 0, 127 do ramp[#ramp + 1] = i / 127 end "
        "m:Add(74, nil, 1, ramp) m:Add('Channel Pressure', 2, 2, {0, 1}) m:Add('Pitch Bend', nil, 3, {0.1, 0.2, 0.3, 0.4})");
    ASSERT_FALSE(added.error);

    struct Case {
        vst::VstMidiEvent event;
        int index;
        float value;
    };
    // The status's low nibble is the channel minus one, so 0xD1 is channel 2 and 0xD0 channel 1;
    // bend data is LSB then MSB, so 0x7F,0x20 sits low and 0,0x7F at the top.
    const Case cases[] = {
        {midiEvent(3, 0xB5, 74, 127), 0, 1.0f},
        {midiEvent(0, 0xB0, 74, 0), 0, 0.0f},
        {midiEvent(9, 0xD1, 80, 0), 1, 1.0f},
        {midiEvent(9, 0xD0, 10, 0), 1, 1.0f}, // channel 1 is not the link's channel 2
        {midiEvent(0, 0xE3, 0x7F, 0x20), 2, 0.2f},
        {midiEvent(0, 0xE3, 0, 0x7F), 2, 0.4f},
    };
    std::vector<float> left(256), right(256);
    for (const Case& c : cases) {
        // One event per block, so each case reads the value its own event left.
        host.processBlock(left.data(), right.data(), 256, {c.event});
        EXPECT_FLOAT_EQ(controller.values[c.index].load(), c.value)
            << std::hex << int(static_cast<uint8_t>(c.event.midiData[0]));
    }

    // Disabled, the map leaves the parameters alone.
    ASSERT_FALSE(controller.runLuaChunkLocked("synth.midiMapController:SetEnabled(false)").error);
    // CC 74 at 64 would move parameter 1 off the 0.0 the second case left, had the map still been
    // on.
    host.processBlock(left.data(), right.data(), 256, {midiEvent(0, 0xB0, 74, 64)});
    EXPECT_FLOAT_EQ(controller.values[0].load(), 0.0f);
    host.close();
    unsetenv("KORVEX_PROGRAM_FILES");
}

} // namespace
} // namespace qel
