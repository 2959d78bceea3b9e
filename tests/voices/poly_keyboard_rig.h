// A synth around one poly keyboard: its voices wired to recording probes, MIDI scheduled by sample.
#pragma once

#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/simple_synth.h"
#include "modular/test_synth.h"
#include "modular/wires.h"
#include "voices/poly_keyboard.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qel::test {

// Default rate for the rig's synth; the sample times in the keyboard tests assume it.
constexpr int kRigRate = 44100;
constexpr float kUnwritten = -99.0f; // a probe lane at a sample its voice slept through

// The absolute time of the block being processed, shared by the probes and the MIDI feed.
inline uint32_t& rigNow()
{
    // One counter is shared by all probes and the feed. Rig::runTo sets it to the block's absolute
    // start before each process call. The Rig constructor resets it to 0 because, as a static, it
    // outlives each rig.
    static uint32_t now = 0;
    return now;
}

// Samples a probe can record without allocating.
inline std::size_t& probeReserve()
{
    // Read when each ProbeLog is built. A test that needs longer lanes sets it before building its
    // Rig and can put it back afterwards.
    static std::size_t samples = 16384;
    return samples;
}

// What one voice copy received: its four inputs by absolute sample, and the events of input 4.
struct ProbeLog {
    // Lane k holds input k + 1, indexed by absolute sample. Samples from blocks the probe did not
    // run stay kUnwritten.
    std::vector<float> lanes[4];
    std::vector<MidiEvent> events; // times absolute
    // Counts processBlock calls, so a voice that slept the whole time shows 0.
    int blocks = 0;

    ProbeLog()
    {
        for (auto& lane : lanes)
            lane.reserve(probeReserve());
        events.reserve(probeReserve() / 8);
    }
    float gate(uint32_t t) const { return at(0, t); }
    float pitch(uint32_t t) const { return at(1, t); }
    float velocity(uint32_t t) const { return at(2, t); }
    float fourth(uint32_t t) const { return at(3, t); }
    // Anything past the recorded end reads kUnwritten, like a gap.
    float at(int lane, uint32_t t) const { return t < lanes[lane].size() ? lanes[lane][t] : kUnwritten; }
};

// The module's data is a single ProbeLog pointer, which is why the record is allocated with
// sizeof(ProbeLog*).
inline ProbeLog*& probeLog(CModule* record) { return *static_cast<ProbeLog**>(moduleData(record)); }

// Returns the text after the last space, or the whole line if it has none; the result becomes the
// instance name.
inline const char* lastWord(const char* line)
{
    const char* space = std::strrchr(line, ' ');
    return space ? space + 1 : line;
}

inline CModule* createProbe(const char* line)
{
    CModule* record = allocateModuleRecord(sizeof(ProbeLog*));
    initModule(record, 4, 0);
    // Input 4 carries events so the keyboard's per-voice MIDI output can be wired into it.
    setInputCarriesEvents(record, 4);
    probeLog(record) = new ProbeLog;
    record->processBlock = [](CModule* r, int n) {
        ProbeLog& log = *probeLog(r);
        ++log.blocks;
        const uint32_t now = rigNow();
        for (int port = 1; port <= 4; ++port) {
            std::vector<float>& lane = log.lanes[port - 1];
            // Growing with kUnwritten keeps skipped samples marked. Growing past the reserved
            // length would allocate.
            if (lane.size() < now + n)
                lane.resize(now + n, kUnwritten);
            const float* in = getInputSamples(r, port);
            for (int i = 0; i < n; ++i)
                lane[now + i] = in ? in[i] : 0.0f;
        }
        if (const MidiEventList* events = getInputEvents(r, 4))
            for (std::size_t k = 0; k < events->count; ++k)
                if (events->events[k].time < static_cast<uint32_t>(n)) {
                    MidiEvent e = events->events[k];
                    e.time += now;
                    log.events.push_back(e);
                }
    };
    // Frees the log when the module is destroyed.
    record->destroy = [](CModule* r) { delete probeLog(r); };
    setModuleTypeName(record, "probe");
    setModuleInstanceName(record, lastWord(line));
    return record;
}

// Events the MIDI feed module plays on its output, by absolute time.
inline std::vector<MidiEvent>& feedEvents()
{
    // Kept sorted by Rig::send and cleared by each new Rig.
    static std::vector<MidiEvent> events;
    return events;
}

inline CModule* createFeed(const char* line)
{
    CModule* record = allocateModuleRecord(0);
    initModule(record, 0, 1);
    setOutputCarriesEvents(record, 1);
    record->processBlock = [](CModule* r, int n) {
        MidiEventList* out = getOutputEvents(r, 1);
        const uint32_t now = rigNow();
        // Each block scans the whole list and re-emits the events in [now, now + n) with
        // block-relative times.
        for (const MidiEvent& e : feedEvents())
            if (out && e.time >= now && e.time < now + static_cast<uint32_t>(n))
                out->add(e.time - now, e.status, e.data1, e.data2, e.extraByte, e.extraValue);
    };
    setModuleTypeName(record, "feed");
    setModuleInstanceName(record, lastWord(line));
    return record;
}

