// The GUI script's library "controller" over a parameter controller that tells the host, in a
// plug-in instance built by the test host: automation, edits and silence reach the host as the
// controller decides; host changes come back through syncParameters; messages travel between
// the GUI script and the synth script.
#include "plugin_frame/lua_controller_library.h"

#include "platform/vst2/vst2_interface.h"
#include "plugin_frame/generic_vst_plugin_legacy.h"
#include "product_common/lua_calls.h"
#include "product_common/lua_test_state.h"
#include "product_common/qel_synth_controller.h"
#include "product_common/qel_vst_parameter_controller.h"
#include "support/test_support.h"
#include "vst2_host/vst2_test_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qel {
namespace {

const std::string kPluginProduct = KORVEX_TEST_DIR + "/fixtures/plugin_product";

// An instance with the GUI's side wired as the editor wires it, in a Lua state of the test's.
struct GuiSide {
    GuiSide()
    {
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
        setenv("KORVEX_PROGRAM_FILES", kPluginProduct.c_str(), 1);
        std::string error;
        EXPECT_TRUE(host.create(&VSTPluginMain, &error)) << error;
        plugin = dynamic_cast<GenericVSTPluginLegacy*>(static_cast<vst::AudioEffect*>(host.effect()->object));
        controller = std::make_unique<QelVSTParameterController>(plugin, plugin, true);
        endpoint = std::make_unique<QelSimpleGUICommunicationForGUI>(&plugin->channel());
        L.run("changes = {}; messages = {}; initCalls = 0\n"
              "callbacks = {\n"
              "  initParameters = function() initCalls = initCalls + 1 end,\n"
              "  parameterChanged = function(i, v) changes[#changes + 1] = i .. '=' .. v end,\n"
              "  dispatchGUIMessage = function(m) messages[#messages + 1] = m end,\n"
              "}");
        endpoint->listener = &listener;
        controller->attachListener(&listener);
        initParameters(L, nullptr, controller.get(), endpoint.get());
        host.clearRequests();
    }
    ~GuiSide()
    {
        controller.reset();
        endpoint.reset();
        host.close();
        unsetenv("KORVEX_PROGRAM_FILES");
    }

    // The host's edit requests so far, as "begin 0", "automate 0 0.75", "end 0".
    std::vector<std::string> edits() const
    {
        std::vector<std::string> lines;
        for (const tools::HostRequest& r : host.requests()) {
            if (r.opcode == vst::audioMasterBeginEdit)
                lines.push_back("begin " + std::to_string(r.index));
            else if (r.opcode == vst::audioMasterEndEdit)
                lines.push_back("end " + std::to_string(r.index));
            else if (r.opcode == vst::audioMasterAutomate)
                lines.push_back("automate " + std::to_string(r.index) + " " + L.eval("return " + std::to_string(r.opt)));
        }
        return lines;
    }

    tools::Vst2TestHost host;
    GenericVSTPluginLegacy* plugin = nullptr;
    test::TestLuaState L;
    LuaGUIListener listener{L, nullptr};
    std::unique_ptr<QelVSTParameterController> controller;
    std::unique_ptr<QelSimpleGUICommunicationForGUI> endpoint;
};

using Edits = std::vector<std::string>;

TEST(ControllerLibraryTest, EditsReachTheHostAsAutomation)
{
    GuiSide gui;
    EXPECT_EQ(gui.L.eval("return initCalls"), "1");
    gui.L.run("controller.beginParameterChange(1)\n"
              "controller.setParameter(1, 1.5)\n"
              "controller.endParameterChange(1)");
    // The normalised value comes from the to-normal script: 1.5 on 0..2.
    EXPECT_EQ(gui.edits(), (Edits{"begin 0", "automate 0 0.75", "end 0"}));
    EXPECT_FLOAT_EQ(gui.plugin->value(0), 1.5f);
    EXPECT_EQ(gui.host.getParameter(0), 0.75f);

    // A repeated value reaches neither the engine nor the host; index 0 counts as 1.
    gui.host.clearRequests();
    gui.L.run("controller.setParameter(0, 1.5)");
    EXPECT_EQ(gui.edits(), Edits{});
    EXPECT_EQ(gui.L.eval("return controller.getParameter(0)"), "1.5");
    EXPECT_EQ(gui.L.eval("return controller.getParameter(1)"), "1.5");

    // Wrong argument counts and indices outside the parameters are ignored without an error.
    gui.L.run("controller.setParameter(2)\n"
              "controller.setParameter(6, 1)\n"
              "controller.setParameter(-3, 1)\n"
              "controller.beginParameterChange(7)\n"
              "controller.beginParameterChange()\n"
              "controller.endParameterChange(1, 2)\n");
    EXPECT_EQ(gui.L.eval("return controller.getParameter()"), "0");
    EXPECT_EQ(gui.L.eval("return controller.getParameter(1, 2)"), "0");
    EXPECT_EQ(gui.edits(), Edits{});
}

TEST(ControllerLibraryTest, SilenceAndHiddenParametersKeepTheHostOut)
{
    GuiSide gui;
    {
        SilentChangeScope silence(gui.controller.get());
        gui.L.run("controller.beginParameterChange(1) controller.setParameter(1, 0.5) controller.endParameterChange(1)");
        EXPECT_FLOAT_EQ(gui.plugin->value(0), 0.5f);
        EXPECT_EQ(gui.edits(), Edits{});
    }
    gui.plugin->setHostVisible(2, false);
    gui.L.run("controller.beginParameterChange(3) controller.setParameter(3, 0.5) controller.endParameterChange(3)");
    EXPECT_FLOAT_EQ(gui.plugin->value(2), 0.5f);
    EXPECT_EQ(gui.edits(), Edits{});
    gui.L.run("controller.setParameter(1, 0.25)");
    EXPECT_EQ(gui.edits(), Edits{"automate 0 0.125"});
}

TEST(ControllerLibraryTest, SyncReportsWhatOthersChangedOnce)
{
    GuiSide gui;
    gui.L.run("controller.setParameter(2, 2)"); // the GUI's own change
    gui.host.setParameter(0, 0.25f);            // the host's: plain 0.5
    gui.L.run("controller.syncParameters()");
    EXPECT_EQ(gui.L.eval("return table.concat(changes, ' ')"), "1=0.5");
    gui.L.run("controller.syncParameters()");
    EXPECT_EQ(gui.L.eval("return #changes"), "1");
}

TEST(ControllerLibraryTest, MessagesTravelBetweenTheGuiAndTheSynthScript)
{
    GuiSide gui;
    const LuaContext synth = gui.plugin->synthController()->luaContext();
    runLuaChunkLocked(synth, "qelGUICommunicationInterface.send('to the GUI')");
    gui.L.run("controller.checkForIncomingMessages()");
    EXPECT_EQ(gui.L.eval("return table.concat(messages, '|')"), "to the GUI");

    // The controller's worker delivers GUI messages to the synth script on its next pass.
    gui.L.run("controller.send('one') controller.send('') controller.send('two', 'three') controller.send(3)");
    std::string received;
    EXPECT_TRUE(test::waitFor([&] {
        const LuaResult r = runLuaChunkLocked(synth, "return table.concat(guiMessages, '|')");
        received = r.values.empty() ? std::string() : r.values[0].text;
        return received == "one|3";
    })) << test::neverCame("the delivery of the messages") << "; received: " << received;
}

} // namespace
} // namespace qel
