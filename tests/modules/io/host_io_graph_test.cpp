// The road to the host in one graph: a keyboard's voices through VCAs into a poly mixer, the
// host's input gated by the transport's run gate, a two-channel gain and the stereo output,
// rendered in host blocks of 1000 frames (chunks of 512 and 488) into the host's buffers.
#include "modular/audio_in_source.h"
#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/simple_synth.h"
#include "modular/sync_input_port.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/mixers/gain2.h"
#include "modules/mixers/plus.h"
#include "modules/io/stereo_audio_in.h"
#include "modules/io/stereo_audio_out.h"
#include "modules/io/stopwatch.h"
#include "modules/io/transport.h"
#include "modules/mixers/vca.h"
#include "dsp/linear_ramp.h"
#include "platform/threads.h"
#include "support/realtime_watch.h"
#include "voices/poly_keyboard.h"

#include "support/control_module_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

constexpr int kRate = 44100;
constexpr int kVoices = 4;
constexpr int kHostBlock = 1000;
constexpr float kOffset = 1e-22f;

// A stand-in keyboard without MIDI: per voice gate, pitch, velocity and a fourth signal, the gates opening and
// closing at fixed samples of the synth's running time.
struct ScriptedNote {
    int voice;
    uint32_t on;
    uint32_t off;
    float velocity;
};

struct ScriptedKeyboard {
    uint32_t now = 0;
    std::array<ScriptedNote, 3> notes{{{0, 100, 700, 0.75f}, {2, 300, 1600, 0.5f}, {1, 1200, 1900, 1.0f}}};
};

CModule* create_scripted_keyboard(const char* line)
{
    CModule* record = allocateModuleRecord(sizeof(ScriptedKeyboard));
    initModule(record, 0, 4 * kVoices);
    new (moduleData(record)) ScriptedKeyboard();
    setModuleTypeName(record, "scripted_keyboard");
    const std::string text = line;
    setModuleInstanceName(record, text.substr(text.rfind(' ') + 1).c_str());
    record->processBlock = [](CModule* r, int n) {
        auto& k = *static_cast<ScriptedKeyboard*>(moduleData(r));
        for (int p = 1; p <= 4 * kVoices; ++p)
            std::fill_n(getOutputSamples(r, p), n, 0.0f);
        for (const ScriptedNote& note : k.notes)
            for (int i = 0; i < n; ++i) {
                const uint32_t t = k.now + static_cast<uint32_t>(i);
                if (t >= note.on && t < note.off) {
                    getOutputSamples(r, 4 * note.voice + 1)[i] = 1.0f;
                    getOutputSamples(r, 4 * note.voice + 3)[i] = note.velocity;
                }
            }
        k.now += static_cast<uint32_t>(n);
    };
    return record;
}

// A message queue that neither allocates nor frees.
class RingQueue final : public QelSynthQueue {
public:
    bool pop(ParameterMessage* entry) override
    {
        if (read_ == write_)
            return false;
        *entry = entries_[read_++ % entries_.size()];
        return true;
    }
    void push(const ParameterMessage* entry) override { entries_[write_++ % entries_.size()] = *entry; }

private:
    std::array<ParameterMessage, 64> entries_{};
    std::size_t read_ = 0;
    std::size_t write_ = 0;
};

// What one chunk left on the keyboard's and the transport's wires, for the expected output.
struct Capture {
    std::vector<float> gate[kVoices];
    std::vector<float> velocity[kVoices];
    std::vector<float> run;
    std::vector<float> reset;
    Capture()
    {
        for (int v = 0; v < kVoices; ++v) {
            gate[v].reserve(8 * kHostBlock);
            velocity[v].reserve(8 * kHostBlock);
        }
        run.reserve(8 * kHostBlock);
        reset.reserve(8 * kHostBlock);
    }
};

class HostGraphSynth final : public SimpleSynth {
public:
    HostGraphSynth(ModuleFactory keyboard, std::string keyboardValues)
        : SimpleSynth("ls"), keyboard_(keyboard), keyboardValues_(std::move(keyboardValues))
    {
    }

