// The built VST 2 library "Korvex 2.so" as a host meets it: loaded with dlopen by the test host,
// its exports and imports, its AEffect, and every parameter's name, display and value through the scripts.
#include "vst2_host/vst2_test_host.h"

#include "support/floating_point_probe.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace qel::tools {
namespace {

const std::string kPlugin = KORVEX_VST2_PLUGIN;
const std::string kPluginProduct = KORVEX_SOURCE_DIR + "/tests/plugin_frame/fixtures/plugin_product";

class PluginLibraryTest : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
        setenv("KORVEX_PROGRAM_FILES", kPluginProduct.c_str(), 1);
    }
    void TearDown() override { unsetenv("KORVEX_PROGRAM_FILES"); }
};

// The names of the library's dynamic symbol table, defined or imported.
std::set<std::string> dynamicSymbols(const std::string& which)
{
    const test::CommandResult symbols = test::runCommand("nm -D " + which + " '" + kPlugin + "'");
    EXPECT_EQ(symbols.exitCode, 0) << symbols.output;
    std::set<std::string> names;
    std::istringstream lines(symbols.output);
    for (std::string line; std::getline(lines, line);)
        names.insert(line.substr(line.rfind(' ') + 1));
    names.erase("");
    return names;
}

TEST_F(PluginLibraryTest, ExportsOnlyTheEntryItsAliasAndTheMimeCore)
{
    EXPECT_EQ(dynamicSymbols("--defined-only"),
              (std::set<std::string>{"VSTPluginMain", "main", "luaopen_libqel_mime_core"}));

    void* library = dlopen(kPlugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "VSTPluginMain"), nullptr);
    EXPECT_EQ(dlsym(library, "main"), dlsym(library, "VSTPluginMain"));
    EXPECT_NE(dlsym(library, "luaopen_libqel_mime_core"), nullptr);
    dlclose(library);
}

TEST_F(PluginLibraryTest, ImportsOnlyTheSystemRuntimeAndImageAndFontLibrariesNeverLuaLuaSocketOrCryptoPP)
{
    // Lua, LuaSocket's cores and Crypto++ are linked in and resolved inside the library: a host
    // that exports its own copies cannot take them over. What the library still takes from the
    // process is the C and C++ runtime, each name under its library's symbol version, and the
    // system's image and font libraries the GUI toolkit draws with (png, jpeg and zlib under their
    // versions, FreeType's unversioned FT_ functions).
    const std::set<std::string> imports = dynamicSymbols("--undefined-only");
    ASSERT_FALSE(imports.empty());
    const std::regex foreign("^(lua_|luaL_|luaopen_|socket_|mime_|timeout_|buffer_).*|.*CryptoPP.*");
    const std::regex runtime(".*@(GLIBC|GLIBCXX|CXXABI|GCC)_[0-9.]+$");
    const std::regex imageAndFont(".*@(PNG16|LIBJPEG|ZLIB)_[0-9.]+$|^FT_[A-Za-z_]+$|^(deflate|inflate|crc32)[A-Za-z0-9_]*$");
    // Weak references the toolchain leaves in every shared library.
    const std::set<std::string> toolchain{"__gmon_start__", "_ITM_deregisterTMCloneTable", "_ITM_registerTMCloneTable"};
    for (const std::string& name : imports) {
        EXPECT_FALSE(std::regex_match(name, foreign)) << name;
        EXPECT_TRUE(std::regex_match(name, runtime) || std::regex_match(name, imageAndFont) || toolchain.count(name))
            << name;
    }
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

TEST_F(PluginLibraryTest, RunsItsOwnLuaInAHostThatExportsLuaNames)
{
    // The host defines lua_pcall, lua_error and luaL_error; the plug-in's scripts still run on
    // its own Lua: the instance reads its parameters from them, and the guard stays silent.
    const test::CommandResult run =
        test::runCommand("'" + std::string(KORVEX_FOREIGN_LUA_HOST) + "' '" + kPlugin + "' 2>&1");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("loaded, 5 parameters, first \"Cutoff\"\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("cannot load"), std::string::npos) << run.output;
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

TEST_F(PluginLibraryTest, ChunksRoundTripThroughTheLibrary)
{
    Vst2TestHost host;
    ASSERT_TRUE(host.load(kPlugin));
    const std::string state("saved\0state\xFF", 12);
    ASSERT_EQ(host.dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(state.size()), const_cast<char*>(state.data())),
              12);
    void* data = nullptr;
    const intptr_t size = host.dispatch(vst::effGetChunk, 0, 0, &data);
    ASSERT_EQ(size, 12);
    EXPECT_EQ(std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)), state);
}

