// The module registry and its MIDI-learn links.
#include "modular/module_registry.h"

#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/parameter_message.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qel {

// Returns null when allocation fails. The slot table and every learn list start empty, and the
// first id handed out by nextId is 1.
ModuleRegistry* createModuleRegistry() noexcept
{
    auto* registry = new (std::nothrow) ModuleRegistry;
    if (!registry)
        return nullptr;
    std::memset(registry->slots, 0, sizeof registry->slots);
    std::memset(registry->learnLists, 0, sizeof registry->learnLists);
    registry->nextIdValue = 1;
    registry->freeLinks = nullptr;
    // Each pool entry is pushed onto the free list from the last index down, so the list ends up
    // starting at linkPool[0] and links are handed out in index order.
    for (int i = kLearnLinkPool - 1; i >= 0; --i) {
        registry->linkPool[i] = MidiLearnLink{};
        registry->linkPool[i].next = registry->freeLinks;
        registry->freeLinks = &registry->linkPool[i];
    }
    return registry;
}

// ModuleRegistry declares no destructor, so this frees only the registry's own storage. The link
// pool is part of that storage, and the records named in the slots are not freed.
void destroyModuleRegistry(ModuleRegistry* registry) noexcept { delete registry; }

void ModuleRegistry::setModule(CModule* record, int id) noexcept
{
    // A later call for the same id replaces the record, and passing null clears the slot.
    if (id < 0 || id >= kModuleSlots)
        return;
    slots[id].record = record;
}

CModule* ModuleRegistry::moduleById(int id) const noexcept
{
    if (id < 0 || id >= kModuleSlots)
        return nullptr;
    return slots[id].record;
}

void ModuleRegistry::dispatchMessage(ParameterMessage* message) noexcept
{
    if (!message)
        return;
    if (CModule* record = moduleById(message->moduleId))
        deliverModuleMessage(record, message);
    // This runs whether or not a record received the message, so an owned text sent to an unknown
    // id is released too. The pointer is then nulled so the message no longer refers to freed
    // text.
    if (message->kind == kMessageText && message->ownsText && message->value.text) {
        delete message->value.text;
        message->value.text = nullptr;
    }
}

// Bad arguments and an empty pool both drop the request without any report. The pair is stored so
// that evaluate(v) = v*range + offset runs from minimum*127 to maximum*127. For example, minimum
// 0.25 and maximum 0.75 give range 0.5 and offset 31.75, so v=0 yields 31.75 and v=127 yields
// 95.25.
void ModuleRegistry::addLearnLink(CModule* record, int parameterId, int listNumber, int controller, float minimum,
                                  float maximum) noexcept
{
    if (!record || listNumber < 1 || listNumber > kLearnLists || controller < 0 || controller >= kLearnControllers)
        return;
    MidiLearnLink* link = freeLinks;
    if (!link)
        return;
    freeLinks = link->next;
    link->record = record;
    link->moduleId = record->id;
    link->parameterId = parameterId;
    link->range = maximum - minimum;
    link->offset = minimum * 127.0f;
    // The new link goes in front of its list. Nothing checks for duplicates, so one parameter can
    // hold several links on the same controller.
    MidiLearnLink*& head = learnLists[listNumber - 1][controller];
    link->next = head;
    head = link;
}

MidiLearnLink* ModuleRegistry::learnLinks(int listNumber, int controller) const noexcept
{
    if (listNumber < 1 || listNumber > kLearnLists || controller < 0 || controller >= kLearnControllers)
        return nullptr;
    return learnLists[listNumber - 1][controller];
}

// Moves the lower end to x while the upper end stays where it was. This applies to every link of
// this record and parameter, on every list and controller.
void ModuleRegistry::setLearnMinimum(CModule* record, int parameterId, float x) noexcept
{
    x = std::clamp(x, 0.0f, 1.0f);
    for (auto& list : learnLists)
        for (MidiLearnLink* head : list)
            for (MidiLearnLink* l = head; l; l = l->next)
                if (l->record == record && l->parameterId == parameterId) {
                    // The upper end has to be read before offset is overwritten. With range 0.5
                    // and offset 31.75 it is 0.75; then x=0.5 gives offset 63.9 (including the 0.4
                    // bias) and range 0.25.
                    const float upper = l->range + l->offset / 127.0f;
                    l->offset = 127.0f * x + 0.4f;
                    l->range = upper - x;
                }
}

void ModuleRegistry::setLearnMaximum(CModule* record, int parameterId, float x) noexcept
{
    // x is scaled by 1.01 before clamping, so 1.0 clamps to 1, and the 0.4/127 term matches the
    // bias added to the offset. For example, x=0.5 gives top about 0.50815, and with offset 31.75
    // the range becomes about 0.25815.
    const float top = std::clamp(1.01f * x, 0.0f, 1.0f) + 0.4f / 127.0f;
    for (auto& list : learnLists)
        for (MidiLearnLink* head : list)
            for (MidiLearnLink* l = head; l; l = l->next)
                if (l->record == record && l->parameterId == parameterId)
                    l->range = top - l->offset / 127.0f;
}

bool ModuleRegistry::hasLearnLink(const CModule* record, int parameterId) const noexcept
{
    // This is a full scan of every list and controller, 17 × 130 heads in all.
    for (const auto& list : learnLists)
        for (const MidiLearnLink* head : list)
            for (const MidiLearnLink* l = head; l; l = l->next)
                if (l->record == record && l->parameterId == parameterId)
                    return true;
    return false;
}

// Returns the number of links unlinked, or 0 without a registry. For each removed link,
// releaseChannel is told the zero-based list index, so index 16 stands for the default list.
int removeLearnLinks(MidiInputState* midiInputState, ModuleRegistry* registry, CModule* record, int parameterId) noexcept
{
    if (!registry)
        return 0;
    int removed = 0;
    for (int list = 0; list < kLearnLists; ++list)
        for (int controller = 0; controller < kLearnControllers; ++controller) {
            // place always points at the field that holds the current link. When a link is
            // removed, place stays put, so the link that moved up is examined next without
            // skipping any.
            MidiLearnLink** place = &registry->learnLists[list][controller];
            while (*place) {
                MidiLearnLink* l = *place;
                if (l->record == record && l->parameterId == parameterId) {
                    *place = l->next;
                    l->next = registry->freeLinks;
                    registry->freeLinks = l;
                    ++removed;
                    if (midiInputState)
                        midiInputState->releaseChannel(list);
                } else {
                    place = &l->next;
                }
            }
        }
    return removed;
}

} // namespace qel