    bool createGraph() override
    {
        setPolyphony(kVoices);
        const std::string voices = std::to_string(kVoices);
        bool ok = addModule("kbd", keyboard_, true, keyboardValues_.c_str()) &&
                  addPolyModule("amp", create_vca, true, nullptr) &&
                  addModule("voices", create_plus, true, voices.c_str()) &&
                  addModule("ain", create_stereo_audio_in, false, nullptr) &&
                  addModule("clock", create_transport, true, nullptr) &&
                  addModule("inputgate", create_vca, true, nullptr) && addModule("mix", create_plus, true, "3") &&
                  addModule("gain", create_gain2, true, nullptr) &&
                  addModule("out", create_stereo_audio_out, true, nullptr);
        if (!ok)
            return false;
        ok = connectMonoToPoly("kbd", 3, 4, "amp", 1) == 1 && connectMonoToPoly("kbd", 1, 4, "amp", 2) == 1 &&
             connectPolyToMono("amp", 1, "voices", 1, 1) == 1 && connectByName("voices", 1, "mix", 1, true) == 1 &&
             connectByName("ain", 1, "inputgate", 1, true) == 1 &&
             connectByName("clock", 2, "inputgate", 2, true) == 1 &&
             connectByName("inputgate", 1, "mix", 2, true) == 1 && connectByName("clock", 3, "mix", 3, true) == 1 &&
             connectByName("mix", 1, "gain", 1, true) == 1 && connectByName("ain", 2, "gain", 2, true) == 1 &&
             connectByName("gain", 1, "out", 1, true) == 1 && connectByName("gain", 2, "out", 2, true) == 1;
        return ok;
    }

    void afterChunk(MidiInputState*, float**, int n) override
    {
        CModule* kbd = moduleByName("kbd");
        CModule* clock = moduleByName("clock");
        for (int v = 0; v < kVoices; ++v) {
            const float* gate = getOutputSamples(kbd, 4 * v + 1);
            const float* velocity = getOutputSamples(kbd, 4 * v + 3);
            capture.gate[v].insert(capture.gate[v].end(), gate, gate + n);
            capture.velocity[v].insert(capture.velocity[v].end(), velocity, velocity + n);
        }
        capture.run.insert(capture.run.end(), getOutputSamples(clock, 2), getOutputSamples(clock, 2) + n);
        capture.reset.insert(capture.reset.end(), getOutputSamples(clock, 3), getOutputSamples(clock, 3) + n);
        chunks.push_back(n);
    }

    Capture capture;
    std::vector<int> chunks;

private:
    ModuleFactory keyboard_;
    std::string keyboardValues_;
};

// The graph with its host: output and input buffers, the host's transport, MIDI and a queue.
struct HostRig {
    using NoteFeed = std::function<void(MidiInputState*, uint32_t blockStart)>;

    HostRig(ModuleFactory keyboard, std::string keyboardValues, NoteFeed noteFeed = nullptr)
        : synth(keyboard, std::move(keyboardValues)), feed(std::move(noteFeed))
    {
        chunksReserve();
        midi = createMidiInputState();
        host.tempo = 100.0;
        port.setSource(&host);
        built = synth.init(nullptr, nullptr, &writer, &queue, kRate, midi, &port, 0, 1);
        for (int i = 0; i < kHostBlock; ++i) {
            inputLeft[i] = std::sin(0.01f * static_cast<float>(i));
            inputRight[i] = 0.001f * static_cast<float>(i);
        }
        float* inputs[2] = {inputLeft.data(), inputRight.data()};
        source.set(inputs, 2);
    }
    ~HostRig()
    {
        if (synth.registry())
            synth.teardown();
        destroyMidiInputState(midi);
    }

    void chunksReserve() { synth.chunks.reserve(64); }

    void send(const char* module, int id, int kind, float value)
    {
        ParameterMessage message;
        message.kind = kind;
        message.parameterId = id;
        message.moduleId = synth.moduleByName(module)->id;
        if (kind == kMessagePosition)
            message.value.i = static_cast<int>(value);
        else
            message.value.f = value;
        queue.push(&message);
    }

