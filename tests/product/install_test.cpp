// The install command places the plug-in and the product folder where a Linux host and the
// product look for them, and the installed plug-in plays its own scripts.
#include "product_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace qel::test {
namespace {

namespace fs = std::filesystem;

// A test host's render of the demo through an installed plug-in, run as a user runs it (no build
// folder to load from), with what the host wrote to the standard error stream.
DemoRender renderInstalled(const std::string& host, const fs::path& plugin, const std::string& programFiles,
                           const fs::path& scratch)
{
    return renderDemo(host, plugin.string(), (scratch / "demo.wav").string(),
                      "env -u QEL_LOAD_FROM_BUILD_DIRECTORY KORVEX_PROGRAM_FILES='" + programFiles + "' ",
                      (scratch / "errors.txt").string());
}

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
          product / "synth_controller.lua", product / "Fonts" / "DejaVuSans.ttf", product / "bin64" / "Korvex 2 Shared.bin",
          home / ".vst3" / "Korvex 2.vst3" / "Contents" / "x86_64-linux" / "Korvex 2.so"})
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_FALSE(fs::exists(home / ".vst" / "Korvex 2 Data" / "stale.lua"));
    // The standalone program, runnable from the user's own bin folder.
    const fs::path standalone = home / ".local" / "bin" / "korvex_2_standalone";
    EXPECT_TRUE(fs::is_regular_file(standalone));
    EXPECT_EQ(access(standalone.c_str(), X_OK), 0);
    EXPECT_NE(installed.output.find(standalone.string()), std::string::npos) << installed.output;
    EXPECT_NE(installed.output.find(home.string() + "/.vst/Korvex 2.so"), std::string::npos) << installed.output;
    // The installed libraries and program leave the build's debug information behind; their
    // exported entries stay.
    for (const fs::path& library :
         {home / ".vst" / "Korvex 2.so", product / "bin64" / "Korvex 2 Shared.bin",
          home / ".vst3" / "Korvex 2.vst3" / "Contents" / "x86_64-linux" / "Korvex 2.so", standalone}) {
        const CommandResult sections = runCommand("readelf -S --wide '" + library.string() + "'");
        ASSERT_EQ(sections.exitCode, 0) << sections.output;
        EXPECT_EQ(sections.output.find(".debug_info"), std::string::npos) << library;
        EXPECT_NE(sections.output.find(".dynsym"), std::string::npos) << library;
    }

    // The installed copy finds the scripts beside it, whatever the program-files folder holds.
    setenv("KORVEX_PROGRAM_FILES", (KORVEX_SOURCE_DIR + "/tests/plugin_frame/fixtures/plugin_product").c_str(), 1);
    {
        tools::Vst2TestHost host;
        std::string error;
        ASSERT_TRUE(host.load((home / ".vst" / "Korvex 2.so").string(), &error)) << error;
        EXPECT_EQ(host.effect()->numParams, kParameterCount);
        resume(host);
        const Stereo out = render(host, 0.6, {noteOn(0.2, 60)});
        EXPECT_GT(rmsBetweenSeconds(out.left, 0.3, 0.6), 0.01);
    }
    unsetenv("KORVEX_PROGRAM_FILES");

    // Without a build there is nothing to install, and the command says so.
    const CommandResult refused = runCommand("HOME='" + home.string() + "' KORVEX_BUILD_DIR='" + (home / "none").string() +
                                             "' '" + KORVEX_SOURCE_DIR + "/tools/install.sh' 2>&1");
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.output.find("no built Korvex 2"), std::string::npos) << refused.output;
}

