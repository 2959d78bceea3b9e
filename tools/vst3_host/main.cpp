// korvex_vst3_host: a VST 3 test host on JUCE's own VST 3 hosting, an outside reference for the
// VST 3 plug-in: it scans a bundle, prints its classes, creates an instance and lists its
// parameters; on request it sets parameters, saves and restores the state into a second instance,
// plays a Standard MIDI File into a WAV file, and opens the editor in a window of its own.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vst2_host/midi_render.h"
#include "vst3_host/bare_x_server.h"

namespace {

// Command-line settings filled by parse; any option that is not given keeps the default shown
// here. A tempo of zero means the MIDI file's tempo, or 120 if the file has none, and an editor
// width of zero means no --size was given.
struct Options {
    juce::String bundle;
    // Pairs of parameter index and normalized value, one for each --set, in command-line order.
    // run applies them in that order, so a repeated index ends with its last value.
    std::vector<std::pair<int, float>> settings;
    bool state = false;
    std::string midiFile;
    std::string wavFile;
    // rate and block are used both to create each instance and for rendering; parse rejects values
    // that are not positive.
    double rate = 44100.0;
    int block = 512;
    double tempo = 0.0;
    // Seconds of audio rendered after the last MIDI event, rounded to whole frames.
    double tail = 1.0;
    // When set, render tells the instance it runs non-realtime.
    bool offline = false;
    std::string screenshot;
    double editorSeconds = 2.0;
    int editorWidth = 0, editorHeight = 0; // with --size: wait for it, and for a settled picture
};

int usage()
{
    std::fputs("usage: korvex_vst3_host <bundle.vst3> [--set INDEX=VALUE]... [--state]\n"
               "         [--render MIDI-FILE WAV-FILE [--rate HZ] [--block FRAMES] [--tempo BPM] [--tail SECONDS]\n"
               "          [--offline]] [--editor PNG-FILE [--seconds S] [--size WIDTHxHEIGHT]]\n"
               "  prints the bundle's classes, creates the first one and lists its parameters; --set sets\n"
               "  parameters through the host and reads them back; --state saves the state, restores it into\n"
               "  a second instance and compares every parameter; --render plays the file with the host's\n"
               "  transport running at the tempo; --editor shows the editor for the given time and writes a\n"
               "  screenshot of the host's window; with --size it shows it until the editor and the window have\n"
               "  that size and the window shows a settled picture, the given time being only the limit\n",
               stderr);
    // The exit status main returns for bad arguments or --help.
    return 2;
}

// Returns false whenever usage should be printed. The bundle path is resolved against the working
// directory, so relative paths work.
bool parse(int argc, char** argv, Options& options)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0)
        return false;
    options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]).getFullPathName();
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the next argument as this option's value and advances i past it, so the loop never
        // reads a value as an option. At the end of argv it returns null and leaves i as it is.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (option == "--state") {
            options.state = true;
        } else if (option == "--offline") {
            options.offline = true;
        } else if (option == "--render") {
            // Two separate statements fix the order: the MIDI file is the first argument after
            // --render and the WAV file the second.
            const char* midi = value();
            const char* wav = value();
            if (!midi || !wav)
                return false;
            options.midiFile = midi;
            options.wavFile = wav;
        } else if (option == "--editor") {
            const char* png = value();
            if (!png)
                return false;
            options.screenshot = png;
        } else {
            // Every option not matched above takes exactly one value. An unknown option also takes
            // one, then fails below.
            const char* text = value();
            if (!text)
                return false;
            // strtod and atoi report no errors, so text that does not parse gives 0. The final
            // check rejects a zero rate or block; a zero tempo falls back to the file's tempo.
            if (option == "--rate")
                options.rate = std::strtod(text, nullptr);
            else if (option == "--block")
                options.block = std::atoi(text);
            else if (option == "--tempo")
                options.tempo = std::strtod(text, nullptr);
            else if (option == "--tail")
                options.tail = std::strtod(text, nullptr);
            else if (option == "--seconds")
                options.editorSeconds = std::strtod(text, nullptr);
            else if (option == "--size") {
                // For example "800x600" gives 800 and 600. Both numbers must be read and both must
                // be positive.
                if (std::sscanf(text, "%dx%d", &options.editorWidth, &options.editorHeight) != 2 ||
                    options.editorWidth <= 0 || options.editorHeight <= 0)
                    return false;
            }
            else if (option == "--set") {
                const char* equals = std::strchr(text, '=');
                if (!equals)
                    return false;
                // For "3=0.5", atoi stops at '=' and gives index 3, and the value is 0.5. The
                // index is range-checked only later, in run.
                options.settings.emplace_back(std::atoi(text), std::strtof(equals + 1, nullptr));
            } else
                return false;
        }
    }
    return options.rate > 0.0 && options.block > 0;
}

