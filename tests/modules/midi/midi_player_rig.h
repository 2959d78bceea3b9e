// PlayerRig: a MIDI file player on a module rig, with its output events gathered at absolute times
// and the engine's advancing of event lists done after every chunk.
#pragma once

#include "modular/adapters.h"
#include "modular/midi_event_list.h"
#include "modular/parameter_message.h"
#include "support/module_rig.h"
#include "modules/midi/midi_file_bytes.h"

#include <cstdint>
#include <ostream>
#include <vector>

namespace qel::test {

struct PlayedEvent {
    uint64_t time;
    int status;
    int data1;
    int data2;
    bool operator==(const PlayedEvent&) const = default;
};

inline void PrintTo(const PlayedEvent& e, std::ostream* os)
{
    *os << "{" << e.time << " " << std::hex << e.status << " " << std::dec << e.data1 << " " << e.data2 << "}";
}

struct PlayerRig {
    ModuleRig rig;
    RecordingWriter writer;
    std::vector<PlayedEvent> played;
    uint64_t now = 0; // samples processed

    // controlInput: the multi player's input 2 carries events.
    PlayerRig(Factory factory, const char* line, bool controlInput) : rig(factory, line, controlInput ? 2 : 0)
    {
        if (rig.module) {
            rig.module->hostWriter = &writer;
            rig.fillAll(0.0f);
        }
    }

    template <class T>
    T& module()
    {
        return *static_cast<T*>(adaptedModule(rig.module));
    }

    bool deliver(const Bytes& bytes)
    {
        return rig.module->attachService(rig.module, kServiceDataBlock, reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<uint32_t>(bytes.size())) != 0;
    }
    bool bind(CModule* transport)
    {
        return rig.module->attachService(rig.module, kServiceDspFactory, static_cast<void*>(transport)) != 0;
    }

    // One chunk; events with times inside it are gathered, later ones stay for the next chunk.
    void run(int n)
    {
        rig.run(n);
        MidiEventList* out = getOutputEvents(rig.module, 1);
        for (std::size_t k = 0; k < out->count; ++k)
            if (out->events[k].time < static_cast<uint32_t>(n))
                played.push_back({now + out->events[k].time, out->events[k].status, out->events[k].data1,
                                  out->events[k].data2});
        out->advance(static_cast<uint32_t>(n));
        if (MidiEventList* control = rig.module->inputCount >= 2 ? getInputEvents(rig.module, 2) : nullptr)
            control->advance(static_cast<uint32_t>(n));
        now += static_cast<uint64_t>(n);
    }

    // Clock input 1: one rising edge at each given sample of the next chunk, low elsewhere.
    void pulsesAt(std::initializer_list<int> samples)
    {
        rig.fill(1, 0.0f);
        for (int s : samples)
            rig.in(1)[s] = 1.0f;
    }
    // A pulse every `every` samples (from sample 0 on) in the next chunk.
    void pulseEvery(int every)
    {
        rig.fill(1, 0.0f);
        for (int s = 0; s < ModuleRig::kBlock; s += every)
            rig.in(1)[s] = 1.0f;
    }

    void control(uint32_t time, uint8_t status, uint8_t data1 = 0)
    {
        getOutputEvents(rig.sources.at(1), 1)->add(time, status, data1, 0);
    }

    // Reports to the host, in order, as (parameter id, value).
    std::vector<std::pair<int, float>> reports()
    {
        std::vector<std::pair<int, float>> out;
        for (const GuiValueMessage& m : writer.messages)
            out.emplace_back(m.parameterId, m.value.f);
        writer.messages.clear();
        return out;
    }

    std::vector<PlayedEvent> take()
    {
        std::vector<PlayedEvent> out;
        out.swap(played);
        return out;
    }
};

// The reset messages of the players on channel 1 at one time.
inline std::vector<PlayedEvent> resetMessages(uint64_t time, bool withDamper)
{
    std::vector<PlayedEvent> out{{time, 0xE0, 0x00, 0x40}, {time, 0xD0, 0, 0}};
    for (int c = 1; c <= 127; ++c)
        if (c != 120 && c != 123 && (c != 64 || withDamper))
            out.push_back({time, 0xB0, c, 0});
    for (int note = 0; note < 128; ++note)
        out.push_back({time, 0xA0, note, 0});
    return out;
}

} // namespace qel::test
