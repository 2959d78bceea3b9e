// The install command places the plug-in and the product folder where a Linux host and the
// product look for them, and the installed plug-in plays its own scripts.
#include "product_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qel::test {
namespace {

namespace fs = std::filesystem;

TEST(ProductInstall, PlacesThePluginItsScriptsAndTheProductFolder)
{
    const char* scratch = std::getenv("TEST_TMPDIR");
    const fs::path home = fs::path(scratch ? scratch : "/tmp/") / "install-home";
    const fs::path programFiles = home / "program files";
    fs::remove_all(home);
    fs::create_directories(home);
    const std::string command = "HOME='" + home.string() + "' KORVEX_PROGRAM_FILES='" + programFiles.string() +
                                "' KORVEX_BUILD_DIR='" KORVEX_BUILD_DIR "' '" + KORVEX_SOURCE_DIR + "/tools/install.sh'";
    // A script left over from an earlier installation does not survive the next one.
    fs::create_directories(home / ".vst" / "Korvex 2 Data");
    std::ofstream(home / ".vst" / "Korvex 2 Data" / "stale.lua") << "error('stale')\n";
    const CommandResult installed = runCommand(command);
    ASSERT_EQ(installed.exitCode, 0) << installed.output;

    const fs::path product = programFiles / "Qelmark" / "Korvex 2";
    for (const fs::path& file :
         {home / ".vst" / "Korvex 2.so", home / ".vst" / "Korvex 2 Data" / "support.lua",
          home / ".vst" / "Korvex 2 Data" / "korvex_2_graph.lua", home / ".vst" / "Korvex 2 Data" / "demo.mid",
          home / ".vst" / "Korvex 2 Data" / "app.lua", home / ".vst" / "Korvex 2 Data" / "Fonts" / "DejaVuSans.ttf",
          home / ".vst" / "Korvex 2 Data" / "Fonts" / "DejaVuSans-LICENSE.txt", product / "support.lua",
          product / "synth_controller.lua", product / "Fonts" / "DejaVuSans.ttf", product / "bin64" / "Korvex 2 Shared.bin"})
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_FALSE(fs::exists(home / ".vst" / "Korvex 2 Data" / "stale.lua"));
    EXPECT_NE(installed.output.find(home.string() + "/.vst/Korvex 2.so"), std::string::npos) << installed.output;

    // The installed copy finds the scripts beside it, whatever the program-files folder holds.
    setenv("KORVEX_PROGRAM_FILES", (KORVEX_SOURCE_DIR + "/tests/plugin_frame/fixtures/plugin_product").c_str(), 1);
    {
        tools::Vst2TestHost host;
        std::string error;
        ASSERT_TRUE(host.load((home / ".vst" / "Korvex 2.so").string(), &error)) << error;
        EXPECT_EQ(host.effect()->numParams, kParameterCount);
        resume(host);
        const Stereo out = render(host, 0.6, {noteOn(0.2, 60)});
        EXPECT_GT(rms(out.left, 0.3, 0.6), 0.01);
    }
    unsetenv("KORVEX_PROGRAM_FILES");

    // Without a build there is nothing to install, and the command says so.
    const CommandResult refused = runCommand("HOME='" + home.string() + "' KORVEX_BUILD_DIR='" + (home / "none").string() +
                                             "' '" + KORVEX_SOURCE_DIR + "/tools/install.sh' 2>&1");
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.output.find("no built Korvex 2"), std::string::npos) << refused.output;
}

} // namespace
} // namespace qel::test