// Creates an instance at the requested rate and block size. On failure it prints JUCE's error text
// and returns null; each caller then returns 1.
std::unique_ptr<juce::AudioPluginInstance> create(juce::VST3PluginFormat& format, const juce::PluginDescription& type,
                                                  const Options& options)
{
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance =
        format.createInstanceFromDescription(type, options.rate, options.block, error);
    if (!instance)
        std::fprintf(stderr, "korvex_vst3_host: could not create %s: %s\n", type.name.toRawUTF8(), error.toRawUTF8());
    return instance;
}

// The host's transport: running from the first block at a fixed tempo.
class Transport : public juce::AudioPlayHead {
public:
    // bpm and rate must be set before processing; samples is advanced by render after each block.
    double bpm = 120.0;
    double rate = 44100.0;
    juce::int64 samples = 0;

    // Reports the transport as always playing in 4/4. The quarter-note position comes from elapsed
    // time: 88200 samples at 44100 Hz and 120 bpm is 2 s, which is 4 quarter notes.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo position;
        position.setBpm(bpm);
        position.setIsPlaying(true);
        position.setTimeInSamples(samples);
        position.setTimeInSeconds(static_cast<double>(samples) / rate);
        position.setPpqPosition(static_cast<double>(samples) / rate * bpm / 60.0);
        position.setTimeSignature(juce::AudioPlayHead::TimeSignature{4, 4});
        return position;
    }
};

