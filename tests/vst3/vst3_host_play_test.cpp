// The staged bundle with the real plug-in and the product's scripts, played by JUCE's VST 3
// hosting (the test host, an outside reference): pitch, a mapped controller and pitch bend, the
// host's tempo, the state round trip, and the editor in the host's window under Xvfb.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../product/product_fixture.h"
#include "support/test_support.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

struct MidiAt {
    double second;
    std::vector<unsigned char> bytes;
};

// A format-0 Standard MIDI File at 120 beats per minute and 480 ticks per quarter note.
void writeMidiFile(const std::string& path, std::vector<MidiAt> events)
{
    std::string track = {'\x00', '\xFF', '\x51', '\x03', '\x07', '\xA1', '\x20'}; // tempo 500000 us
    long previous = 0;
    for (const MidiAt& event : events) {
        const long tick = std::lround(event.second * 960.0);
        unsigned long delta = static_cast<unsigned long>(tick - previous);
        previous = tick;
        std::string quantity(1, static_cast<char>(delta & 0x7F));
        while (delta >>= 7)
            quantity.insert(quantity.begin(), static_cast<char>(0x80 | (delta & 0x7F)));
        track += quantity;
        track.append(event.bytes.begin(), event.bytes.end());
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    auto be32 = [](std::size_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    std::ofstream out(path, std::ios::binary);
    out << "MThd" << be32(6) << std::string("\x00\x00\x00\x01\x01\xE0", 6) << "MTrk" << be32(track.size()) << track;
}

std::vector<float> readLeftChannel(const std::string& path)
{
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<float> left;
    for (std::size_t i = 0; i < frames.size(); i += static_cast<std::size_t>(info.channels))
        left.push_back(frames[i]);
    return left;
}

// The staged product folder under a prefix of this test (hard links where the file system allows:
// the plug-in's library is large), its scripts patched with the given Lua inserted before each
// script's closing "return callbacks"; removed again when the test ends.
class ProductCopy {
public:
    ProductCopy(const std::string& name, const std::string& synthProbe, const std::string& guiProbe)
    {
        const char* scratch = std::getenv("TEST_TMPDIR");
        prefix_ = fs::path(scratch ? scratch : "/tmp/") / (name + "-" + std::to_string(getpid()));
        fs::remove_all(prefix_);
        fs::create_directories(prefix_ / "Qelmark");
        const fs::path from = fs::path(KORVEX_PROGRAM_FILES_DIR) / "Qelmark" / "Korvex 2";
        const fs::path to = prefix_ / "Qelmark" / "Korvex 2";
        std::error_code linked;
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::create_hard_links, linked);
        if (linked) {
            fs::remove_all(to);
            fs::copy(from, to, fs::copy_options::recursive);
        }
        patch(to / "synth_controller.lua", synthProbe);
        patch(to / "app.lua", guiProbe);
    }
    ~ProductCopy() { fs::remove_all(prefix_); }
    std::string programFiles() const { return prefix_.string(); }

private:
    static void patch(const fs::path& script, const std::string& lua)
    {
        if (lua.empty())
            return;
        std::ifstream in(script);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const std::size_t end = text.rfind("return callbacks");
        ASSERT_NE(end, std::string::npos) << script;
        text.insert(end, lua + "\n");
        fs::remove(script); // a new file, never the staged one through its link
        std::ofstream(script) << text;
    }

    fs::path prefix_;
};

struct Played {
    CommandResult run;
    std::vector<float> left;
};

Played play(const std::string& name, const std::vector<MidiAt>& events, const std::string& options = "",
            const std::string& programFiles = KORVEX_PROGRAM_FILES_DIR, const std::string& environment = "")
{
    const char* scratch = std::getenv("TEST_TMPDIR");
    const std::string base = std::string(scratch ? scratch : "/tmp/") + name + "-" + std::to_string(getpid());
    writeMidiFile(base + ".mid", events);
    Played played;
    played.run = runCommand(environment + " KORVEX_PROGRAM_FILES='" + programFiles + "' '" KORVEX_VST3_HOST "' '"
                            KORVEX_STAGED_VST3_BUNDLE "' --render '" + base + ".mid' '" + base + ".wav' " + options +
                            " 2>&1");
    played.left = readLeftChannel(base + ".wav");
    return played;
}

std::vector<unsigned char> bytes(std::initializer_list<int> list)
{
    std::vector<unsigned char> result;
    for (int b : list)
        result.push_back(static_cast<unsigned char>(b));
    return result;
}

TEST(Vst3Play, A4SoundsAt440Hz)
{
    const Played played = play("vst3-a4", {{0.0, bytes({0x90, 69, 100})}, {1.0, bytes({0x80, 69, 0})}}, "--tail 0.2");
    ASSERT_EQ(played.run.exitCode, 0) << played.run.output;
    ASSERT_GE(played.left.size(), static_cast<std::size_t>(kRate));
    EXPECT_GT(rmsBetweenSeconds(played.left, 0.2, 0.9), 0.01);
    EXPECT_NEAR(spectrum(played.left, 0.2, 0.9, "vst3-a4-" + std::to_string(getpid())).peakHz, 440.0, 1.5);
}

TEST(Vst3Play, TheDemoSoundsAsTheVst2PluginPlaysIt)
{
    const char* scratch = std::getenv("TEST_TMPDIR");
    const std::string base = std::string(scratch ? scratch : "/tmp/") + "vst3-demo-" + std::to_string(getpid());
    const std::string demo = KORVEX_SOURCE_DIR + "/product/demo.mid";
    const CommandResult vst3 = runCommand("KORVEX_PROGRAM_FILES='" KORVEX_PROGRAM_FILES_DIR "' '" KORVEX_VST3_HOST "' '"
                                          KORVEX_STAGED_VST3_BUNDLE "' --render '" + demo + "' '" + base +
                                          "-3.wav' --tail 0.5 2>&1");
    ASSERT_EQ(vst3.exitCode, 0) << vst3.output;
    const CommandResult vst2 = runCommand("'" KORVEX_VST2_HOST "' '" KORVEX_STAGED_PLUGIN "' --render '" + demo + "' '" +
                                          base + "-2.wav' --tail 0.5 2>&1");
    ASSERT_EQ(vst2.exitCode, 0) << vst2.output;
    const std::vector<float> left3 = readLeftChannel(base + "-3.wav");
    const std::vector<float> left2 = readLeftChannel(base + "-2.wav");
    ASSERT_EQ(left3.size(), left2.size());
    ASSERT_GT(peak(left2), 0.1f);
    float largest = 0.0f;
    for (std::size_t i = 0; i < left2.size(); ++i)
        largest = std::max(largest, std::fabs(left3[i] - left2[i]));
    EXPECT_LT(largest, 1e-6f); // the same 24-bit samples
}

TEST(Vst3Play, PitchBendAndAMappedControllerReachTheInstrumentThroughTheHostsMidiMapping)
{
    // The host turns both into parameter changes of the ids the plug-in maps them to.
    const Played bent = play("vst3-bend", {{0.0, bytes({0xE0, 0x7F, 0x7F})}, {0.05, bytes({0x90, 69, 100})},
                                           {1.0, bytes({0x80, 69, 0})}},
                             "--tail 0.2");
    ASSERT_EQ(bent.run.exitCode, 0) << bent.run.output;
    // Two semitones up: the keyboard's bend range.
    EXPECT_NEAR(spectrum(bent.left, 0.3, 0.9, "vst3-bend-" + std::to_string(getpid())).peakHz, 440.0 * std::pow(2.0, 2.0 / 12.0), 2.0);

    // The damper pedal (controller 64) holds a note past its note-off.
    const std::vector<MidiAt> note = {{0.0, bytes({0x90, 69, 100})}, {0.3, bytes({0x80, 69, 0})}};
    std::vector<MidiAt> held = note;
    held.insert(held.begin(), {0.0, bytes({0xB0, 64, 127})});
    const Played free = play("vst3-free", note, "--tail 1.0");
    const Played pedal = play("vst3-pedal", held, "--tail 1.0");
    ASSERT_EQ(pedal.run.exitCode, 0) << pedal.run.output;
    const double freeTail = rmsBetweenSeconds(free.left, 0.9, 1.2);
    const double heldTail = rmsBetweenSeconds(pedal.left, 0.9, 1.2);
    EXPECT_GT(rmsBetweenSeconds(free.left, 0.05, 0.25), 0.01);
    EXPECT_GT(heldTail, 0.01);
    EXPECT_GT(heldTail, 20.0 * freeTail) << "held " << heldTail << ", free " << freeTail;
}

TEST(Vst3Play, TheHostsTempoReachesThePluginsTimeInformation)
{
    // The synth script reads the transport the engine was given and writes it down at each idle.
    const char* scratch = std::getenv("TEST_TMPDIR");
    const std::string probe = std::string(scratch ? scratch : "/tmp/") + "vst3-tempo-" + std::to_string(getpid()) + ".txt";
    std::remove(probe.c_str());
    const ProductCopy product(
      "vst3-tempo-product",
      "do\n"
      "  local idle = callbacks.idle\n"
      "  function callbacks.idle()\n"
      "    local f = io.open(os.getenv('KORVEX_TEST_TEMPO_PROBE'), 'w')\n"
      "    if f then\n"
      "      f:write(string.format('%g %g\\n', synth.getDSPAtomicSlot(136), "
      "synth.getDSPAtomicSlot(137)))\n"
      "      f:close()\n"
      "    end\n"
      "    if idle then idle() end\n"
      "  end\n"
      "end",
      "");
    const Played played = play("vst3-tempo", {{0.0, bytes({0x90, 60, 100})}, {0.5, bytes({0x80, 60, 0})}},
                               "--tempo 97 --tail 1.0 --offline", product.programFiles(), "KORVEX_TEST_TEMPO_PROBE='" + probe + "'");
    ASSERT_EQ(played.run.exitCode, 0) << played.run.output;
    std::ifstream in(probe);
    double playing = -1.0, tempo = -1.0;
    in >> playing >> tempo;
    EXPECT_EQ(playing, 1.0) << played.run.output;
    EXPECT_EQ(tempo, 97.0) << played.run.output;
}

TEST(Vst3Play, SavingAndRestoringTheStateGivesEveryParameterBack)
{
    // The instrument's continuous parameters away from their defaults, then into a second instance
    // (a stepped one reads back what was set, not the step it plays).
    std::string sets;
    for (int i : {2, 3, 6, 8, 9, 10, 11, 12, 13, 16, 19, 21})
        sets += " --set " + std::to_string(i) + "=0." + std::to_string(1 + i % 9) + "37";
    const CommandResult run = runCommand("KORVEX_PROGRAM_FILES='" KORVEX_PROGRAM_FILES_DIR "' '" KORVEX_VST3_HOST "' '"
                                         KORVEX_STAGED_VST3_BUNDLE "'" + sets + " --state 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("state restored: 0 of 2103 parameters differ"), std::string::npos) << run.output;
    // The values did move: a round trip of defaults would prove nothing.
    std::smatch match;
    const std::regex set("set 3 to 0\\.437000, read back ([0-9.]+)");
    ASSERT_TRUE(std::regex_search(run.output, match, set)) << run.output;
    EXPECT_NE(match[1].str(), "0.000000");
}

TEST(Vst3Play, TheEditorOpensInTheHostsWindowRepaintsAndFollowsAResizeItsScriptAsks)
{
    const ProductCopy product(
      "vst3-editor-product", "",
      "do\n"
      "  local timer, asked = callbacks.onTimer, false\n"
      "  function callbacks.onTimer()\n"
      "    if not asked then\n"
      "      asked = true\n"
      "      print('resizeWindow answered ' .. tostring(host.resizeWindow(700, 420)))\n"
      "    end\n"
      "    return timer()\n"
      "  end\n"
      "end");
    const char* scratch = std::getenv("TEST_TMPDIR");
    const std::string shot = std::string(scratch ? scratch : "/tmp/") + "vst3-editor-" + std::to_string(getpid()) + ".png";
    std::remove(shot.c_str());
    // The host shows the editor until it has the size the script asks and a settled picture; its
    // time and the run's are only guards against a hang.
    const CommandResult run =
        runCommand("timeout 300 xvfb-run -a -s '-screen 0 1280x1024x24' env KORVEX_PROGRAM_FILES='" + product.programFiles() + "' '"
                   KORVEX_VST3_HOST "' '" KORVEX_STAGED_VST3_BUNDLE "' --editor '" + shot + "' --size 700x420 --seconds 240 2>&1");
    ASSERT_NE(run.exitCode, 124) << "the host did not end within 300 s (a guard against a hang)\n" << run.output;
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("editor opened: 900x560"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("resizeWindow answered true"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("editor shown: 700x420, window 700x420"), std::string::npos) << run.output;
    std::printf("the VST 3 editor's screenshot: %s\n", shot.c_str());

    // The host's window shows the editor's own painting: its background and its control panels.
    const CommandResult size = runCommand("identify -format '%w %h' '" + shot + "'");
    EXPECT_EQ(size.output, "700 420") << size.output;
    auto pixelsOf = [&](const char* colour) {
        return std::atol(runCommand("convert '" + shot + "' txt:- | grep -ci '" + colour + "'").output.c_str());
    };
    EXPECT_GT(pixelsOf("#1B1E23"), 700L * 420L / 10);
    EXPECT_GT(pixelsOf("#2A2F37"), 700L * 420L / 3);
}

} // namespace
} // namespace qel::test
