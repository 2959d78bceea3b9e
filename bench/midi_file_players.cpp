// Cost of the MIDI file players' audio path: the time-ordered walk over many event lists, and a
// block of each player on a dense song clocked at one step every other sample.
#include "modular/midi_event_list.h"
#include "modular/module.h"
#include "modular/parameter_message.h"
#include "modular/wires.h"
#include "modules/midi/midi_file.h"
#include "modules/midi/midi_file_player_2.h"
#include "modules/midi/multi_midi_file_player.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr int kBlock = 512;

using Bytes = std::vector<uint8_t>;

// Appends v big-endian, as MIDI chunk lengths are stored: 14004 (0x36B4) becomes 00 00 36 B4.
void put32(Bytes& b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<uint8_t>(v >> shift));
}

// Format 2 (or 0 with one track): every track a note on and off each tick, on its own channel.
Bytes denseSong(int tracks, int ticks)
{
    // Header: "MThd", length 6, format 2 for several tracks or 0 for one, the track count, and 96
    // ticks per quarter note. The count is cast to a single byte, so it must stay below 256.
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<uint8_t>(tracks > 1 ? 2 : 0), 0,
               static_cast<uint8_t>(tracks), 0, 96};
    for (int t = 0; t < tracks; ++t) {
        Bytes data;
        // Each tick adds 7 bytes: delta 1 with a note on at velocity 100, then delta 0 with
        // running status and velocity 0, which ends the note. Notes cycle from 36 to 83, and
        // tracks above 16 reuse channels.
        for (int k = 0; k < ticks; ++k) {
            const auto channel = static_cast<uint8_t>(t & 15);
            const auto note = static_cast<uint8_t>(36 + (k % 48));
            data.insert(data.end(), {1, static_cast<uint8_t>(0x90 | channel), note, 100, 0, note, 0});
        }
        // Each track ends with the end-of-track meta event, so a track holds 7 x ticks + 4 bytes;
        // for 2000 ticks that is 14004.
        data.insert(data.end(), {0, 0xFF, 0x2F, 0});
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        put32(file, static_cast<uint32_t>(data.size()));
        file.insert(file.end(), data.begin(), data.end());
    }
    return file;
}

// The song is parsed once. Each iteration rewinds and drains every list with no time limit, and
// events accumulates across all iterations, giving the total items processed.
void walkAllLists(benchmark::State& state)
{
    const Bytes file = denseSong(static_cast<int>(state.range(0)), 2000);
    qel::MidiFileData song;
    qel::readMidiFile(file.data(), file.size(), song);
    qel::MidiFilePlayback playback(song);
    qel::MidiFileEvent e;
    std::size_t list = 0;
    int64_t events = 0;
    for (auto _ : state) {
        playback.rewind();
        while (playback.nextEvent(UINT64_MAX, e, list))
            ++events;
    }
    state.SetItemsProcessed(events);
}
// Argument 1 walks one format-0 track; 16 walks sixteen format-2 tracks on channels 0 to 15.
BENCHMARK(walkAllLists)->Arg(1)->Arg(16);

// One player in a graph: a clock source drives input 1, the output wire takes the events.
template <class Module>
void playerBlock(benchmark::State& state, qel::CModule* (*factory)(const char*), bool slotByte)
{
    qel::CModule* root = qel::createGroupModule("44100 1024 0 0 main_synth bench");
    // The clock record has no inputs and two outputs. Output 2 is switched to carry events, so it
    // can hold either a sample gate or a start event.
    qel::CModule* clock = qel::allocateModuleRecord(0);
    qel::initModule(clock, 0, 2);
    qel::setOutputCarriesEvents(clock, 2);
    qel::appendChildModule(root, clock);
    qel::CModule* record = factory("44100 1024 player");
    // On a refused line, only the root tree is freed, which already holds the clock.
    if (!record) {
        state.SkipWithError("the factory refused its line");
        qel::freeModuleTree(root);
        return;
    }
    qel::appendChildModule(root, record);
    qel::connectPorts(clock, 1, record, 1);
    qel::connectPorts(clock, 2, record, 2);
    qel::BufferPool* pool = qel::createBufferPool(kBlock);
    // Buffers are assigned only after every connection is made. The clock outputs below are filled
    // afterwards, into the buffers assigned here.
    qel::assignPortBuffers(pool, root);
    Bytes payload = denseSong(1, 100000);
    // With slotByte set, one zero byte precedes the file in the data block.
    if (slotByte)
        payload.insert(payload.begin(), 0);
    record->attachService(record, qel::kServiceDataBlock, reinterpret_cast<const char*>(payload.data()),
                          static_cast<uint32_t>(payload.size()));
    float* pulses = qel::getOutputSamples(clock, 1);
    // High on even samples only, giving 256 rising edges in each 512-sample block. The buffer is
    // written once and reread every block.
    for (int s = 0; s < kBlock; ++s)
        pulses[s] = s % 2 == 0 ? 1.0f : 0.0f;
    if (slotByte)
        qel::getOutputEvents(clock, 2)->add(0, 0xFA, 0, 0);
    else
        std::fill_n(qel::getOutputSamples(clock, 2), kBlock, 1.0f); // play gate high
    qel::MidiEventList* out = qel::getOutputEvents(record, 1);
    for (auto _ : state) {
        record->processBlock(record, kBlock);
        // Between calls, each event list is moved on by one block, as a graph would do between
        // blocks. For the event-clocked player, this includes its port-2 input list.
        out->advance(kBlock);
        if (slotByte)
            qel::getInputEvents(record, 2)->advance(kBlock);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    qel::destroyBufferPool(pool);
    qel::freeModuleTree(root);
}

void singlePlayerBlock(benchmark::State& state)
{
    // Gate on port 2, and the data block is the bare file.
    playerBlock<qel::MidiFilePlayer2Module>(state, qel::create_midi_file_player_2, false);
}
BENCHMARK(singlePlayerBlock);

void multiPlayerBlock(benchmark::State& state)
{
    // Start event on port 2, and the data block has the leading slot byte.
    playerBlock<qel::MultiMidiFilePlayerModule>(state, qel::create_multi_midi_file_player, true);
}
BENCHMARK(multiPlayerBlock);

} // namespace
