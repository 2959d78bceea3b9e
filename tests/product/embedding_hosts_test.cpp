// The staged plug-in in hosts that carry a Lua of their own: one that exports Lua 5.3 from its
// executable as Ardour does, one that has Debian's shared C++ Lua 5.1 in the global scope. Each
// plays the demo and an A4 at 440 Hz, and the host's own Lua still answers afterwards.
#include "product_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qel::test {
namespace {

std::vector<float> readSamples(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

TEST(EmbeddingHosts, PlayTheDemoAndAnA4At440HzBesideTheHostsOwnLua)
{
    const struct {
        const char* name;
        std::string host;
        std::string hostLuaAnswer; // what the host's own Lua says before and after the plug-in plays
    } hosts[] = {
        {"lua53", KORVEX_LUA53_HOST, "Lua 5.3, integer 3"},
        {"lua51_global", KORVEX_LUA51_GLOBAL_HOST, "Lua 5.1, 3.5"},
    };
    const char* scratch = std::getenv("TEST_TMPDIR");
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.name);
        const std::string folder = std::string(scratch ? scratch : "/tmp/") + "embedding_" + h.name;
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // One sine through an open filter without envelope.
        const std::string statePath = folder + "/a4.state";
        std::ofstream(statePath) << stateText({{"osc1_wave", 1}, {"osc2_level", 0}, {"cutoff", 16000},
                                               {"resonance", 0}, {"filter_env_amount", 0}, {"key_track", 0},
                                               {"amp_attack", 0.01}, {"amp_sustain", 1}});
        // The fixture scripts under the program-files folder must not matter: the plug-in's own
        // "Korvex 2 Data" beside it comes first.
        const CommandResult run = runCommand("KORVEX_PROGRAM_FILES='" + KORVEX_SOURCE_DIR +
                                             "/tests/product_common/fixtures/plugin_product' '"
                                             + h.host + "' '" + kStagedPlugin + "' '" + KORVEX_SOURCE_DIR +
                                             "/product/demo.mid' '" + folder + "' '" + statePath + "' 2>&1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("host Lua before: " + h.hostLuaAnswer + "\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("host Lua after: " + h.hostLuaAnswer + "\n"), std::string::npos) << run.output;

        std::smatch demo;
        ASSERT_TRUE(std::regex_search(run.output, demo, std::regex("demo: peak ([0-9.]+), RMS ([0-9.]+)")))
            << run.output;
        EXPECT_GT(std::stod(demo[1]), 0.05) << run.output;
        EXPECT_LT(std::stod(demo[1]), 2.0) << run.output;
        EXPECT_GT(std::stod(demo[2]), 0.01) << run.output;
        EXPECT_GT(std::filesystem::file_size(folder + "/demo.wav"), 44u * 1000);

        const std::vector<float> a4 = readSamples(folder + "/a4.f32");
        ASSERT_EQ(a4.size(), static_cast<size_t>(1.2 * kRate));
        EXPECT_NEAR(spectrum(a4, 0.3, 0.95, std::string("a4_") + h.name).peakHz, 440.0, 0.5);
        EXPECT_GT(rmsBetweenSeconds(a4, 0.3, 0.95), 0.01);
    }
}

TEST(EmbeddingHosts, TheLua53HostExportsItsLuaFromTheExecutable)
{
    const CommandResult symbols = runCommand("nm -D --defined-only '" KORVEX_LUA53_HOST "'");
    ASSERT_EQ(symbols.exitCode, 0);
    std::set<std::string> names;
    std::istringstream lines(symbols.output);
    for (std::string line; std::getline(lines, line);)
        names.insert(line.substr(line.rfind(' ') + 1));
    // Names the plug-in's own Lua 5.1 also defines: they would bind to these if it imported them.
    for (const char* name : {"lua_error", "lua_settop", "lua_pushstring", "luaL_error", "luaL_newstate", "lua_close",
                             "lua_pcallk", "luaL_openlibs"})
        EXPECT_TRUE(names.count(name)) << name;
}

} // namespace
} // namespace qel::test