int render(juce::AudioPluginInstance& instance, const Options& options)
{
    std::vector<qel::tools::TimedMidi> events;
    double fileTempo = 0.0;
    std::string error;
    // The events come back with frame positions computed at the render rate, along with the file's
    // tempo, which is 0 if the file sets none.
    if (!qel::tools::readMidiFile(options.midiFile, options.rate, &events, &fileTempo, &error)) {
        std::fprintf(stderr, "korvex_vst3_host: %s\n", error.c_str());
        return 1;
    }
    Transport transport;
    transport.rate = options.rate;
    // The tempo comes from --tempo first, then the file's tempo, then 120.
    transport.bpm = options.tempo > 0.0 ? options.tempo : (fileTempo > 0.0 ? fileTempo : 120.0);
    // As long as the VST 2 host's render of the same file, so that the two compare sample by sample.
    const juce::int64 lastFrame = events.empty() ? 0 : events.back().frame + 1;
    const juce::int64 frames = lastFrame + static_cast<juce::int64>(std::llround(options.tail * options.rate));

    // The mode and playhead are set before prepareToPlay, so the plug-in sees them when it
    // prepares.
    instance.setNonRealtime(options.offline);
    instance.setPlayHead(&transport);
    instance.prepareToPlay(options.rate, options.block);
    // At least two channels, so the stereo copy below always has a source. A plug-in with more
    // input or output channels gets them all.
    const int channels = std::max(2, std::max(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()));
    juce::AudioBuffer<float> buffer(channels, options.block);
    // The whole render is held in memory as stereo, with its length cast to int.
    juce::AudioBuffer<float> out(2, static_cast<int>(frames));
    juce::MidiBuffer midi;
    std::size_t next = 0;
    const auto started = std::chrono::steady_clock::now();
    // The last block may be shorter. For example, 88200 frames in blocks of 512 give 172 full
    // blocks (88064 frames) and a final block of 136.
    for (juce::int64 frame = 0; frame < frames; frame += options.block) {
        const int count = static_cast<int>(std::min<juce::int64>(options.block, frames - frame));
        midi.clear();
        // next carries over between blocks. Each block takes the events, in vector order, whose
        // frame falls before the block's end, and places each one at its offset from the block's
        // start.
        for (; next < events.size() && events[next].frame < frame + count; ++next) {
            const qel::tools::TimedMidi& e = events[next];
            const unsigned char bytes[3] = {e.status, e.data1, e.data2};
            const int kind = e.status & 0xF0;
            // Program change (0xC0) and channel pressure (0xD0) have one data byte; every other
            // status is sent with two.
            const int size = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
            midi.addEvent(juce::MidiMessage(bytes, size), static_cast<int>(std::max<juce::int64>(0, e.frame - frame)));
        }
        // avoidReallocating is true, so shrinking for the last block reuses the memory. The old
        // content is not kept.
        buffer.setSize(channels, count, false, false, true);
        // The same buffer serves as input, so the plug-in receives silence on its input channels.
        buffer.clear();
        instance.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            out.copyFrom(c, static_cast<int>(frame), buffer, std::min(c, buffer.getNumChannels() - 1), 0, count);
        // Advanced only after processBlock, so during a block the playhead reports the block's
        // first sample.
        transport.samples += count;
    }
    // Only the processing loop is timed; writing the file is not included.
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The playhead is detached because transport is a local and is destroyed when this function
    // returns.
    instance.releaseResources();
    instance.setPlayHead(nullptr);

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(options.wavFile);
    // Deleted first because a JUCE FileOutputStream appends to an existing file instead of
    // replacing it.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream>(file);
    juce::WavAudioFormat wav;
    // A stereo 24-bit WAV at the render rate, with no metadata.
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), options.rate, 2, 24, {}, 0));
    if (!writer) {
        std::fprintf(stderr, "korvex_vst3_host: cannot write %s\n", options.wavFile.c_str());
        // The writer was not created, so the unique_ptr still owns the stream and frees it.
        return 1;
    }
    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer(out, 0, out.getNumSamples());
    // Destroying the writer finishes the file before the statistics are printed.
    writer.reset();

    // Peak and RMS are taken over both channels together, so RMS divides by twice the frame count.
    double squares = 0.0;
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < out.getNumSamples(); ++i) {
            const float v = out.getSample(c, i);
            peak = std::max(peak, std::fabs(v));
            squares += static_cast<double>(v) * v;
        }
    const double seconds = static_cast<double>(frames) / options.rate;
    std::printf("rendered %s: %zu events, %lld frames at %g Hz in blocks of %d, tempo %g\n", options.wavFile.c_str(),
                events.size(), static_cast<long long>(frames), options.rate, options.block, transport.bpm);
    std::printf("peak %.6f, rms %.6f\n", static_cast<double>(peak),
                frames > 0 ? std::sqrt(squares / (2.0 * static_cast<double>(frames))) : 0.0);
    std::printf("took %.3f s for %.3f s of audio (%.1f%% of real time)\n", took, seconds,
                seconds > 0.0 ? 100.0 * took / seconds : 0.0);
    return 0;
}

// The state of one instance restored into a second: every parameter must come back.
int roundTripState(juce::VST3PluginFormat& format, const juce::PluginDescription& type, juce::AudioPluginInstance& first,
                   const Options& options)
{
    juce::MemoryBlock state;
    // The state comes from the instance as it stands, after any --set values were applied.
    first.getStateInformation(state);
    std::printf("state: %zu bytes\n", state.getSize());
    std::unique_ptr<juce::AudioPluginInstance> second = create(format, type, options);
    if (!second)
        return 1;
    // The second instance is fresh, so every value it shows comes from its defaults plus the
    // restored state.
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    const auto& before = first.getParameters();
    const auto& after = second->getParameters();
    int differing = 0;
    // Compares only up to the shorter of the two parameter lists, using exact float equality.
    for (int i = 0; i < before.size() && i < after.size(); ++i) {
        if (before[i]->getValue() != after[i]->getValue()) {
            ++differing;
            std::printf("  %d: %.6f restored as %.6f\n", i, static_cast<double>(before[i]->getValue()),
                        static_cast<double>(after[i]->getValue()));
        }
    }
    // Differences are printed but do not change the return value; this returns 1 only if the
    // second instance could not be created.
    std::printf("state restored: %d of %d parameters differ\n", differing, before.size());
    return 0;
}

