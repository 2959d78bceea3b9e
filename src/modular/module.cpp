// The module record: defaults, tree and voice-copy links, record-level parameters and messages.
#include "modular/module.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/wires.h"
#include "params/modulatable_parameter.h"
#include "params/parameter.h"
#include "platform/c_locale.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace qel {

namespace {

// Default hooks that initModule installs; each does nothing or returns a fixed answer, so after
// initModule these hooks can be called directly, while tick, processBlock, processAsleep and
// notify start null.
void doNothing(CModule*) {}
int answerZeroSaveAlt(CModule*, std::ostream&, const char*, int) { return 0; }
int answerZeroLoadAlt(CModule*, std::istream&, int) { return 0; }
int refuseService(CModule*, int, ...) { return 0; }
int acceptsNothing(CModule*, int) { return 0; }
void ignoreSampleRate(CModule*, int) {}
int keepMidiChannel(CModule*, int) { return 1; }
int noMidiChannel(CModule*) { return 0; }
void ignoreParameterChange(CModule*, int, int) {}

// Returns a malloc'd copy to be released with free; null text or a failed allocation gives null.
char* copyText(const char* text) noexcept
{
    if (!text)
        return nullptr;
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// The record's port fields are cleared first, so a failed call leaves it with no ports instead of
// stale pointers.
bool createPorts(CModule* record, int inputCount, int outputCount) noexcept
{
    record->inputs = nullptr;
    record->outputs = nullptr;
    record->inputCount = 0;
    record->outputCount = 0;
    if (inputCount < 0 || outputCount < 0)
        return false;
    // Zero ports need no array; calloc zeroes the slots, so any slot not yet filled is null when
    // the arrays are freed after a failure.
    CPort** inputs = inputCount > 0 ? static_cast<CPort**>(std::calloc(inputCount, sizeof(CPort*))) : nullptr;
    CPort** outputs = outputCount > 0 ? static_cast<CPort**>(std::calloc(outputCount, sizeof(CPort*))) : nullptr;
    bool ok = (inputCount == 0 || inputs) && (outputCount == 0 || outputs);
    for (int i = 0; ok && i < inputCount; ++i)
        ok = (inputs[i] = createInputPort(record, i + 1)) != nullptr;
    for (int i = 0; ok && i < outputCount; ++i)
        ok = (outputs[i] = createOutputPort(record, i + 1)) != nullptr;
    // The partial arrays are freed with true, the value freePorts passes for a record without
    // children.
    if (!ok) {
        // Claim no ports rather than ports that do not exist.
        if (inputs)
            freeInputPorts(inputs, inputCount, true);
        if (outputs)
            freeOutputPorts(outputs, outputCount, true);
        return false;
    }
    record->inputs = inputs;
    record->outputs = outputs;
    record->inputCount = inputCount;
    record->outputCount = outputCount;
    return true;
}

void freePorts(CModule* record) noexcept
{
    // Whether the record has children decides the last argument to the free calls: true for a
    // leaf, false for a group.
    const bool leaf = record->firstChild == nullptr;
    if (record->inputs)
        freeInputPorts(record->inputs, record->inputCount, leaf);
    if (record->outputs)
        freeOutputPorts(record->outputs, record->outputCount, leaf);
    record->inputs = nullptr;
    record->outputs = nullptr;
    record->inputCount = 0;
    record->outputCount = 0;
}

void freeLinks(ModuleLink* link) noexcept
{
    while (link) {
        ModuleLink* next = link->next;
        std::free(link);
        link = next;
    }
}

int countLinks(const ModuleLink* link) noexcept
{
    int count = 0;
    for (; link; link = link->next)
        ++count;
    return count;
}

// Entries whose flags share a bit with passOver are skipped, and 0 skips none; the first match by
// parameter id wins.
ParameterEntry* findEntry(CModule* record, int parameterId, uint32_t passOver) noexcept
{
    if (!record || !record->parameters)
        return nullptr;
    for (ParameterEntry* e = record->parameters->first; e; e = e->next)
        if (!(e->flags & passOver) && e->parameter && e->parameter->getIndex() == parameterId)
            return e;
    return nullptr;
}

void tellChanged(CModule* record, int parameterId, int cause)
{
    if (record->parameterChanged)
        record->parameterChanged(record, parameterId, cause);
}

// Entries are keyed by parameter id; record->parameters must be non-null.
void registerEntry(CModule* record, Parameter* parameter, uint32_t flags) noexcept
{
    const int id = parameter->getIndex();
    ParameterList* list = record->parameters;
    ParameterEntry* existing = nullptr;
    for (ParameterEntry* e = list->first; e; e = e->next)
        if (e->parameter && e->parameter->getIndex() == id) {
            existing = e;
            break;
        }
    if (existing) {
        existing->parameter = parameter; // the first registration's flags stay
    } else {
        auto* entry = static_cast<ParameterEntry*>(std::calloc(1, sizeof(ParameterEntry)));
        if (!entry)
            return;
        entry->parameter = parameter;
        entry->flags = flags;
        entry->previous = list->last;
        if (list->last)
            list->last->next = entry;
        else
            list->first = entry;
        list->last = entry;
        ++list->count;
    }
    // The record is told of the registration on both paths, but not when the entry allocation
    // fails.
    tellChanged(record, id, kChangeRegistered);
}

// Frees the record's own allocations, not its children or siblings, and not the Parameter objects,
// only their entries. The destroy hook runs after the names, ports, entries and links are gone and
// just before the block is freed, so it must not rely on them.
void freeOneRecord(CModule* record) noexcept
{
    std::free(record->portTable);
    record->portTable = nullptr;
    freePorts(record);
    std::free(record->typeName);
    std::free(record->instanceName);
    record->typeName = nullptr;
    record->instanceName = nullptr;
    if (record->parameters) {
        ParameterEntry* e = record->parameters->first;
        while (e) {
            ParameterEntry* next = e->next;
            std::free(e);
            e = next;
        }
        std::free(record->parameters);
        record->parameters = nullptr;
    }
    freeLinks(record->voiceCopies);
    freeLinks(record->releasedCopies);
    record->voiceCopies = nullptr;
    record->releasedCopies = nullptr;
    if (record->destroy)
        record->destroy(record);
    std::free(record);
}

} // namespace

CModule* allocateModuleRecord(std::size_t dataSize) noexcept
{
    // The size is rounded up to a multiple of 16: with sizeof(CModule) 200, a dataSize of 8 gives
    // 208 and 9 gives 224. The whole block is zeroed.
    void* block = std::aligned_alloc(alignof(CModule), ((sizeof(CModule) + dataSize + 15) / 16) * 16);
    if (!block)
        return nullptr;
    std::memset(block, 0, ((sizeof(CModule) + dataSize + 15) / 16) * 16);
    return static_cast<CModule*>(block);
}

void freeModuleRecord(CModule* record) noexcept
{
    if (!record)
        return;
    // Cutting the sibling and child links limits freeOneRecord to this record, and with firstChild
    // null its ports are freed as a leaf's.
    record->nextSibling = nullptr;
    record->firstChild = nullptr;
    freeOneRecord(record);
}

// Every hook gets its default before any allocation, so even when this returns false the record
// can go to freeModuleRecord.
bool initModule(CModule* record, int inputCount, int outputCount) noexcept
{
    if (!record)
        return false;
    record->tick = nullptr;
    record->processBlock = nullptr;
    record->processAsleep = nullptr;
    record->handleMessage = defaultHandleMessage;
    record->destroy = doNothing;
    record->saveState = defaultSaveParameters;
    record->loadState = defaultLoadParameters;
    record->saveStateAlt = answerZeroSaveAlt;
    record->loadStateAlt = answerZeroLoadAlt;
    record->getParameterValue = defaultGetParameterValue;
    record->attachService = refuseService;
    record->acceptsService = acceptsNothing;
    record->reservedHook1 = doNothing;
    record->reservedHook2 = doNothing;
    record->setSampleRate = ignoreSampleRate;
    record->reset = doNothing;
    record->setMidiChannel = keepMidiChannel;
    record->getMidiChannel = noMidiChannel;
    record->parameterChanged = ignoreParameterChange;
    record->notify = nullptr;
    record->id = 0;
    record->portTable = nullptr;
    record->version = 1;
    record->loadedVersion = 1;
    record->saved = 0;
    record->loadProtected = 0;
    record->loadGuard = 1;
    record->active = 1;
    record->typeName = nullptr;
    record->instanceName = nullptr;
    record->firstChild = record->lastChild = record->nextSibling = record->parent = nullptr;
    record->voiceCopies = record->releasedCopies = nullptr;
    record->master = nullptr;
    record->hostWriter = nullptr;
    record->timeSaverState = nullptr;
    // A failed allocation leaves parameters null, which the parameter functions check before use.
    record->parameters = static_cast<ParameterList*>(std::calloc(1, sizeof(ParameterList)));
    const bool portsMade = createPorts(record, inputCount, outputCount);
    // Ports are created even when the list failed; either failure makes the result false.
    return portsMade && record->parameters;
}

bool setModulePorts(CModule* record, int inputCount, int outputCount) noexcept
{
    if (!record)
        return false;
    // The old ports are released before new ones are made, so on failure the record has none.
    freePorts(record);
    return createPorts(record, inputCount, outputCount);
}

void setModuleTypeName(CModule* record, const char* name) noexcept
{
    if (!record)
        return;
    std::free(record->typeName);
    // A null name leaves the field null.
    record->typeName = copyText(name);
}

void setModuleInstanceName(CModule* record, const char* name) noexcept
{
    if (!record)
        return;
    std::free(record->instanceName);
    record->instanceName = copyText(name);
}

CModule* createGroupModule(const char* descriptor) noexcept
{
    int inputCount = 0;
    int outputCount = 0;
    char typeName[64] = {};
    char instanceName[64] = {};
    if (!descriptor)
        return nullptr;
    // The descriptor's first float and integer are skipped; then come the input count, the output
    // count, the type name and the instance name, each name at most 63 characters. Fields missing
    // from it keep 0 and an empty name.
    cSscanf(descriptor, "%*f %*d %d %d %63s %63s", &inputCount, &outputCount, typeName, instanceName);
    // Counts outside 0 to 4096 are refused before any allocation.
    if (inputCount < 0 || outputCount < 0 || inputCount > 4096 || outputCount > 4096) {
        setEngineDiagnostic("can't alloacate memory for module %d %d %s\n", inputCount, outputCount, instanceName);
        return nullptr;
    }
    // The record carries one pointer of private data.
    CModule* record = allocateModuleRecord(sizeof(void*));
    if (!record || !initModule(record, inputCount, outputCount)) {
        setEngineDiagnostic("can't alloacate memory for module %d %d %s\n", inputCount, outputCount, instanceName);
        // freeModuleRecord accepts null, so this covers both the allocation and the initialisation
        // failure.
        freeModuleRecord(record);
        return nullptr;
    }
    setModuleTypeName(record, typeName);
    setModuleInstanceName(record, instanceName);
    // A group's tick ticks its children.
    record->tick = tickChildren;
    return record;
}

void tickChildren(CModule* record)
{
    // Visits the given record and every later sibling; a record with children is not ticked
    // itself, its children are, depth first in list order.
    for (CModule* r = record; r; r = r->nextSibling) {
        if (r->firstChild)
            tickChildren(r->firstChild);
        else if (r->tick)
            r->tick(r);
    }
}

// Appends in constant time through lastChild; the record is not unlinked from any earlier parent's
// list.
void appendChildModule(CModule* group, CModule* record) noexcept
{
    if (!group || !record)
        return;
    record->parent = group;
    record->nextSibling = nullptr;
    if (group->lastChild)
        group->lastChild->nextSibling = record;
    else
        group->firstChild = record;
    group->lastChild = record;
}

// Links copy as a voice copy of master, then pairs their children by position, stopping at the
// shorter list, so a copied subtree follows the master's. A failed link allocation skips that pair
// but still descends.
void enslaveModule(CModule* master, CModule* copy) noexcept
{
    if (!master || !copy)
        return;
    if (auto* link = static_cast<ModuleLink*>(std::malloc(sizeof(ModuleLink)))) {
        link->record = copy;
        // Prepending keeps voiceCopies newest first.
        link->next = master->voiceCopies;
        master->voiceCopies = link;
        copy->master = master;
    }
    CModule* a = master->firstChild;
    CModule* b = copy->firstChild;
    for (; a && b; a = a->nextSibling, b = b->nextSibling)
        enslaveModule(a, b);
}

void freeModuleSlaves(CModule* record) noexcept
{
    if (!record)
        return;
    // Each copy takes the master's saved value and loses its master link; the copy records
    // themselves stay alive.
    for (ModuleLink* l = record->voiceCopies; l; l = l->next) {
        l->record->saved = record->saved;
        l->record->master = nullptr;
    }
    // The links move to releasedCopies, freeing any earlier released list, so moduleVoice and
    // moduleVoiceCount can still reach the copies.
    freeLinks(record->releasedCopies);
    record->releasedCopies = record->voiceCopies;
    record->voiceCopies = nullptr;
    for (CModule* child = record->firstChild; child; child = child->nextSibling)
        freeModuleSlaves(child);
}

// Counts the record plus its copies, using the released copies once no live ones remain: three
// copies give 4.
int moduleVoiceCount(const CModule* record) noexcept
{
    if (!record)
        return 0;
    if (record->voiceCopies)
        return 1 + countLinks(record->voiceCopies);
    return 1 + countLinks(record->releasedCopies);
}

// Voice 0 is the record itself; voices 1 to the number of copies are the copies, oldest first.
CModule* moduleVoice(CModule* record, int k) noexcept
{
    if (!record || k < 0)
        return nullptr;
    if (k == 0)
        return record;
    ModuleLink* list = record->voiceCopies ? record->voiceCopies : record->releasedCopies;
    const int copies = countLinks(list);
    if (k > copies)
        return nullptr;
    // The list is newest first: the k-th oldest sits copies - k places from the head.
    for (int i = copies - k; i > 0; --i)
        list = list->next;
    // Copies enslaved as A, B, C sit as C, B, A; k 1 steps two places and returns A.
    return list->record;
}

// Fills array with up to n live copies, newest first; released copies are not listed, and n of 0
// or less gives 0.
int listVoiceCopies(CModule* record, CModule** array, int n) noexcept
{
    if (!record || !array)
        return 0;
    int count = 0;
    for (ModuleLink* l = record->voiceCopies; l && count < n; l = l->next)
        array[count++] = l->record;
    return count;
}

void addModuleParameter(CModule* record, Parameter* parameter, uint32_t flags) noexcept
{
    if (!record || !parameter || !record->parameters)
        return;
    registerEntry(record, parameter, flags);
    // A modulatable parameter brings its companion, which modulators and messages reach by id.
    if (auto* modulatable = dynamic_cast<ModulatableParameterInterface*>(parameter)) {
        // The auto modulator is installed before the companion is registered, and the companion
        // gets the same flags as its parameter.
        modulatable->installAutoModulator();
        registerEntry(record, &modulatable->modulation, flags);
    }
}

ParameterEntry* findParameterEntry(CModule* record, int parameterId) noexcept
{
    return findEntry(record, parameterId, 0);
}

// Returns the first entry whose parameter name matches exactly; entries with any flags are
// searched, hidden ones included.
ParameterEntry* findParameterByName(CModule* record, const char* name) noexcept
{
    if (!record || !record->parameters || !name)
        return nullptr;
    for (ParameterEntry* e = record->parameters->first; e; e = e->next) {
        const char* own = e->parameter ? e->parameter->getName() : nullptr;
        if (own && std::strcmp(own, name) == 0)
            return e;
    }
    return nullptr;
}

// Returns 0 when out holds a value and 1 otherwise; hidden entries are passed over and left to the
// record's getParameterValue hook.
int getModuleParameterMessage(CModule* record, int parameterId, ParameterMessage* out) noexcept
{
    if (!record || !out)
        return 1;
    out->parameterId = parameterId;
    out->moduleId = record->id;
    out->ownsText = 0;
    if (ParameterEntry* e = findEntry(record, parameterId, kEntryHidden)) {
        if (e->parameter->isStringParameter()) {
            out->kind = kMessageText;
            // The text pointer is the parameter's own string; ownsText 0 tells receivers not to
            // delete it.
            out->value.text = e->parameter->getStringValue();
        } else {
            out->kind = kMessageValue;
            out->value.f = e->parameter->getDisplayValue();
        }
        return 0;
    }
    out->kind = kMessageEmpty;
    if (record->getParameterValue)
        record->getParameterValue(record, parameterId, out);
    // Only a plain value counts as success from the hook; the default hook answers with a position
    // or text, which returns 1 even though out was filled.
    return out->kind == kMessageValue ? 0 : 1;
}

void deliverModuleMessage(CModule* record, ParameterMessage* message) noexcept
{
    if (!record || !message)
        return;
    // Copies are served first, each together with its own copies, then the record itself; all of
    // them get the same message object.
    for (ModuleLink* l = record->voiceCopies; l; l = l->next)
        deliverModuleMessage(l->record, message);
    if (record->handleMessage)
        record->handleMessage(record, message);
}

void freeModuleTree(CModule* record) noexcept
{
    if (!record)
        return;
    // The last sibling goes first, each record after its children; reversing the chain in place
    // keeps long chains off the stack.
    CModule* reversed = nullptr;
    while (record) {
        CModule* next = record->nextSibling;
        record->nextSibling = reversed;
        reversed = record;
        record = next;
    }
    while (reversed) {
        CModule* next = reversed->nextSibling;
        // Children are freed before their parent; recursion depth follows only the nesting, since
        // each sibling chain is walked in a loop.
        freeModuleTree(reversed->firstChild);
        reversed->nextSibling = nullptr;
        // freeOneRecord would see the nulled firstChild and free a group's ports as a leaf's, so a
        // group's port table and ports are freed here first with false.
        const bool group = reversed->firstChild != nullptr;
        reversed->firstChild = reversed->lastChild = nullptr;
        if (group) {
            // A group's ports own no wire lists.
            std::free(reversed->portTable);
            reversed->portTable = nullptr;
            if (reversed->inputs)
                freeInputPorts(reversed->inputs, reversed->inputCount, false);
            if (reversed->outputs)
                freeOutputPorts(reversed->outputs, reversed->outputCount, false);
            reversed->inputs = reversed->outputs = nullptr;
            reversed->inputCount = reversed->outputCount = 0;
        }
        freeOneRecord(reversed);
        reversed = next;
    }
}

void setModuleSaved(CModule* record, int value) noexcept
{
    if (record)
        record->saved = value;
}

void setModuleLoadProtected(CModule* record, int value) noexcept
{
    if (!record)
        return;
    // Applies to the record and its direct voice copies only; children and released copies keep
    // their values. Both load-guard functions follow the same rule.
    record->loadProtected = value;
    for (ModuleLink* l = record->voiceCopies; l; l = l->next)
        l->record->loadProtected = value;
}

void raiseModuleLoadGuard(CModule* record) noexcept
{
    if (!record)
        return;
    record->loadGuard = 1;
    for (ModuleLink* l = record->voiceCopies; l; l = l->next)
        l->record->loadGuard = 1;
}

void lowerModuleLoadGuard(CModule* record) noexcept
{
    if (!record)
        return;
    record->loadGuard = 0;
    for (ModuleLink* l = record->voiceCopies; l; l = l->next)
        l->record->loadGuard = 0;
}

void setModuleVersion(CModule* record, int version) noexcept
{
    if (!record)
        return;
    // The version and the loaded version both take the value; a null record reads as version 1,
    // the initModule default.
    record->version = version;
    record->loadedVersion = version;
}

int getModuleVersion(const CModule* record) noexcept { return record ? record->version : 1; }
int getLoadedModuleVersion(const CModule* record) noexcept { return record ? record->loadedVersion : 1; }

int defaultHandleMessage(CModule* record, ParameterMessage* message)
{
    if (!record || !message)
        return 0;
    // Entries flagged to ignore messages are passed over, and with no entry the message is
    // dropped; every path returns 0.
    ParameterEntry* e = findEntry(record, message->parameterId, kEntryIgnoresMessages);
    if (!e)
        return 0;
    Parameter* p = e->parameter;
    const int id = p->getIndex();
    // The text path takes only a string parameter with a text message carrying a string; any other
    // combination goes to the numeric path.
    if (p->isStringParameter() && message->kind == kMessageText && message->value.text) {
        const std::string* current = p->getStringValue();
        // Different text is set and reported; equal text is left alone without a report.
        if (!current || *current != *message->value.text) {
            p->setStringValue(*message->value.text);
            tellChanged(record, id, kChangeMessage);
        }
        // Owned text is deleted whether or not it changed the parameter.
        if (message->ownsText) {
            delete message->value.text;
            message->value.text = nullptr;
        }
        return 0;
    }
    // The value and the display value are compared afterwards, so a change in either is reported,
    // and a message that sets the same value is not.
    const float oldValue = p->getValue();
    const float oldDisplay = p->getDisplayValue();
    switch (message->kind) {
    case kMessageValue:
        p->setValue(message->value.f);
        break;
    case kMessagePositionFloat:
        p->setPositionFloat(message->value.f);
        break;
    case kMessagePosition:
        p->setPosition(message->value.i);
        break;
    default:
        // Empty, text and any other kinds change nothing.
        return 0;
    }
    if (p->getValue() != oldValue || p->getDisplayValue() != oldDisplay)
        tellChanged(record, id, kChangeMessage);
    return 0;
}

int defaultGetParameterValue(CModule* record, int parameterId, ParameterMessage* out)
{
    if (!record || !out)
        return 1;
    // Hidden entries are not answered, and the result is 1.
    ParameterEntry* e = findEntry(record, parameterId, kEntryHidden);
    if (!e)
        return 1;
    out->parameterId = parameterId;
    out->moduleId = record->id;
    Parameter* p = e->parameter;
    // A string parameter without a string falls back to a position.
    std::string* text = p->isStringParameter() ? p->getStringValue() : nullptr;
    if (text) {
        out->kind = kMessageText;
        out->value.text = text;
        out->ownsText = 0;
    } else {
        out->kind = kMessagePositionFloat;
        out->value.f = p->getPositionFloat();
    }
    return 0;
}

} // namespace qel
