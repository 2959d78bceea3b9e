// The built VST 2 library "Korvex 2.so" as a host meets it: loaded with dlopen by the test host,
// its exports, its AEffect, and every parameter's name, display and value through the scripts.
#include "vst2_host/vst2_test_host.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace qel::tools {
namespace {

const std::string kPlugin = KORVEX_VST2_PLUGIN;
const std::string kPluginProduct = KORVEX_SOURCE_DIR "/tests/product_common/fixtures/plugin_product";

class PluginLibraryTest : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
        setenv("KORVEX_PROGRAM_FILES", kPluginProduct.c_str(), 1);
    }
    void TearDown() override { unsetenv("KORVEX_PROGRAM_FILES"); }
};

TEST_F(PluginLibraryTest, ExportsOnlyTheEntryAndItsAlias)
{
    const test::CommandResult symbols = test::runCommand("nm -D --defined-only '" + kPlugin + "'");
    ASSERT_EQ(symbols.exitCode, 0);
    std::set<std::string> names;
    std::istringstream lines(symbols.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, kind, name;
        fields >> address >> kind >> name;
        if (!name.empty())
            names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"VSTPluginMain", "main"})) << symbols.output;

    void* library = dlopen(kPlugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "VSTPluginMain"), nullptr);
    EXPECT_EQ(dlsym(library, "main"), dlsym(library, "VSTPluginMain"));
    EXPECT_EQ(dlsym(library, "luaopen_libqel_mime_core"), nullptr);
    dlclose(library);
}

TEST_F(PluginLibraryTest, HostLoadsTheInstanceAndSeesEveryParameter)
{
    HostSetup setup;
    setup.vendorString = "VORNE"; // long parameter names
    Vst2TestHost host(setup);
    std::string error;
    ASSERT_TRUE(host.load(kPlugin, &error)) << error;
    const vst::AEffect* effect = host.effect();
    EXPECT_EQ(effect->magic, vst::kEffectMagic);
    EXPECT_EQ(effect->numInputs, 0);
    EXPECT_EQ(effect->numOutputs, 2);
    EXPECT_EQ(effect->numPrograms, 1);
    ASSERT_EQ(effect->numParams, 5);
    EXPECT_NE(effect->flags & vst::effFlagsIsSynth, 0);

    const struct {
        std::string name;
        std::string display; // at plain value 0
    } parameters[] = {
        {"Filter: Cutoff", "0.00"}, {"Tone: Tone Switch", ""}, {"Osc: Drift", "0.00"}, {": ", "0.00"},
        // 64 characters at most.
        {"Osc: Wave shape Wave shape Wave shape Wave shape Wave shape Wave", ""},
    };
    for (int i = 0; i < effect->numParams; ++i) {
        EXPECT_EQ(host.parameterName(i), parameters[i].name) << i;
        EXPECT_EQ(host.parameterDisplay(i), parameters[i].display) << i;
    }

    // Values go through the conversion scripts: the host reads its own value back, the display
    // shows the plain value the script made of it.
    const struct {
        int index;
        float normalised;
        std::string display;
    } settings[] = {{0, 0.25f, "0.50"}, {1, 1.0f, "On"}, {1, 0.0f, "Off"}, {2, 0.5f, "632.46"}, {3, 1.0f, "1.00"}};
    for (const auto& s : settings) {
        host.setParameter(s.index, s.normalised);
        EXPECT_EQ(host.getParameter(s.index), s.normalised) << s.index;
        EXPECT_EQ(host.parameterDisplay(s.index), s.display) << s.index;
    }
    host.close();
}

TEST_F(PluginLibraryTest, RefusesToRunOnAForeignLuaWithOneLine)
{
    const test::CommandResult run =
        test::runCommand("'" + std::string(KORVEX_FOREIGN_LUA_HOST) + "' '" + kPlugin + "' 2>&1");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("not from the C++ build of Lua 5.1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("refused"), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 2) << run.output;
}

TEST_F(PluginLibraryTest, CommandLineHostPrintsTheParameters)
{
    const test::CommandResult run = test::runCommand("'" + std::string(KORVEX_VST2_HOST) + "' '" + kPlugin
                                                     + "' --vendor VORNE --set 0=0.25 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("parameters 5, inputs 0, outputs 2"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("set 0 to 0.250000, read back 0.250000"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Filter: Cutoff"), std::string::npos) << run.output;
}

} // namespace
} // namespace qel::tools
