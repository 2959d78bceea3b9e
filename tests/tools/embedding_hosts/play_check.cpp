// The embedding test hosts' common part: load through VSTPluginMain, the demo, then a held A4.
#include "play_check.h"

#include "vst2_host/midi_render.h"
#include "vst2_host/vst2_test_host.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace qel::tools {

namespace {

// The demo, the state's glide and the A4 all run at this rate. For example, the A4 take is 1.2 ×
// 44100 = 52920 frames.
constexpr double kRate = 44100.0;

int fail(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

} // namespace

bool readPlayCheckArguments(int argc, char** argv, PlayCheck* check)
{
    // Five arguments are the program name plus the four paths.
    if (argc != 5) {
        std::fputs("usage: <host> <plug-in.so> <MIDI file> <output folder> <state file>\n", stderr);
        return false;
    }
    *check = {argv[1], argv[2], argv[3], argv[4]};
    return true;
}

int playDemoAndA4(const PlayCheck& check)
{
    HostSetup setup;
    setup.sampleRate = kRate;
    Vst2TestHost host(setup);
    std::string error;
    if (!host.load(check.plugin, &error))
        return fail("cannot load " + check.plugin + ": " + error);

    RenderRequest demo;
    demo.midiFile = check.midiFile;
    demo.wavFile = check.outputFolder + "/demo.wav";
    demo.sampleRate = kRate;
    // Rendering continues for 0.5 s after the MIDI file's last event.
    demo.tail = 0.5;
    const RenderResult rendered = renderMidiFile(host, demo);
    if (!rendered.ok)
        return fail("cannot render the demo: " + rendered.error);
    std::printf("demo: peak %.4f, RMS %.4f\n", static_cast<double>(rendered.peak), rendered.rms);

    std::ifstream stateFile(check.stateFile, std::ios::binary);
    // A missing file and an empty file both leave state empty and fail below.
    std::string state((std::istreambuf_iterator<char>(stateFile)), std::istreambuf_iterator<char>());
    if (state.empty())
        return fail("cannot read the state file " + check.stateFile);
    // The state size is passed in the value argument. A result of 0 or less is taken as a refusal.
    if (host.dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(state.size()), state.data()) <= 0)
        return fail("the plug-in refused the state text");

    // The level gains glide in after a new state; then one second of A4 and its release.
    std::vector<float> left(static_cast<size_t>(0.2 * kRate)), right(left.size());
    // 8820 frames are rendered in 512-frame blocks with no MIDI, and their output is discarded.
    host.render(left.data(), right.data(), static_cast<int64_t>(left.size()), 512, {});
    const auto frames = static_cast<int64_t>(1.2 * kRate);
    left.assign(static_cast<size_t>(frames), 0.0f);
    right.assign(left.size(), 0.0f);
    // Note on at frame 0 and note off at frame 44100 leave 0.2 s of release in the 52920 frames.
    host.render(left.data(), right.data(), frames, 512,
                {{0, 0x90, 69, 100}, {static_cast<int64_t>(1.0 * kRate), 0x80, 69, 64}});
    host.close();

    const std::string a4Path = check.outputFolder + "/a4.f32";
    std::ofstream a4(a4Path, std::ios::binary);
    // Only the left channel is written, as raw floats with no header.
    a4.write(reinterpret_cast<const char*>(left.data()), static_cast<std::streamsize>(left.size() * sizeof(float)));
    if (!a4)
        return fail("cannot write " + a4Path);
    std::printf("a4: %lld frames\n", static_cast<long long>(frames));
    return 0;
}

} // namespace qel::tools
