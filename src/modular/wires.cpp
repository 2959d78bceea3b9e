// Ports, wires, voice-by-voice connections and the buffer pool.
#include "modular/wires.h"

#include "modular/diagnostic.h"
#include "modular/midi_event_list.h"
#include "modular/module.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qel {

namespace {

// Gives diagnostics an empty string for a null record or an unnamed one, so the %s arguments are
// never null.
const char* nameOf(const CModule* record) noexcept
{
    return record && record->instanceName ? record->instanceName : "";
}

// Each new port starts as a one-node wire list that points back to the port itself; calloc leaves
// buffer, carriesEvents and the node's next null or zero. If either allocation fails, both are
// freed (free of null does nothing) and null is returned.
CPort* createPort(CModule* owner, int index, int state) noexcept
{
    auto* port = static_cast<CPort*>(std::calloc(1, sizeof(CPort)));
    auto* node = static_cast<WireNode*>(std::calloc(1, sizeof(WireNode)));
    if (!port || !node) {
        std::free(port);
        std::free(node);
        return nullptr;
    }
    port->owner = owner;
    port->state = state;
    port->index = index;
    node->port = port;
    port->wire = node;
    return port;
}

void freeWireList(WireNode* node) noexcept
{
    while (node) {
        WireNode* next = node->next;
        std::free(node);
        node = next;
    }
}

// Creates a samples-only wire buffer (events stays null) and records it in wireBuffers so that
// clear and destroyBufferPool can reach it. If the push_back throws, the buffer is undone so
// nothing is left behind.
PortBuffer* newPlainWireBuffer(BufferPool* pool) noexcept
{
    auto* buffer = new (std::nothrow) PortBuffer{nullptr, nullptr};
    if (!buffer)
        return nullptr;
    buffer->samples = static_cast<float*>(std::calloc(static_cast<std::size_t>(pool->blockSize), sizeof(float)));
    if (!buffer->samples) {
        delete buffer;
        return nullptr;
    }
    try {
        pool->wireBuffers.push_back(buffer);
    } catch (...) {
        std::free(buffer->samples);
        delete buffer;
        return nullptr;
    }
    return buffer;
}

// Frees only what the buffer points to, not the PortBuffer itself, because silent and scratch are
// members of the pool; destroyBufferPool deletes wire buffers separately.
void freePortBuffer(PortBuffer* buffer) noexcept
{
    if (!buffer)
        return;
    std::free(buffer->samples);
    delete buffer->events;
}

} // namespace

CPort* createInputPort(CModule* owner, int index) noexcept { return createPort(owner, index, kPortFreeInput); }
CPort* createOutputPort(CModule* owner, int index) noexcept { return createPort(owner, index, kPortFreeOutput); }

void freeInputPorts(CPort** ports, int count, bool ownsLists) noexcept
{
    if (!ports)
        return;
    for (int i = 0; i < count; ++i) {
        CPort* port = ports[i];
        if (!port)
            continue;
        // A driven input's node belongs to the list of the output that drives it.
        if (ownsLists && port->state == kPortFreeInput)
            freeWireList(port->wire);
        std::free(port);
    }
    std::free(ports);
}

// An output's list also holds the nodes of every input it drives, so freeing it frees those too;
// this is why driven inputs skip their own node.
void freeOutputPorts(CPort** ports, int count, bool ownsLists) noexcept
{
    if (!ports)
        return;
    for (int i = 0; i < count; ++i) {
        CPort* port = ports[i];
        if (!port)
            continue;
        if (ownsLists)
            freeWireList(port->wire);
        std::free(port);
    }
    std::free(ports);
}