TEST(ProductInstall, PutsTheVst3BundleInAsANewFileThatHostsFind)
{
    const char* scratch = std::getenv("TEST_TMPDIR");
    const fs::path home = fs::path(scratch ? scratch : "/tmp/") / ("install-vst3-" + std::to_string(getpid()));
    const fs::path programFiles = home / "program files";
    const fs::path vst3Dir = home / "plug-ins" / "vst3";
    fs::remove_all(home);
    fs::create_directories(home);
    const std::string command = "HOME='" + home.string() + "' KORVEX_PROGRAM_FILES='" + programFiles.string() +
                                "' KORVEX_VST3_DIR='" + vst3Dir.string() + "' KORVEX_BUILD_DIR='" KORVEX_BUILD_DIR "' '" +
                                KORVEX_SOURCE_DIR + "/tools/install.sh'";
    const CommandResult first = runCommand(command);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const fs::path bundle = vst3Dir / "Korvex 2.vst3";
    const fs::path library = bundle / "Contents" / "x86_64-linux" / "Korvex 2.so";
    ASSERT_TRUE(fs::is_regular_file(library));
    EXPECT_FALSE(fs::exists(home / ".vst3")); // $KORVEX_VST3_DIR comes first
    EXPECT_NE(first.output.find(bundle.string()), std::string::npos) << first.output;

    // A host that has the library open keeps the file it opened: the next install is a new file.
    const int held = open(library.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    struct stat before = {};
    ASSERT_EQ(fstat(held, &before), 0);
    const CommandResult second = runCommand(command);
    ASSERT_EQ(second.exitCode, 0) << second.output;
    struct stat after = {};
    ASSERT_EQ(stat(library.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    struct stat stillHeld = {};
    ASSERT_EQ(fstat(held, &stillHeld), 0);
    EXPECT_EQ(stillHeld.st_size, before.st_size);
    close(held);
    for (const auto& entry : fs::directory_iterator(library.parent_path()))
        EXPECT_EQ(entry.path().filename(), "Korvex 2.so"); // no installing leftover

    // JUCE's VST 3 hosting finds the installed class, and its instance loads the installed VST 2
    // plug-in with the product's scripts.
    const CommandResult hosted = runCommand("KORVEX_PROGRAM_FILES='" + programFiles.string() + "' '" KORVEX_VST3_HOST
                                            "' '" + bundle.string() + "' 2>&1");
    ASSERT_EQ(hosted.exitCode, 0) << hosted.output;
    EXPECT_NE(hosted.output.find("class: Korvex 2\n"), std::string::npos) << hosted.output;
    EXPECT_NE(hosted.output.find("parameters: " + std::to_string(kParameterCount + 2081) + "\n"), std::string::npos)
        << hosted.output;
}

// Linux users and packages often install the plug-in as a symbolic link into a build or package
// folder. Loaded through a link, or a link to a link, it plays the demo; its scripts are looked for
// beside the link as the host named it (then under the program-files prefix), never beside the
// file the link points to.
TEST(ProductInstall, ThePluginPlaysThroughSymbolicLinks)
{
    const char* scratch = std::getenv("TEST_TMPDIR");
    const fs::path root = fs::path(scratch ? scratch : "/tmp/") / ("linked-" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path staged = kStagedPlugin;
    const fs::path link = root / "vst" / "Korvex 2.so";
    const fs::path linkToLink = root / "more plug-ins" / "Korvex 2.so";
    const fs::path withScripts = root / "with scripts" / "Korvex 2.so";
    for (const fs::path& folder : {link.parent_path(), linkToLink.parent_path(), withScripts.parent_path()})
        fs::create_directories(folder);
    fs::create_symlink(staged, link);
    fs::create_symlink(link, linkToLink);
    fs::create_symlink(staged, withScripts);
    fs::create_directory_symlink(staged.parent_path() / "Korvex 2 Data", withScripts.parent_path() / "Korvex 2 Data");
    const std::string fixtureProduct = KORVEX_SOURCE_DIR + "/tests/plugin_frame/fixtures/plugin_product";

    const struct {
        fs::path plugin;
        std::string programFiles;
        std::string scriptsFrom; // the folder beside the plug-in that it reports loading from; "" for none
    } rows[] = {
        {link, kStagedProgramFiles, ""},
        {linkToLink, kStagedProgramFiles, ""},
        // A fixture product under the program-files prefix: the folder beside the link comes first.
        {withScripts, fixtureProduct, (withScripts.parent_path() / "Korvex 2 Data").string()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.plugin);
        const DemoRender render = renderInstalled(KORVEX_VST2_HOST, row.plugin, row.programFiles, root);
        ASSERT_EQ(render.exitCode, 0) << render.output << render.errors;
        EXPECT_EQ(render.errors.find("cannot load"), std::string::npos) << render.errors;
        EXPECT_GT(render.peak, 0.1) << render.output;
        EXPECT_GT(render.rms, 0.01) << render.output;
        const std::string loading = "Loading Lua code and assets from ";
        if (row.scriptsFrom.empty())
            EXPECT_EQ(render.errors.find(loading), std::string::npos) << render.errors;
        else
            EXPECT_NE(render.errors.find(loading + row.scriptsFrom + "."), std::string::npos) << render.errors;
    }
    fs::remove_all(root);
}

// The VST 3 bundle installed as a link to the build's bundle, with the product folder under the
// program-files prefix a link too: the VST 2 plug-in inside is reached through a link and plays.
TEST(ProductInstall, TheVst3BundlePlaysThroughSymbolicLinks)
{
    const char* scratch = std::getenv("TEST_TMPDIR");
    const fs::path root = fs::path(scratch ? scratch : "/tmp/") / ("linked-vst3-" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path bundle = root / "vst3" / "Korvex 2.vst3";
    const fs::path programFiles = root / "program files";
    fs::create_directories(bundle.parent_path());
    fs::create_directories(programFiles / "Qelmark");
    fs::create_directory_symlink(KORVEX_STAGED_VST3_BUNDLE, bundle);
    fs::create_directory_symlink(fs::path(kStagedProgramFiles) / "Qelmark" / "Korvex 2", programFiles / "Qelmark" / "Korvex 2");

    const DemoRender render = renderInstalled(KORVEX_VST3_HOST, bundle, programFiles.string(), root);
    ASSERT_EQ(render.exitCode, 0) << render.output << render.errors;
    EXPECT_EQ(render.errors.find("cannot load"), std::string::npos) << render.errors;
    EXPECT_NE(render.output.find("class: Korvex 2\n"), std::string::npos) << render.output;
    EXPECT_GT(render.peak, 0.1) << render.output;
    EXPECT_GT(render.rms, 0.01) << render.output;
    fs::remove_all(root);
}

} // namespace
} // namespace qel::test
