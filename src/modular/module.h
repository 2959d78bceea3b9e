// CModule: the record every module of the graph is, with its callback table, record-level
// parameter list, tree links and voice-copy links. A module's own data follows the header.
#pragma once

#include "modular/parameter_message.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace qel {

class Parameter;
class QelGuiQueueWriter;
struct CModule;
struct CPort;
struct TimeSaverState;

// Entry flags of the record-level parameter list.
enum ParameterEntryFlag : uint32_t {
    kEntryNeverLoaded = 0x01,
    kEntryNeverSaved = 0x04,
    kEntryHidden = 0x08,
    kEntryIgnoresMessages = 0x10,
    kEntryLoadedUnguarded = 0x20,
    kEntryReportsText = 0x40,
};

struct ParameterEntry {
    ParameterEntry* previous;
    ParameterEntry* next;
    Parameter* parameter; // not owned
    uint32_t flags;
};

struct ParameterList {
    ParameterEntry* first;
    ParameterEntry* last;
    int64_t count;
};

struct ModuleLink {
    CModule* record;
    ModuleLink* next;
};

struct PortTableEntry {
    float* samples;
    void* unused; // always null
};

using TickCallback = void (*)(CModule*);
using BlockCallback = void (*)(CModule*, int n);
using MessageCallback = int (*)(CModule*, ParameterMessage*);
using DestroyCallback = void (*)(CModule*);
using SaveCallback = int (*)(CModule*, std::ostream&, const char* indent);
using LoadCallback = int (*)(CModule*, std::istream&);
using SaveAltCallback = int (*)(CModule*, std::ostream&, const char* indent, int extra);
using LoadAltCallback = int (*)(CModule*, std::istream&, int extra);
using GetValueCallback = int (*)(CModule*, int parameterId, ParameterMessage* out);
// Further arguments by kind: 0 (MidiInputState*, int), 2 (source*), 3 (float**, int mode),
// 6 (TimeSaverSection*), 7 (TimeSaverState*), 8 (CSyncInputPort*), others as their users agree.
using AttachServiceCallback = int (*)(CModule*, int kind, ...);
using AcceptsServiceCallback = int (*)(CModule*, int kind);
using HookCallback = void (*)(CModule*);
using SampleRateCallback = void (*)(CModule*, int rate);
using SetMidiChannelCallback = int (*)(CModule*, int channelPlusOne);
using GetMidiChannelCallback = int (*)(CModule*);
using ParameterChangedCallback = void (*)(CModule*, int parameterId, int cause);
using NotifyCallback = int (*)(CModule*, const char* text, int argument);

// Causes passed to parameterChanged.
enum ParameterChangeCause { kChangeRegistered = 0, kChangeLoaded = 1, kChangeMessage = 2 };

struct alignas(16) CModule {
    TickCallback tick;
    BlockCallback processBlock;
    BlockCallback processAsleep;
    MessageCallback handleMessage;
    DestroyCallback destroy;
    SaveCallback saveState;
    LoadCallback loadState;
    SaveAltCallback saveStateAlt;
    LoadAltCallback loadStateAlt;
    GetValueCallback getParameterValue;
    AttachServiceCallback attachService;
    AcceptsServiceCallback acceptsService;
    HookCallback reservedHook1;
    HookCallback reservedHook2;
    SampleRateCallback setSampleRate;
    HookCallback reset;
    SetMidiChannelCallback setMidiChannel;
    GetMidiChannelCallback getMidiChannel;
    ParameterChangedCallback parameterChanged;
    NotifyCallback notify;

    int32_t id;
    int32_t inputCount;
    CPort** inputs;
    int32_t outputCount;
    CPort** outputs;
    PortTableEntry* portTable;
    int32_t version;
    int32_t loadedVersion;
    int32_t saved;
    int32_t loadProtected;
    int32_t loadGuard;
    uint8_t active;
    char* typeName;
    char* instanceName;
    CModule* firstChild;
    CModule* lastChild;
    CModule* nextSibling;
    CModule* parent;
    ModuleLink* voiceCopies;    // newest first
    ModuleLink* releasedCopies;
    CModule* master;
    ParameterList* parameters;
    QelGuiQueueWriter* hostWriter;
    TimeSaverState* timeSaverState;
};

// One zero-filled block for the header and dataSize bytes of module data behind it.
// Freed by freeModuleTree (or freeModuleRecord for a record outside any tree).
CModule* allocateModuleRecord(std::size_t dataSize) noexcept;
inline void* moduleData(CModule* record) noexcept
{
    return record ? reinterpret_cast<char*>(record) + sizeof(CModule) : nullptr;
}
// The record in front of module data: only for a pointer moduleData gave (the services that
// hand over "the module data of another module" carry such pointers).
inline CModule* moduleOfData(void* data) noexcept
{
    return data ? reinterpret_cast<CModule*>(static_cast<char*>(data) - sizeof(CModule)) : nullptr;
}
void freeModuleRecord(CModule* record) noexcept;

// Defaults, ports and an empty parameter list. False (and no ports claimed) when out of memory.
bool initModule(CModule* record, int inputCount, int outputCount) noexcept;
bool setModulePorts(CModule* record, int inputCount, int outputCount) noexcept;
// Heap copies of the names; null clears.
void setModuleTypeName(CModule* record, const char* name) noexcept;
void setModuleInstanceName(CModule* record, const char* name) noexcept;

CModule* createGroupModule(const char* descriptor) noexcept;
void tickChildren(CModule* record);
void appendChildModule(CModule* group, CModule* record) noexcept;
void enslaveModule(CModule* master, CModule* copy) noexcept;
void freeModuleSlaves(CModule* record) noexcept;
int moduleVoiceCount(const CModule* record) noexcept;
CModule* moduleVoice(CModule* record, int k) noexcept;
int listVoiceCopies(CModule* record, CModule** array, int n) noexcept;

void addModuleParameter(CModule* record, Parameter* parameter, uint32_t flags) noexcept;
ParameterEntry* findParameterEntry(CModule* record, int parameterId) noexcept;
ParameterEntry* findParameterByName(CModule* record, const char* name) noexcept;
int getModuleParameterMessage(CModule* record, int parameterId, ParameterMessage* out) noexcept;
void deliverModuleMessage(CModule* record, ParameterMessage* message) noexcept;
void freeModuleTree(CModule* record) noexcept;

void setModuleSaved(CModule* record, int value) noexcept;
void setModuleLoadProtected(CModule* record, int value) noexcept;
void raiseModuleLoadGuard(CModule* record) noexcept;
void lowerModuleLoadGuard(CModule* record) noexcept;
void setModuleVersion(CModule* record, int version) noexcept;
int getModuleVersion(const CModule* record) noexcept;
int getLoadedModuleVersion(const CModule* record) noexcept;

int defaultHandleMessage(CModule* record, ParameterMessage* message);
int defaultGetParameterValue(CModule* record, int parameterId, ParameterMessage* out);

} // namespace qel
