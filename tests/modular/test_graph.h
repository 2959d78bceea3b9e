// Small in-test module graphs: leaf records with a few ports under one group that frees them.
#pragma once

#include "modular/module.h"
#include "modular/wires.h"

#include <string>

namespace qel::test {

inline CModule* makeRecord(const char* name, int inputs, int outputs, std::size_t dataSize = 0)
{
    CModule* record = allocateModuleRecord(dataSize);
    initModule(record, inputs, outputs);
    setModuleTypeName(record, "test_record");
    setModuleInstanceName(record, name);
    return record;
}

// Owns every record it makes; copies made with poly() are enslaved to their voice 1.
struct TestGraph {
    CModule* root = createGroupModule("44100 1024 0 0 main_synth test");
    int nextId = 600;

    ~TestGraph() { freeModuleTree(root); }

    CModule* add(const char* name, int inputs, int outputs)
    {
        CModule* record = makeRecord(name, inputs, outputs);
        record->id = nextId++;
        record->saved = 1;
        appendChildModule(root, record);
        return record;
    }

    CModule* poly(const char* name, int voices, int inputs, int outputs)
    {
        CModule* first = add(name, inputs, outputs);
        for (int k = 2; k <= voices; ++k) {
            const std::string copyName = std::string(name) + "_" + std::to_string(k);
            CModule* copy = add(copyName.c_str(), inputs, outputs);
            copy->saved = 0;
            enslaveModule(first, copy);
        }
        return first;
    }
};

} // namespace qel::test