struct RigSetup {
    ModuleFactory factory = create_poly_keyboard;
    std::string values = "0.166667 0 8"; // bend range, channel, voice count
    int voices = 8;                       // voice copies of the probe part
    bool timeSaver = false;               // the probes sleep until the keyboard wakes them
    bool feed = false;                    // a MIDI feed wired to input 2
    int stride = 4;                       // keyboard outputs per voice (3 for the JW Polyvkey family)
    int rate = kRigRate;
};

class KeyboardSynth : public SimpleSynth {
public:
    explicit KeyboardSynth(RigSetup setup) : setup_(std::move(setup)) {}
    // The graph is built as feed, then keyboard, then the probe part in the poly section. The
    // section is open only when timeSaver is set, and it is closed again before wiring.
    bool createGraph() override
    {
        setPolyphony(setup_.voices);
        if (setup_.feed)
            addModule("feed", createFeed, true, nullptr);
        // A keyboard that cannot be built from these values fails the graph, which leaves
        // Rig::built false.
        if (!addModule("kbd", setup_.factory, true, setup_.values.c_str()))
            return false;
        setPolySectionOpen(setup_.timeSaver);
        addPolyModule("voice", createProbe, true, nullptr);
        setPolySectionOpen(false);
        // Each of the first stride keyboard outputs is wired to the same-numbered probe input,
        // with the stride as the distance from one voice's outputs to the next.
        for (int port = 1; port <= setup_.stride; ++port)
            connectMonoToPoly("kbd", port, setup_.stride, "voice", port);
        if (setup_.feed)
            connectByName("feed", 1, "kbd", 2, true);
        if (setup_.timeSaver)
            attachPolyTimeSaver("kbd");
        return true;
    }

private:
    RigSetup setup_;
};

struct Rig {
    // The shared clock and feed list are reset before the synth is built, because both are statics
    // left behind by earlier rigs. built keeps init's result for ASSERT_TRUE.
    explicit Rig(RigSetup s = {}) : setup(std::move(s)), synth(std::make_unique<KeyboardSynth>(setup))
    {
        rigNow() = 0;
        feedEvents().clear();
        midi = createMidiInputState();
        built = synth->init(nullptr, nullptr, &writer, nullptr, setup.rate, midi, nullptr, 0, 1);
    }
    // The synth goes before the MIDI state it was given.
    ~Rig()
    {
        synth.reset();
        destroyMidiInputState(midi);
    }

    CModule* record() const { return synth->moduleByName("kbd"); }
    t_poly_keyboard& kb() const { return *polyKeyboard(record()); }
    ProbeLog& voice(int k) const { return *probeLog(moduleVoice(synth->moduleByName("voice"), k)); }
    void set(int id, float value) { synth->setParameterValue(record()->id, id, value); }

    // upper_bound keeps events with equal times in the order they were sent. With a feed they go
    // to the feed module, otherwise to the MIDI state at block start.
    void send(uint32_t t, uint8_t status, uint8_t d1, uint8_t d2, uint32_t extra = 0)
    {
        MidiEvent e{t, status, d1, d2, 0, extra};
        auto& list = setup.feed ? feedEvents() : pending;
        auto at = std::upper_bound(list.begin(), list.end(), e,
                                   [](const MidiEvent& a, const MidiEvent& b) { return a.time < b.time; });
        list.insert(at, e);
    }
    void note(uint32_t t, int n, int v, int channel = 0)
    {
        send(t, static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(n), static_cast<uint8_t>(v));
    }
    void off(uint32_t t, int n, int channel = 0)
    {
        send(t, static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(n), 0);
    }
    void cc(uint32_t t, int controller, int value)
    {
        send(t, 0xB0, static_cast<uint8_t>(controller), static_cast<uint8_t>(value));
    }
    void bend(uint32_t t, int value)
    {
        // Splits the 14-bit value into two 7-bit bytes: 16383 sends 0x7F, 0x7F and 0 sends 0, 0.
        send(t, 0xE0, static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>(value >> 7));
    }
    // The float's bits travel in the extra field of a 0xF0 event whose data1 is 0x80.
    void retune(uint32_t t, int n, float octaves)
    {
        uint32_t bits;
        std::memcpy(&bits, &octaves, sizeof bits);
        send(t, 0xF0, 0x80, static_cast<uint8_t>(n), bits);
    }

    // Processes blocks until `end`, handing each block its scheduled events.
    void runTo(uint32_t end)
    {
        while (now < end) {
            const int n = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(block), end - now));
            // The state is emptied each block and refilled with only this block's pending events,
            // each with a block-relative time.
            midi->reset();
            for (const MidiEvent& e : pending) {
                if (e.time < now || e.time >= now + static_cast<uint32_t>(n))
                    continue;
                MidiEvent inBlock = e;
                inBlock.time -= now;
                midi->dispatchEvent(inBlock.time, e.status, e.data1, e.data2, &inBlock);
            }
            // Set before processing so the probes and the feed convert times using this block's
            // start.
            rigNow() = now;
            synth->process(midi, nullptr, n, nullptr, kOutputModeDefault);
            now += static_cast<uint32_t>(n);
        }
    }

    RigSetup setup;
    RecordingWriter writer;
    std::unique_ptr<KeyboardSynth> synth;
    MidiInputState* midi = nullptr;
    std::vector<MidiEvent> pending;
    uint32_t now = 0;
    // Default block length; tests can change it before runTo.
    int block = 256;
    bool built = false;
};

} // namespace qel::test
