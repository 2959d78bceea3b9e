// korvex_vst2_host: loads a VST 2 plug-in the way a host does and prints what it declares: the
// AEffect's counts and flags and every parameter's name, value and display text. Values given
// with --set are set through the host interface and read back. With --render it plays a Standard
// MIDI File through the plug-in and writes a WAV file.
#include "vst2_host/midi_render.h"
#include "vst2_host/vst2_test_host.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// Writes the usage text to stderr; every parsing error below prints it and returns exit status 2,
// while a failed load or rendering returns 1.
void usage()
{
    std::fputs("usage: korvex_vst2_host <plug-in.so> [--product TEXT] [--vendor TEXT] [--set INDEX=VALUE]...\n"
               "         [--render MIDI-FILE WAV-FILE [--rate HZ] [--block FRAMES] [--tempo BPM] [--tail SECONDS]]\n"
               "  The plug-in finds its scripts through KORVEX_PROGRAM_FILES or beside its library.\n",
               stderr);
}

// One line per index from 0 to numParams - 1: the index, the plug-in's name and display text, the
// current value to six places, and a note when effCanBeAutomated answers 0.
void printParameters(qel::tools::Vst2TestHost& host)
{
    const int count = host.effect()->numParams;
    for (int i = 0; i < count; ++i) {
        std::printf("  %3d  %-32s %-9s %.6f%s\n", i, host.parameterName(i).c_str(), host.parameterDisplay(i).c_str(),
                    static_cast<double>(host.getParameter(i)),
                    host.dispatch(qel::vst::effCanBeAutomated, i) != 0 ? "" : "  (not automatable)");
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Without the library path in argv[1] there is nothing to load.
    if (argc < 2) {
        usage();
        return 2;
    }
    qel::tools::HostSetup setup;
    std::vector<std::pair<int, float>> settings;
    qel::tools::RenderRequest render;
    bool rendering = false;
    // Options start after the library path. Each one takes a value, so an option given as the last
    // argument is a usage error; --render takes two values.
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        // The index moves past the value here, so the loop's own increment lands on the next
        // option.
        const std::string value = argv[++i];
        if (option == "--render") {
            if (i + 1 >= argc) {
                usage();
                return 2;
            }
            render.midiFile = value;
            render.wavFile = argv[++i];
            rendering = true;
        } else if (option == "--rate") {
            // strtod and atoi give 0 for text that is not a number. renderMidiFile then rejects a
            // rate or block size out of range, and a tempo of 0 or less falls back to the file's
            // tempo.
            render.sampleRate = std::strtod(value.c_str(), nullptr);
        } else if (option == "--block") {
            render.blockSize = std::atoi(value.c_str());
        } else if (option == "--tempo") {
            render.tempo = std::strtod(value.c_str(), nullptr);
        } else if (option == "--tail") {
            render.tail = std::strtod(value.c_str(), nullptr);
        } else if (option == "--product") {
            setup.productString = value;
        } else if (option == "--vendor") {
            setup.vendorString = value;
        } else if (option == "--set") {
            // "--set 3=0.25" gives index 3 and value 0.25; text without '=' is a usage error.
            const auto equals = value.find('=');
            if (equals == std::string::npos) {
                usage();
                return 2;
            }
            settings.emplace_back(std::atoi(value.substr(0, equals).c_str()),
                                  std::strtof(value.c_str() + equals + 1, nullptr));
        } else {
            usage();
            return 2;
        }
    }

    // Copied before loading so that audioMasterGetSampleRate answers the rendering's rate even to
    // requests made while VSTPluginMain runs.
    setup.sampleRate = render.sampleRate;
    qel::tools::Vst2TestHost host(setup);
    std::string error;
    if (!host.load(argv[1], &error)) {
        std::fprintf(stderr, "korvex_vst2_host: %s\n", error.c_str());
        return 1;
    }
    const qel::vst::AEffect* effect = host.effect();
    // load already fails on a wrong magic number, so reaching this line means the magic was right.
    std::printf("magic ok, unique id 0x%08x, version %d\n", static_cast<unsigned>(effect->uniqueID), effect->version);
    std::printf("programs %d, parameters %d, inputs %d, outputs %d, flags 0x%x\n", effect->numPrograms,
                effect->numParams, effect->numInputs, effect->numOutputs, static_cast<unsigned>(effect->flags));
    std::puts("parameters:");
    printParameters(host);
    // Each value is read back at once, so a plug-in that clamps or rounds shows a different
    // read-back. The whole table is then printed again.
    if (!settings.empty()) {
        for (const auto& [index, value] : settings) {
            host.setParameter(index, value);
            std::printf("set %d to %.6f, read back %.6f\n", index, static_cast<double>(value),
                        static_cast<double>(host.getParameter(index)));
        }
        std::puts("parameters after setting:");
        printParameters(host);
    }
    if (rendering) {
        // Rendering comes after any --set, so the plug-in plays with those values.
        const qel::tools::RenderResult result = qel::tools::renderMidiFile(host, render);
        if (!result.ok) {
            std::fprintf(stderr, "korvex_vst2_host: %s\n", result.error.c_str());
            return 1;
        }
        std::printf("rendered %s: %zu events, %lld frames at %g Hz in blocks of %d, tempo %g\n",
                    render.wavFile.c_str(), result.events, static_cast<long long>(result.frames), render.sampleRate,
                    render.blockSize, result.tempo);
        std::printf("peak %.6f, rms %.6f\n", static_cast<double>(result.peak), result.rms);
        // For example, 0.5 s taken for 2.0 s of audio prints 25.0%; audio of zero length prints 0
        // rather than dividing by zero.
        std::printf("took %.3f s for %.3f s of audio (%.1f%% of real time)\n", result.renderTime, result.seconds,
                    result.seconds > 0.0 ? 100.0 * result.renderTime / result.seconds : 0.0);
    }
    // Sends effClose and unloads the library before the process exits.
    host.close();
    return 0;
}
