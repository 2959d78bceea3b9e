// The staged bundle with the real plug-in and the product's scripts, as JUCE's VST 3 hosting (an
// outside reference) scans and creates it, and the symbols the library lets out.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qel::test {
namespace {

// N = 22 plug-in parameters, 2080 "Internal MIDI", "ProgramChange"; the instrument offers no bypass.
constexpr int kHostParameterCount = 22 + 2081;

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

TEST(Vst3Bundle, JucesVst3HostingScansCreatesAndListsTheParameters)
{
    const CommandResult run = runCommand("KORVEX_PROGRAM_FILES='" KORVEX_PROGRAM_FILES_DIR "' '" KORVEX_VST3_HOST "' '"
                                         KORVEX_STAGED_VST3_BUNDLE "' 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> output = lines(run.output);
    auto has = [&](const std::string& line) {
        return std::find(output.begin(), output.end(), line) != output.end();
    };
    EXPECT_TRUE(has("class: Korvex 2")) << run.output;
    EXPECT_TRUE(has("  vendor: Qelmark")) << run.output;
    EXPECT_TRUE(has("  version: 2")) << run.output;
    EXPECT_TRUE(has("  instrument: yes")) << run.output;
    EXPECT_TRUE(has("parameters: " + std::to_string(kHostParameterCount))) << run.output;
    EXPECT_TRUE(has("  22: Internal MIDI")) << run.output;
    EXPECT_TRUE(has("  2101: Internal MIDI")) << run.output;
    EXPECT_TRUE(has("  2102: ProgramChange")) << run.output;
    EXPECT_FALSE(has("  2103: Bypass")) << run.output;
    // The plug-in's own parameters carry its long names, group and name.
    int named = 0;
    for (int i = 0; i < 22; ++i)
        for (const std::string& line : output)
            if (line.rfind("  " + std::to_string(i) + ": ", 0) == 0 && line.find(" - ") != std::string::npos)
                ++named;
    EXPECT_EQ(named, 22) << run.output;
}

TEST(Vst3Bundle, TheLibraryExportsTheModuleEntriesOnly)
{
    const CommandResult symbols =
        runCommand("nm -D --defined-only '" KORVEX_STAGED_VST3_BUNDLE "/Contents/x86_64-linux/Korvex 2.so'");
    ASSERT_EQ(symbols.exitCode, 0);
    std::vector<std::string> names;
    for (const std::string& line : lines(symbols.output))
        names.push_back(line.substr(line.rfind(' ') + 1));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"})) << symbols.output;
}

} // namespace
} // namespace qel::test