    // One host block, as the plug-in frame hands it over; the audio thread's work is watched.
    test::RealtimeCounts block()
    {
        std::fill(left.begin(), left.end(), -1.0f);
        std::fill(right.begin(), right.end(), -1.0f);
        float* outputs[2] = {left.data(), right.data()};
        test::RealtimeWatch watch;
        midi->reset();
        if (feed)
            feed(midi, now);
        port.advance(kHostBlock, static_cast<float>(kRate));
        synth.process(midi, outputs, kHostBlock, &source, 2);
        now += kHostBlock;
        return watch.counts();
    }

    CModule* clock() { return synth.moduleByName("clock"); }

    HostGraphSynth synth;
    NoteFeed feed;
    test::KeepingWriter writer;
    RingQueue queue;
    MidiInputState* midi = nullptr;
    HostTransport host;
    QelSyncInputPort port;
    FloatBufferAudioInSource source;
    std::array<float, kHostBlock> inputLeft{};
    std::array<float, kHostBlock> inputRight{};
    std::array<float, kHostBlock> left{};
    std::array<float, kHostBlock> right{};
    uint32_t now = 0;
    bool built = false;
};

// The output the graph must have written for host block `b`, sample by sample, from what the
// keyboard and the transport put on their wires and the two gain ramps.
void expectBlock(HostRig& rig, int b, LinearRamp& first, LinearRamp& second)
{
    const Capture& c = rig.synth.capture;
    for (int i = 0; i < kHostBlock; ++i) {
        const std::size_t t = static_cast<std::size_t>(b) * kHostBlock + static_cast<std::size_t>(i);
        float voices = c.velocity[0][t] * c.gate[0][t] + kOffset + kOffset;
        for (int v = 1; v < kVoices; ++v)
            voices += c.velocity[v][t] * c.gate[v][t] + kOffset;
        const float gated = rig.inputLeft[i] * c.run[t] + kOffset;
        const float mix = ((voices + kOffset) + gated) + c.reset[t];
        const float left = first.advance() * mix + kOffset;
        const float right = second.advance() * rig.inputRight[i] + kOffset;
        ASSERT_EQ(rig.left[i], left) << "block " << b << " frame " << i;
        ASSERT_EQ(rig.right[i], right) << "block " << b << " frame " << i;
    }
}

