// The synth controller driving the product synth built from the product's test scripts, as the
// plug-in object wires them.
#include "product_common/lua_synth_interface.h"
#include "product_common/old_school_synth_wrapper.h"
#include "product_common/qel_multi_parameter_controller.h"
#include "product_common/qel_synth_controller.h"
#include "product_custom/old_school_lua_synth_definitions.h"
#include "product_scripts.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

const std::string kControllerScript = KORVEX_SOURCE_DIR + "/tests/product_common/fixtures/controller/support.lua";

struct ProductController {
    ProductController() : controller(kControllerScript.c_str(), product::kLuaPrelude)
    {
        lua_State* L = controller.getLuaState();
        {
            enterLock(controller.luaLock());
            LockGuard hold(controller.luaLock());
            synth->doSpecialRequest(LuaSynthInterface::kRequestRegisterInState, L, nullptr);
        }
        controller.initialize(synth, &parameters, nullptr);
    }
    ~ProductController()
    {
        controller.instanceWillClose();
        ReleaseSynth(synth);
    }
    void run(int frames)
    {
        float* outs[2] = {left, right};
        controller.process(&midi, nullptr, nullptr, outs, frames, true, 0, 2, nullptr);
    }
    std::string lua(const char* chunk)
    {
        const LuaResult result = controller.runLuaChunkLocked(chunk);
        if (result.error || result.values.empty())
            return "(error)";
        const LuaValue& v = result.values[0];
        return v.type == LuaValue::kString ? v.text : v.type == LuaValue::kNumber ? std::to_string(v.number) : "?";
    }

    test::ProductScripts scripts;
    QelDSPInterface* synth = createProductSynth();
    SimpleMultiParameterSet parameterSet{2};
    QelMultiParameterController parameters{&parameterSet, false};
    QelSynthController controller;
    MidiEventList midi;
    float left[512] = {};
    float right[512] = {};
};

TEST(SynthControllerWithProduct, PlaysTheProductSynthThroughItsScripts)
{
    ProductController p;
    ASSERT_EQ(p.controller.parameterCount, 2u);
    EXPECT_EQ(p.controller.controllerCount, 1u); // the exported one
    EXPECT_EQ(p.controller.outputFloatCount, 2u);
    EXPECT_EQ(p.lua("return type(oldSchoolSynthController)"), "table");
    EXPECT_EQ(p.lua("return PLUG_IN_TOPOLOGY_NAME"), "Synth");
    EXPECT_EQ(p.lua("return table.concat(calls, ',')"), "initialize");

    p.controller.samplingRateChanged(48000.0f);
    // A script value beyond the exported ones and a host value both reach the engine with the next piece.
    p.lua("synth.setParameter(2, 0.5)");
    p.parameters.setParameter(0, 0.3f);
    for (int i = 0; i < 4; ++i)
        p.run(512);
    EXPECT_EQ(p.synth->getParameter(1), 0.5f);
    EXPECT_FLOAT_EQ(p.synth->getParameter(0), 0.3f);
    EXPECT_EQ(p.controller.outputFloats[0], 0.25f);

    // A new rate rebuilds the graph around the scripts' state; the values survive.
    p.controller.suspend();
    p.controller.samplingRateChanged(96000.0f);
    EXPECT_EQ(p.lua("return table.concat(calls, ',')"),
              "initialize,saveState,restoreState,samplingRateChanged 48000,saveState,restoreState,"
              "samplingRateChanged 96000");
    auto* interface = dynamic_cast<LuaSynthInterface*>(p.synth->getWrappedInterface());
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->synth()->sampleRate(), 96000);
    p.run(256);
    EXPECT_EQ(p.synth->getParameter(1), 0.5f);
    EXPECT_FLOAT_EQ(p.synth->getParameter(0), 0.3f);
}

TEST(SynthControllerWithProduct, TheWorkerPrintsAConversionErrorOfTheAudioThread)
{
    ProductController p;
    p.controller.samplingRateChanged(48000.0f);
    auto* wrapper = dynamic_cast<OldSchoolSynthWrapper*>(p.synth);
    ASSERT_NE(wrapper, nullptr);
    luaL_dostring(wrapper->luaState(),
                  "multiParameterConverter.setOldSchoolParameterForObject = function() error('conversion broke') end");
    testing::internal::CaptureStderr();
    p.parameters.setParameter(0, 0.7f);
    p.run(64);
    // The worker prints what the audio side kept after an idle pass of its own; the pass after
    // the first one that begins once the piece has run follows the print.
    const int passes = std::stoi(p.lua("return tostring(idleCount)"));
    const bool printedInTime =
        test::waitFor([&] { return std::stoi(p.lua("return tostring(idleCount)")) >= passes + 2; });
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(printedInTime) << test::notWithinGuard("two idle passes of the worker");
    EXPECT_NE(printed.find("Error setting a parameter: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("conversion broke"), std::string::npos) << printed;
}

} // namespace
} // namespace qel