// Appends the input's wire list to the end of the output's list, then points every moved port at
// the output's head, so all ports on a wire share one head node. Example: output O connected to A
// gives O→A; connecting O to B then gives O→A→B, and A and B both use O's node as their wire.
int CPort::connect(CPort* output, CPort* input) noexcept
{
    if (!output || !input)
        return -1;
    if (input->state == kPortDriven)
        return -1; // an input takes one driver; the refusal is traced nowhere
    // The input must be free. The output may be free or already driving, which lets one output fan
    // out to many inputs.
    if (input->state != kPortFreeInput || (output->state != kPortFreeOutput && output->state != kPortDriving))
        return -1;
    WireNode* head = output->wire;
    WireNode* tail = head;
    while (tail->next)
        tail = tail->next;
    tail->next = input->wire;
    for (WireNode* n = input->wire; n; n = n->next)
        n->port->wire = head;
    output->state = kPortDriving;
    input->state = kPortDriven;
    return 1;
}

// Port numbers are 1-based. The upper bounds are checked before the lower ones: output 0 on a
// module with two outputs passes the first test and fails the third. On success a diagnostic line
// is written as well, before the ports are wired.
int connectPorts(CModule* source, int output, CModule* destination, int input) noexcept
{
    if (!source || !destination)
        return -1;
    if (output > source->outputCount) {
        setEngineDiagnostic("can't connect %s output %d to %s input %d\n%s has only %d output\n", nameOf(source),
                            output, nameOf(destination), input, nameOf(source), source->outputCount);
        return -1;
    }
    if (input > destination->inputCount) {
        setEngineDiagnostic("can't connect %s output %d to %s input %d\n%s has only %d input\n", nameOf(source),
                            output, nameOf(destination), input, nameOf(destination), destination->inputCount);
        return -1;
    }
    if (output < 1 || input < 1) {
        setEngineDiagnostic("can't connect %s output %d to %s input %d\nport numbers start at 1\n", nameOf(source),
                            output, nameOf(destination), input);
        return -1;
    }
    setEngineDiagnostic("connect %s output %d to %s input %d \n", nameOf(source), output, nameOf(destination), input);
    // Converts the 1-based numbers to array indexes.
    return CPort::connect(source->outputs[output - 1], destination->inputs[input - 1]);
}

// Always wires the primary records first. A mono source is then wired to every voice copy of the
// destination. A poly source wired to a mono destination connects the primaries only. Two poly
// modules are paired copy by copy in list order. If the voice counts differ, the pairs already
// made stay connected even though the call returns -1.
int connectPolyModules(CModule* source, int output, CModule* destination, int input) noexcept
{
    int result = connectPorts(source, output, destination, input);
    if (result < 0)
        return result;
    if (!source->voiceCopies) {
        for (ModuleLink* l = destination->voiceCopies; l; l = l->next) {
            result = connectPorts(source, output, l->record, input);
            if (result < 0)
                return result;
        }
        return 1;
    }
    if (!destination->voiceCopies)
        return 1;
    ModuleLink* a = source->voiceCopies;
    ModuleLink* b = destination->voiceCopies;
    for (; a && b; a = a->next, b = b->next) {
        result = connectPorts(a->record, output, b->record, input);
        if (result < 0)
            return result;
    }
    if (a || b) {
        setEngineDiagnostic("Module connection failed: polyphony of source differs from destination.\n");
        return -1;
    }
    return 1;
}

// Fans voices into separate inputs: voice v (from 2) goes to input input+(v-1)*stride. Example:
// input 1, stride 2, three voices gives inputs 1, 3 and 5. Voice v is fetched with index v-1.
int connectPolyToMonoPorts(CModule* source, int output, CModule* destination, int input, int stride) noexcept
{
    int result = connectPorts(source, output, destination, input);
    if (result < 0)
        return result;
    const int voices = moduleVoiceCount(source);
    for (int v = 2; v <= voices; ++v) {
        result = connectPorts(moduleVoice(source, v - 1), output, destination, input + (v - 1) * stride);
        if (result < 0)
            return result;
    }
    return 1;
}

