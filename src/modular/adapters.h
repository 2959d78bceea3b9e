// Adapters: object-oriented modules (StandardModule subclasses) placed inside module records.
// One factory sequence for every adapted class; the record's callbacks forward to the object.
#pragma once

#include "modular/diagnostic.h"
#include "modular/module.h"
#include "modular/standard_module.h"

#include <cstdarg>
#include <istream>
#include <new>

namespace qel {

using ModuleFactory = CModule* (*)(const char* constructionLine);

// The module object behind a record made by an adapter factory.
inline StandardModule* adaptedModule(CModule* record) noexcept
{
    return static_cast<StandardModule*>(moduleData(record));
}

// Forwarding callbacks, identical for every adapted class.
void adapterProcessBlock(CModule* record, int n);
void adapterReset(CModule* record);
void adapterParameterChanged(CModule* record, int parameterId, int cause);
void adapterDestroy(CModule* record);
int adapterAttachService(CModule* record, int kind, ...);
int adapterAcceptsService(CModule* record, int kind);
int adapterLoadState(CModule* record, std::istream& in);
int adapterNotify(CModule* record, const char* text, int argument);

// Steps after the object is constructed: ports, callbacks, names, the construction line and
// set-up. Frees the record and answers null when the line is refused.
CModule* finishAdaptedModule(CModule* record, StandardModule* object, const char* typeId, int inputs, int outputs,
                             const char* constructionLine) noexcept;

// The factory sequence for class T (which gives its port counts as T::kInputs and T::kOutputs).
template <class T>
CModule* createAdaptedModule(const char* typeId, const char* constructionLine) noexcept
{
    static_assert(alignof(T) <= alignof(CModule), "module data is aligned like the record");
    CModule* record = allocateModuleRecord(sizeof(T));
    if (!record) {
        setEngineDiagnostic("can't allocate memory for module %s\n", typeId);
        return nullptr;
    }
    T* object = nullptr;
    try {
        object = new (moduleData(record)) T();
    } catch (...) {
        object = nullptr;
    }
    StandardModule* base = object;
    if (!object || static_cast<void*>(base) != moduleData(record)) {
        // The forwarding reaches the object by its place behind the header.
        if (object)
            object->~T();
        freeModuleRecord(record);
        setEngineDiagnostic("can't create module %s\n", typeId);
        return nullptr;
    }
    return finishAdaptedModule(record, base, typeId, T::kInputs, T::kOutputs, constructionLine);
}

// The adapter factories of the engine core; each lives beside its class.
CModule* create_hv_stereo_lfo(const char* line);
CModule* create_dist_waveshaper(const char* line);
CModule* create_multi_effect(const char* line);
CModule* create_guitar_amplifier(const char* line);
CModule* create_guitar_cabinet(const char* line);
CModule* create_micro_delay(const char* line);
CModule* create_eq_band(const char* line);
CModule* create_magic_eq(const char* line);
CModule* create_midi_input(const char* line);
CModule* create_plekto_string_mapper(const char* line);
CModule* create_plekto_midi_to_cv(const char* line);
CModule* create_plekto_chord_detector(const char* line);
CModule* create_plekto_strummer(const char* line);
CModule* create_midi_merger(const char* line);
CModule* create_plekto_keyswitch(const char* line);

// Type ids and port counts of those factories, one row per type.
struct AdapterTypeRow {
    const char* typeId;
    int inputs;
    int outputs;
};
inline constexpr AdapterTypeRow kEngineAdapterTypes[] = {
    {"hv_stereo_lfo", 0, 2},       {"dist_waveshaper", 1, 1},      {"multi_effect", 2, 2},
    {"guitar_amplifier", 1, 1},    {"guitar_cabinet", 1, 2},       {"micro_delay", 1, 1},
    {"eq_band", 1, 1},             {"magic_eq", 1, 1},             {"midi_input", 0, 1},
    {"plekto_string_mapper", 1, 1}, {"plekto_midi_to_cv", 1, 42},  {"plekto_chord_detector", 1, 1},
    {"plekto_strummer", 1, 1},     {"midi_merger", 2, 1},          {"plekto_keyswitch", 1, 2},
};

} // namespace qel
