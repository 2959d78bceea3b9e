// The test host as a renderer: a Standard MIDI File made by mido is played through the built
// plug-in library and written as a WAV file, which sox reads back.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace qel::test {
namespace {

const std::string kPlugin = KORVEX_VST2_PLUGIN;
const std::string kHost = KORVEX_VST2_HOST;
const std::string kPluginProduct = KORVEX_SOURCE_DIR + "/tests/plugin_frame/fixtures/plugin_product";

// The number after label in text, NaN when absent.
double numberAfter(const std::string& text, const std::string& label)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(label + R"(\s*([-0-9.e]+))")))
        return std::nan("");
    return std::strtod(match[1].str().c_str(), nullptr);
}

TEST(MidiRenderTest, PlaysAMidiFileIntoAWavFileThatSoxReadsBack)
{
    const std::string midi = testing::TempDir() + "korvex_render_test.mid";
    const std::string wav = testing::TempDir() + "korvex_render_test.wav";
    // Two notes at 100 beats per minute: the last event 2.5 beats (1.5 s) in.
    const CommandResult made = runCommand(std::string(systemPython()) + " -c \"import mido\n"
                                          "f = mido.MidiFile(ticks_per_beat=480)\n"
                                          "t = mido.MidiTrack(); f.tracks.append(t)\n"
                                          "t.append(mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(100)))\n"
                                          "t.append(mido.Message('note_on', note=60, velocity=100, time=0))\n"
                                          "t.append(mido.Message('note_off', note=60, velocity=0, time=480))\n"
                                          "t.append(mido.Message('note_on', note=64, velocity=90, time=240))\n"
                                          "t.append(mido.Message('note_off', note=64, velocity=0, time=480))\n"
                                          "f.save('" + midi + "')\"");
    ASSERT_EQ(made.exitCode, 0);

    const CommandResult rendered = runCommand("KORVEX_PROGRAM_FILES='" + kPluginProduct + "' '" + kHost + "' '"
                                              + kPlugin + "' --render '" + midi + "' '" + wav
                                              + "' --rate 48000 --block 1000 --tail 0.5 2>&1");
    ASSERT_EQ(rendered.exitCode, 0) << rendered.output;
    const std::string& out = rendered.output;
    EXPECT_NE(out.find("4 events, 96001 frames at 48000 Hz in blocks of 1000, tempo 100"), std::string::npos) << out;
    EXPECT_NE(out.find("of real time)"), std::string::npos) << out;
    const double peak = numberAfter(out, "peak");
    const double rms = numberAfter(out, "rms");
    EXPECT_GT(peak, 0.1);

    // sox reads the same file: 2 channels, 48 kHz, 24 bits, the frames, peak and RMS printed.
    const struct {
        const char* flag;
        const char* value;
    } facts[] = {{"-c", "2\n"}, {"-r", "48000\n"}, {"-b", "24\n"}, {"-s", "96001\n"}};
    for (const auto& fact : facts)
        EXPECT_EQ(runCommand(std::string("soxi ") + fact.flag + " '" + wav + "'").output, fact.value) << fact.flag;
    const CommandResult stat = runCommand("sox '" + wav + "' -n stat 2>&1");
    EXPECT_NEAR(numberAfter(stat.output, "Maximum amplitude:"), peak, 1e-5) << stat.output;
    EXPECT_NEAR(numberAfter(stat.output, "RMS     amplitude:"), rms, 1e-5) << stat.output;

    // A file that is not MIDI is refused with one line.
    const CommandResult refused = runCommand("KORVEX_PROGRAM_FILES='" + kPluginProduct + "' '" + kHost + "' '"
                                             + kPlugin + "' --render '" + wav + "' '" + wav + ".out' 2>&1 >/dev/null");
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.output.find("cannot read the MIDI file"), std::string::npos) << refused.output;
    std::remove(midi.c_str());
    std::remove(wav.c_str());
}

} // namespace
} // namespace qel::test