void runTheRoad(HostRig& rig)
{
    ASSERT_TRUE(rig.built);
    LinearRamp first{0.0f, 0.0f, 0.0f, 0, 250};
    LinearRamp second{0.0f, 0.0f, 0.0f, 0, 250};

    // Block 0: the gains rise (channel 1 to 2, channel 2 to unity); synchronisation goes on while
    // the host is stopped, so its input stays gated off.
    rig.send("gain", 1, kMessagePosition, 127);
    rig.send("gain", 4, kMessagePosition, 0);
    rig.send("clock", 4, kMessagePosition, 1);
    first.setTarget(2.0f);
    second.setTarget(1.0f);
    test::RealtimeCounts counts = rig.block();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_EQ(rig.synth.chunks, (std::vector<int>{512, 488}));
    expectBlock(rig, 0, first, second);
    EXPECT_EQ(getTransportTempo(rig.clock()), 100.0f);
    EXPECT_EQ(rig.synth.capture.run[999], 0.0f);
    // The voices reached the host: a sounding note shows in the mix.
    bool sounded = false;
    for (float s : rig.left)
        sounded = sounded || std::fabs(s) > 0.1f;
    EXPECT_TRUE(sounded);

    // Block 1: the host starts at 100 beats per minute: one reset trigger on the block's first
    // frame, and the input passes while the run gate is high. Channel 1 turns down to position 90.
    rig.host.playing = true;
    rig.send("gain", 1, kMessagePosition, 90);
    first.setTarget(90.0f * 90.0f * 0.00012400025f);
    counts = rig.block();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    expectBlock(rig, 1, first, second);
    EXPECT_EQ(rig.synth.capture.reset[kHostBlock], 1.0f);
    float triggers = 0.0f;
    for (float s : rig.synth.capture.reset)
        triggers += s;
    EXPECT_EQ(triggers, 1.0f);
    EXPECT_EQ(rig.synth.capture.run[kHostBlock], 1.0f);

    // Block 2: the host keeps playing at a new tempo; the transport follows without a trigger.
    rig.host.tempo = 90.0;
    counts = rig.block();
    EXPECT_EQ(counts.allocations, 0);
    expectBlock(rig, 2, first, second);
    EXPECT_EQ(getTransportTempo(rig.clock()), 90.0f);
    EXPECT_EQ(rig.synth.capture.reset[2 * kHostBlock], 0.0f);

    // Taps reach the panel after the next block; they need synchronisation off.
    rig.send("clock", 4, kMessagePosition, 0);
    rig.send("clock", 100, kMessagePosition, 1);
    rig.send("clock", 100, kMessagePosition, 0);
    rig.block();
    expectBlock(rig, 3, first, second);
    Stopwatch* watch = transportData(rig.clock())->tap.stopwatch;
    watch->start -= stopwatchTicksPerSecond() / 2;
    rig.send("clock", 100, kMessagePosition, 1);
    rig.send("clock", 100, kMessagePosition, 0);
    rig.writer.clear();
    // The tap's interval: half a second and what passes until the synth takes the press. The
    // bounds' clock starts before the first reading, so that a pause between the two (a thread
    // preempted on a loaded machine) stays inside them.
    const double start = performanceCounterSeconds();
    const double shortest = stopwatchElapsedSeconds(watch);
    rig.block();
    const double longest = shortest + (performanceCounterSeconds() - start);
    expectBlock(rig, 4, first, second);
    rig.block(); // reported once
    int taps = 0;
    for (int i = 0; i < rig.writer.count; ++i)
        if (rig.writer.messages[i].parameterId == 101) {
            ++taps;
            EXPECT_GE(rig.writer.messages[i].value.f, 60.0 / longest - 1e-3);
            EXPECT_LE(rig.writer.messages[i].value.f, 60.0 / shortest + 1e-3);
        }
    EXPECT_EQ(taps, 1);
}

TEST(HostIoGraph, ScriptedVoicesAndTheHostInputReachTheHostBuffersThroughGainRamps)
{
    HostRig rig(create_scripted_keyboard, "");
    runTheRoad(rig);
}

// The poly keyboard playing notes from the synth's MIDI input on channel 1.
TEST(HostIoGraph, KeyboardNotesAndTheHostInputReachTheHostBuffersThroughGainRamps)
{
    struct Note {
        uint32_t time;
        uint8_t status;
        uint8_t note;
        uint8_t velocity;
    };
    static const Note notes[] = {{100, 0x90, 60, 100}, {300, 0x90, 64, 64},  {700, 0x80, 60, 0},
                                 {1200, 0x90, 67, 127}, {1600, 0x80, 64, 0}, {1900, 0x80, 67, 0}};
    HostRig rig(create_poly_keyboard, "0.166667 0 " + std::to_string(kVoices),
                [](MidiInputState* midi, uint32_t blockStart) {
                    for (const Note& n : notes)
                        if (n.time >= blockStart && n.time < blockStart + kHostBlock) {
                            MidiEvent event{n.time - blockStart, n.status, n.note, n.velocity, 0, 0};
                            midi->dispatchEvent(event.time, event.status, event.data1, event.data2, &event);
                        }
                });
    runTheRoad(rig);
    // Three notes sounded on voices of their own.
    int sounding = 0;
    for (int v = 0; v < kVoices; ++v) {
        const std::vector<float>& gate = rig.synth.capture.gate[v];
        sounding += std::find(gate.begin(), gate.end(), 1.0f) != gate.end() ? 1 : 0;
    }
    EXPECT_EQ(sounding, 3);
}

} // namespace
} // namespace qel
