// ModuleRegistry: module id to record, message dispatch, and the MIDI-learn links.
#pragma once

#include <cstdint>

namespace qel {

struct CModule;
struct MidiInputState;
struct ParameterMessage;

constexpr int kModuleSlots = 4096;
constexpr int kLearnLists = 17; // MIDI channels 1..16, 17 the default list
constexpr int kLearnControllers = 130;
// Links come from a pool made with the registry: learning on the audio thread allocates nothing.
constexpr int kLearnLinkPool = 2048;

struct MidiLearnLink {
    CModule* record;
    int32_t moduleId;
    int32_t parameterId;
    float range;  // maximum - minimum
    float offset; // minimum * 127
    MidiLearnLink* next;

    // Controller position 0..127 (with fraction) for a controller value v.
    float evaluate(int v) const noexcept
    {
        float position = static_cast<float>(v) * range + offset;
        if (range < 0.0f)
            position -= 0.3f;
        return position;
    }
};

struct ModuleSlot {
    CModule* record;
    ModuleSlot* next; // never set: one record per id
};

struct ModuleRegistry {
    ModuleSlot slots[kModuleSlots];
    MidiLearnLink* learnLists[kLearnLists][kLearnControllers];
    int32_t nextIdValue;
    MidiLearnLink linkPool[kLearnLinkPool];
    MidiLearnLink* freeLinks;

    // Ids outside 0..4095 are ignored.
    void setModule(CModule* record, int id) noexcept;
    CModule* moduleById(int id) const noexcept;
    // Voice copies first; ids without a record are ignored. An owned text that no receiver
    // applied is released here.
    void dispatchMessage(ParameterMessage* message) noexcept;
    int nextId() noexcept { return nextIdValue++; }

    void addLearnLink(CModule* record, int parameterId, int listNumber, int controller, float minimum,
                      float maximum) noexcept;
    MidiLearnLink* learnLinks(int listNumber, int controller) const noexcept;
    void setLearnMinimum(CModule* record, int parameterId, float x) noexcept;
    void setLearnMaximum(CModule* record, int parameterId, float x) noexcept;
    bool hasLearnLink(const CModule* record, int parameterId) const noexcept;
};

ModuleRegistry* createModuleRegistry() noexcept;
void destroyModuleRegistry(ModuleRegistry* registry) noexcept;
int removeLearnLinks(MidiInputState* midiInputState, ModuleRegistry* registry, CModule* record, int parameterId) noexcept;

} // namespace qel