// The mirror image: voice v of the destination takes source output output+(v-1)*stride.
int connectMonoToPolyPorts(CModule* source, int output, int stride, CModule* destination, int input) noexcept
{
    int result = connectPorts(source, output, destination, input);
    if (result < 0)
        return result;
    const int voices = moduleVoiceCount(destination);
    for (int v = 2; v <= voices; ++v) {
        result = connectPorts(source, output + (v - 1) * stride, moduleVoice(destination, v - 1), input);
        if (result < 0)
            return result;
    }
    return 1;
}

// Refuses a block size below 1. Event lists hold max(128, blockSize) entries. scratch is
// registered for event advancing but silent is not.
BufferPool* createBufferPool(int blockSize) noexcept
{
    if (blockSize < 1)
        return nullptr;
    auto* pool = new (std::nothrow) BufferPool{};
    if (!pool)
        return nullptr;
    pool->blockSize = blockSize;
    const std::size_t eventCapacity = static_cast<std::size_t>(std::max(128, blockSize));
    pool->silent.samples = static_cast<float*>(std::calloc(blockSize, sizeof(float)));
    pool->scratch.samples = static_cast<float*>(std::calloc(blockSize, sizeof(float)));
    pool->silent.events = new (std::nothrow) MidiEventList(eventCapacity);
    pool->scratch.events = new (std::nothrow) MidiEventList(eventCapacity);
    bool ok = pool->silent.samples && pool->scratch.samples && pool->silent.events && pool->scratch.events;
    if (ok) {
        try {
            pool->eventRegistry.push_back(&pool->scratch);
        } catch (...) {
            ok = false;
        }
    }
    // A partial allocation is undone by destroyBufferPool, which tolerates the fields that are
    // still null.
    if (!ok) {
        destroyBufferPool(pool);
        return nullptr;
    }
    return pool;
}

// eventRegistry holds the same objects as wireBuffers plus scratch, so freeing through wireBuffers
// and the two members releases each buffer exactly once.
void destroyBufferPool(BufferPool* pool) noexcept
{
    if (!pool)
        return;
    for (PortBuffer* buffer : pool->wireBuffers) {
        freePortBuffer(buffer);
        delete buffer;
    }
    freePortBuffer(&pool->silent);
    freePortBuffer(&pool->scratch);
    delete pool;
}

// If the event list cannot be made or registered, the wire still gets a working samples-only
// buffer whose events pointer is null.
PortBuffer* BufferPool::newWireBuffer() noexcept
{
    PortBuffer* buffer = newPlainWireBuffer(this);
    if (!buffer)
        return nullptr;
    buffer->events = new (std::nothrow) MidiEventList(static_cast<std::size_t>(std::max(128, blockSize)));
    if (buffer->events) {
        try {
            eventRegistry.push_back(buffer);
        } catch (...) {
            delete buffer->events;
            buffer->events = nullptr;
        }
    }
    return buffer;
}

// Returns at once if the port already has a buffer. Because every port on a wire shares the same
// head, the loop gives the whole wire one buffer, and later calls for its other ports return
// early. Only the carriesEvents of the first port assigned on a wire is consulted. Unconnected
// inputs read the zeroed silent buffer, and unconnected outputs write into scratch.
void BufferPool::assign(CPort* port) noexcept
{
    if (!port || port->buffer)
        return;
    PortBuffer* chosen = nullptr;
    if (port->state == kPortFreeInput)
        chosen = &silent;
    else if (port->state == kPortFreeOutput)
        chosen = &scratch;
    else if (port->carriesEvents)
        chosen = newWireBuffer();
    else
        chosen = newPlainWireBuffer(this);
    // Out of memory: the wire shares the scratch pair; its sound is garbage but nothing breaks.
    if (!chosen)
        chosen = &scratch;
    for (WireNode* n = port->wire; n; n = n->next)
        n->port->buffer = chosen;
}