// Every sample finite and never subnormal; some sound in every rendering.
void expectCleanSound(const std::vector<float>& samples, const std::string& what)
{
    std::size_t bad = 0;
    float peak = 0.0f;
    for (const float x : samples) {
        const int kind = std::fpclassify(x);
        bad += kind == FP_NAN || kind == FP_INFINITE || kind == FP_SUBNORMAL;
        peak = std::max(peak, std::fabs(x));
    }
    EXPECT_EQ(bad, 0u) << what;
    EXPECT_GT(peak, 0.01f) << what;
}

TEST_F(PluginLibraryTest, RendersCleanOutputAtEveryRateAndBlockSize)
{
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        HostSetup setup;
        setup.sampleRate = rate;
        setup.givesTimeInfo = true;
        Vst2TestHost host(setup);
        ASSERT_TRUE(host.load(kPlugin));
        host.dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        host.dispatch(vst::effMainsChanged, 0, 1);
        host.setParameter(0, 0.7f);
        for (const int32_t block : {32, 512, 1000, 4096}) {
            host.dispatch(vst::effSetBlockSize, 0, block);
            const auto frames = static_cast<int64_t>(rate / 4);
            std::vector<TimedMidi> midi;
            for (int64_t f = 0; f < frames; f += 777)
                midi.push_back({f, static_cast<uint8_t>(f % 2 ? 0x90 : 0x80), 60, 100});
            std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
            host.render(left.data(), right.data(), frames, block, midi);
            const std::string what = std::to_string(rate) + " Hz, blocks of " + std::to_string(block);
            expectCleanSound(left, what + ", left");
            expectCleanSound(right, what + ", right");
        }
        // A host that leaves out the second channel still gets the first.
        std::vector<float> left(2000);
        host.render(left.data(), nullptr, 2000, 1000, {});
        expectCleanSound(left, "without a right channel");
    }
}

TEST_F(PluginLibraryTest, ProcessesWithSubnormalsFlushedAndHandsTheHostItsModeBack)
{
    Vst2TestHost host;
    ASSERT_TRUE(host.load(kPlugin));
    host.dispatch(vst::effMainsChanged, 0, 1);
    vst::VstMidiEvent note{};
    note.type = vst::kVstMidiType;
    note.byteSize = sizeof(note);
    note.midiData[0] = static_cast<char>(0x90);
    note.midiData[1] = 60;
    note.midiData[2] = 100;
    const uint32_t own = floatingPointMode();
    // A host that flushes already keeps its mode as well. Both have an inexact result pending, so
    // that the host's own arithmetic around the call leaves the flags as they were.
    for (const uint32_t mode : {test::unusualHostMode(own), own | kFlushDenormalsBits | test::kInexactFlag}) {
        host.clearRequests();
        std::vector<float> left(512), right(512);
        uint32_t after = 0;
        {
            test::HostModeScope scope(mode);
            host.processBlock(left.data(), right.data(), 512, {note});
            after = floatingPointMode();
        }
        EXPECT_EQ(after, mode);
        // The plug-in asks for the time while it processes: the mode it is in then is its own.
        const std::vector<HostRequest> during = host.requestsWithOpcode(vst::audioMasterGetTime);
        ASSERT_FALSE(during.empty());
        for (const HostRequest& request : during) {
            EXPECT_EQ(request.floatingPointMode & kFlushDenormalsBits, kFlushDenormalsBits);
            EXPECT_EQ(request.floatingPointMode & test::kRoundingBits, mode & test::kRoundingBits);
        }
    }
    host.close();
}

} // namespace
} // namespace qel::tools
