// MatrixRig: a parameter modulation matrix made by its creator, fed MIDI events on input 1, with
// target records whose parameters it drives; every push and every host report is logged in order.
#pragma once

#include "modular/midi_event_list.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "modular/synth_queues.h"
#include "modular/test_graph.h"
#include "modular/wires.h"
#include "params/direct_parameter.h"
#include "modules/modulation/modulators.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace qel::test {

// One push that reached a target module: its name, the parameter id, the cause and the value then.
struct Push {
    std::string target;
    int parameterId;
    int cause;
    float value;
    bool operator==(const Push&) const = default;
};

inline std::vector<Push>& pushLog()
{
    static std::vector<Push> log = [] {
        std::vector<Push> v;
        v.reserve(4096); // the realtime checks push within this room
        return v;
    }();
    return log;
}

inline void logPush(CModule* record, int parameterId, int cause)
{
    ParameterEntry* entry = findParameterEntry(record, parameterId);
    pushLog().push_back(Push{record->instanceName, parameterId, cause, entry ? entry->parameter->getValue() : -999.0f});
}

// The host side's view: every report, kept in fixed room so that processing stays allocation-free.
struct HostReports : QelGuiQueueWriter {
    struct Report {
        int parameterId;
        float value;
        bool operator==(const Report&) const = default;
    };
    std::vector<Report> reports;
    HostReports() { reports.reserve(4096); }
    int write(GuiValueMessage* message) override
    {
        reports.push_back(Report{message->parameterId, message->value.f});
        return 0;
    }
};

using MatrixFactory = CModule* (*)(const char*);

struct MatrixRig {
    static constexpr int kTargetParameterId = 5;

    std::deque<DirectSmoothParameter> parameters; // outlive the records that list them
    TestGraph graph;
    BufferPool* pool = createBufferPool(512);
    CModule* matrix = nullptr;
    CModule* midi = nullptr;
    HostReports host;

    // connected: whether input 1 is wired to the MIDI source at all.
    explicit MatrixRig(MatrixFactory factory, const char* line = "44100 1024 9 mm", bool connected = true)
    {
        pushLog().clear();
        matrix = factory(line);
        if (!matrix)
            return;
        matrix->id = 700;
        matrix->hostWriter = &host;
        appendChildModule(graph.root, matrix);
        midi = graph.add("midi", 0, 1);
        setOutputCarriesEvents(midi, 1);
        if (connected)
            connectPorts(midi, 1, matrix, 1);
        assignPortBuffers(pool, graph.root);
    }
    ~MatrixRig() { destroyBufferPool(pool); }
    MatrixRig(const MatrixRig&) = delete;
    MatrixRig& operator=(const MatrixRig&) = delete;

    // A module with one wide-open parameter (id 5) that logs every change it is told of.
    CModule* target(const char* name, int rampLength = 0)
    {
        CModule* record = graph.add(name, 0, 0);
        DirectSmoothParameter& p = parameters.emplace_back();
        p.index = kTargetParameterId;
        p.name = "p";
        p.min = -1.0e30f;
        p.max = 1.0e30f;
        p.ramp.length = rampLength;
        addModuleParameter(record, &p, 0);
        record->parameterChanged = logPush;
        return record;
    }
    float valueOf(CModule* target) { return findParameterEntry(target, kTargetParameterId)->parameter->getValue(); }

    // Attaches target's parameter as the next destination (kind 20) with the scale.
    bool attach(CModule* target, double scale = 1.0)
    {
        return matrix->attachService(matrix, kServiceModulationSingle, target, kTargetParameterId, scale) != 0;
    }

    MidiEventList& events() { return *getOutputEvents(midi, 1); }
    void controller(uint32_t time, int number, int value, int channel = 0)
    {
        events().add(time, static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(number),
                     static_cast<uint8_t>(value));
    }
    void pressure(uint32_t time, int value, int channel = 0)
    {
        events().add(time, static_cast<uint8_t>(0xD0 | channel), static_cast<uint8_t>(value), 0);
    }

    // A value message, as the synth delivers it.
    void set(int id, float value)
    {
        ParameterMessage m;
        m.kind = kMessageValue;
        m.parameterId = id;
        m.moduleId = matrix->id;
        m.value.f = value;
        deliverModuleMessage(matrix, &m);
    }
    float get(int id) { return findParameterEntry(matrix, id)->parameter->getValue(); }

    // One chunk; the events stay for the caller to clear.
    void run(int n) { matrix->processBlock(matrix, n); }
    // One chunk that starts with empty logs and ends with the events consumed.
    void chunk(int n)
    {
        pushLog().clear();
        host.reports.clear();
        run(n);
        events().clear();
    }
};

} // namespace qel::test