// Writes a PNG of the X window (the host's, with the plug-in's editor embedded) with ImageMagick.
bool captureWindow(unsigned long window, const std::string& png)
{
    const std::string id = std::to_string(window);
    const pid_t child = fork();
    if (child == 0) {
        execlp("import", "import", "-window", id.c_str(), png.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the message loop until the time is up or the condition holds; whether it held.
bool runMessageLoop(std::chrono::steady_clock::time_point until, const std::function<bool()>& done = {})
{
    // Dispatches messages in slices of 20 ms and checks the condition after each slice, so it can
    // overrun the deadline by up to one slice. If the deadline has already passed, it returns
    // false without dispatching.
    while (std::chrono::steady_clock::now() < until) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        if (done && done())
            return true;
    }
    return false;
}

bool samePixels(const juce::Image& a, const juce::Image& b)
{
    // Images of different sizes never match; otherwise every pixel is compared.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

bool allBlack(const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if ((image.getPixelAt(x, y).getARGB() & 0xFFFFFFu) != 0)
                return false;
    return true;
}

// Captures the window until it shows a settled picture: one that is not all black and that the
// next capture, after the message loop ran again, shows unchanged. The last capture stays written.
bool captureSettled(unsigned long window, const std::string& png, std::chrono::steady_clock::time_point until)
{
    // Starts out invalid, so at least two successful captures are needed before this can succeed.
    juce::Image previous;
    while (std::chrono::steady_clock::now() < until) {
        // Lets the editor repaint for 100 ms between captures.
        runMessageLoop(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        if (!captureWindow(window, png))
            continue;
        const juce::Image shot = juce::ImageFileFormat::loadFrom(juce::File(png));
        if (shot.isValid() && previous.isValid() && !allBlack(shot) && samePixels(shot, previous))
            return true;
        previous = shot;
    }
    return false;
}

int showEditor(juce::AudioPluginInstance& instance, const Options& options)
{
    // Gets the editor the instance already has, or creates one.
    juce::AudioProcessorEditor* editor = instance.createEditorIfNeeded();
    if (!editor) {
        std::fprintf(stderr, "korvex_vst3_host: the plug-in has no editor\n");
        return 1;
    }
    // A black background, no title-bar buttons (0), and placed on the desktop immediately.
    juce::DocumentWindow window("Korvex 2 (VST 3)", juce::Colours::black, 0, true);
    window.setUsingNativeTitleBar(true); // no border of JUCE's own: the window is the editor's size
    // Non-owned, so the window never deletes the editor. resizeToFit makes the window take the
    // editor's size.
    window.setContentNonOwned(editor, true);
    window.setTopLeftPosition(0, 0);
    window.setVisible(true);
    std::printf("editor opened: %dx%d\n", editor->getWidth(), editor->getHeight());
    std::fflush(stdout);
    // The seconds, as a double, are converted to a steady_clock deadline shared by the size wait
    // and the settled capture.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(options.editorSeconds));
    const bool waitForSize = options.editorWidth > 0;
    if (waitForSize) {
        // The target counts only when both the editor and the window have it, because the
        // screenshot shows the window.
        const auto sized = [&] {
            return editor->getWidth() == options.editorWidth && editor->getHeight() == options.editorHeight &&
                   window.getWidth() == options.editorWidth && window.getHeight() == options.editorHeight;
        };
        // A timeout is reported, but a screenshot is still attempted.
        if (!runMessageLoop(until, sized))
            std::fprintf(stderr, "korvex_vst3_host: the editor did not reach %dx%d within %g s\n", options.editorWidth,
                         options.editorHeight, options.editorSeconds);
    } else {
        runMessageLoop(until);
    }
    std::printf("editor shown: %dx%d, window %dx%d\n", editor->getWidth(), editor->getHeight(), window.getWidth(),
                window.getHeight());
    // The native handle is the X window id that import expects.
    const auto handle = reinterpret_cast<unsigned long>(window.getWindowHandle());
    // Without --size, a single capture is taken. With it, capturing repeats until the same
    // deadline, so time spent waiting for the size leaves less for settling.
    const bool captured = handle != 0 && (waitForSize ? captureSettled(handle, options.screenshot, until)
                                                      : captureWindow(handle, options.screenshot));
    if (!captured) {
        std::fprintf(stderr, "korvex_vst3_host: no screenshot of window %lu%s\n", handle,
                     waitForSize ? " with a settled picture in the time given" : "");
        return 1;
    }
    std::printf("screenshot: %s\n", options.screenshot.c_str());
    // The window drops its pointer to the editor before the editor is deleted.
    window.clearContentComponent();
    delete editor;
    return 0;
}

// Lists the bundle's classes, then works on the first class only: it applies the --set values,
// then runs state, render and editor in that order. Each later step runs only if the earlier ones
// returned 0, so the render and the editor see the --set values.
int run(const Options& options)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> classes;
    format.findAllTypesForFile(classes, options.bundle);
    if (classes.isEmpty()) {
        std::fprintf(stderr, "korvex_vst3_host: no VST 3 class found in %s\n", options.bundle.toRawUTF8());
        return 1;
    }
    for (const juce::PluginDescription* description : classes) {
        std::printf("class: %s\n", description->name.toRawUTF8());
        std::printf("  vendor: %s\n", description->manufacturerName.toRawUTF8());
        std::printf("  category: %s\n", description->category.toRawUTF8());
        std::printf("  version: %s\n", description->version.toRawUTF8());
        std::printf("  instrument: %s\n", description->isInstrument ? "yes" : "no");
    }

    std::unique_ptr<juce::AudioPluginInstance> instance = create(format, *classes[0], options);
    if (!instance)
        return 1;
    const juce::Array<juce::AudioProcessorParameter*>& parameters = instance->getParameters();
    std::printf("instance: %s\n", instance->getName().toRawUTF8());
    std::printf("parameters: %d\n", parameters.size());
    for (int i = 0; i < parameters.size(); ++i)
        std::printf("  %d: %s\n", i, parameters[i]->getName(1024).toRawUTF8());
    for (const auto& [index, value] : options.settings) {
        // The index is checked here, after any earlier --set values were already applied.
        if (index < 0 || index >= parameters.size()) {
            std::fprintf(stderr, "korvex_vst3_host: no parameter %d\n", index);
            return 1;
        }
        // The value is normalized. The read-back shows what the plug-in kept.
        parameters[index]->setValueNotifyingHost(value);
        std::printf("set %d to %.6f, read back %.6f\n", index, static_cast<double>(value),
                    static_cast<double>(parameters[index]->getValue()));
    }
    int result = 0;
    if (options.state)
        result = roundTripState(format, *classes[0], *instance, options);
    if (result == 0 && !options.midiFile.empty())
        result = render(*instance, options);
    if (result == 0 && !options.screenshot.empty())
        result = showEditor(*instance, options);
    // The instance is destroyed while format and classes are still alive and before JUCE shuts
    // down in main.
    instance.reset();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    // Both --help and malformed arguments exit with usage's status 2.
    if (!parse(argc, argv, options))
        return usage();
    // Before any JUCE (ours, or the plug-in's own) connects to the display and reads its atoms.
    if (!options.screenshot.empty())
        qel::tools::internWindowManagerAtoms();
    // Keeps JUCE's GUI and message manager alive through run, which needs them for the plug-in and
    // the editor window.
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = run(options);
    // Flushes the printed report before main returns.
    std::fflush(stdout);
    return result;
}