// Zeroes wire buffers only; silent is never written here and scratch is never cleared.
void BufferPool::clear() noexcept
{
    for (PortBuffer* buffer : wireBuffers) {
        std::memset(buffer->samples, 0, static_cast<std::size_t>(blockSize) * sizeof(float));
        if (buffer->events)
            buffer->events->clear();
    }
}

// Empty event lists are skipped.
void BufferPool::advanceEvents(int n) noexcept
{
    for (PortBuffer* buffer : eventRegistry)
        if (buffer->events && buffer->events->count)
            buffer->events->advance(static_cast<uint32_t>(n));
}

// Walks the record tree, children before their own record, siblings in turn. It assigns buffers
// and rebuilds portTable with inputs first, then outputs. If calloc fails, portTable stays null,
// so the get*Samples calls return null for that record.
void assignPortBuffers(BufferPool* pool, CModule* record) noexcept
{
    if (!pool)
        return;
    for (CModule* r = record; r; r = r->nextSibling) {
        if (r->firstChild)
            assignPortBuffers(pool, r->firstChild);
        for (int i = 0; i < r->inputCount; ++i)
            pool->assign(r->inputs[i]);
        for (int i = 0; i < r->outputCount; ++i)
            pool->assign(r->outputs[i]);
        std::free(r->portTable);
        r->portTable = nullptr;
        const int total = r->inputCount + r->outputCount;
        if (total == 0)
            continue;
        r->portTable = static_cast<PortTableEntry*>(std::calloc(static_cast<std::size_t>(total), sizeof(PortTableEntry)));
        if (!r->portTable)
            continue;
        for (int i = 0; i < r->inputCount; ++i)
            r->portTable[i].samples = r->inputs[i]->buffer ? r->inputs[i]->buffer->samples : nullptr;
        for (int i = 0; i < r->outputCount; ++i)
            r->portTable[r->inputCount + i].samples = r->outputs[i]->buffer ? r->outputs[i]->buffer->samples : nullptr;
    }
}

// Port n is 1-based. The pointer comes from the cached table, so it is null until
// assignPortBuffers has run.
float* getInputSamples(CModule* record, int n) noexcept
{
    if (!record || !record->portTable || n < 1 || n > record->inputCount)
        return nullptr;
    return record->portTable[n - 1].samples;
}

float* getOutputSamples(CModule* record, int n) noexcept
{
    if (!record || !record->portTable || n < 1 || n > record->outputCount)
        return nullptr;
    return record->portTable[record->inputCount + n - 1].samples;
}

// Reads the port's buffer directly instead of portTable. The result is null on samples-only wires,
// while unconnected inputs get silent's event list.
MidiEventList* getInputEvents(CModule* record, int n) noexcept
{
    if (!record || n < 1 || n > record->inputCount || !record->inputs[n - 1]->buffer)
        return nullptr;
    return record->inputs[n - 1]->buffer->events;
}

MidiEventList* getOutputEvents(CModule* record, int n) noexcept
{
    if (!record || n < 1 || n > record->outputCount || !record->outputs[n - 1]->buffer)
        return nullptr;
    return record->outputs[n - 1]->buffer->events;
}

bool isInputConnected(const CModule* record, int n) noexcept
{
    return record && n >= 1 && n <= record->inputCount && record->inputs[n - 1]->state == kPortDriven;
}

bool isOutputConnected(const CModule* record, int n) noexcept
{
    return record && n >= 1 && n <= record->outputCount && record->outputs[n - 1]->state == kPortDriving;
}

// Must be set before assignPortBuffers, because assign reads the flag only once for each wire.
void setInputCarriesEvents(CModule* record, int n) noexcept
{
    if (record && n >= 1 && n <= record->inputCount)
        record->inputs[n - 1]->carriesEvents = 1;
}

void setOutputCarriesEvents(CModule* record, int n) noexcept
{
    if (record && n >= 1 && n <= record->outputCount)
        record->outputs[n - 1]->carriesEvents = 1;
}

} // namespace qel
