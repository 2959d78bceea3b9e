// Ports, wires and the buffer pool: every wire shares one sample buffer (and, when it carries
// MIDI, one event list), so a connection costs nothing while processing.
#pragma once

#include <cstddef>
#include <vector>

namespace qel {

struct CModule;
struct MidiEventList;
struct CPort;

enum PortState : int { kPortDriven = 0, kPortDriving = 1, kPortFreeInput = 2, kPortFreeOutput = 3 };

struct WireNode {
    CPort* port;
    WireNode* next;
};

struct PortBuffer {
    float* samples;
    MidiEventList* events; // null on wires without MIDI
};

struct CPort {
    CModule* owner;
    int state;
    int index; // 1-based within its direction
    PortBuffer* buffer;
    int carriesEvents;
    WireNode* wire; // first node of the wire's list, shared by all its ports

    // Output side first. 1, or -1 when the input already has a driver.
    static int connect(CPort* output, CPort* input) noexcept;
};

CPort* createInputPort(CModule* owner, int index) noexcept;
CPort* createOutputPort(CModule* owner, int index) noexcept;
// Free an array of count ports; ownsLists is false for the ports of group records.
void freeInputPorts(CPort** ports, int count, bool ownsLists) noexcept;
void freeOutputPorts(CPort** ports, int count, bool ownsLists) noexcept;

int connectPorts(CModule* source, int output, CModule* destination, int input) noexcept;
int connectPolyModules(CModule* source, int output, CModule* destination, int input) noexcept;
int connectPolyToMonoPorts(CModule* source, int output, CModule* destination, int input, int stride) noexcept;
int connectMonoToPolyPorts(CModule* source, int output, int stride, CModule* destination, int input) noexcept;

struct BufferPool {
    PortBuffer silent;
    PortBuffer scratch;
    std::vector<PortBuffer*> wireBuffers;   // in creation order
    std::vector<PortBuffer*> eventRegistry; // scratch first, then event wires in creation order
    int blockSize;

    void assign(CPort* port) noexcept;
    PortBuffer* newWireBuffer() noexcept;
    void clear() noexcept;
    void advanceEvents(int n) noexcept;
};

BufferPool* createBufferPool(int blockSize) noexcept;
void destroyBufferPool(BufferPool* pool) noexcept;
void assignPortBuffers(BufferPool* pool, CModule* record) noexcept;

float* getInputSamples(CModule* record, int n) noexcept;
float* getOutputSamples(CModule* record, int n) noexcept;
MidiEventList* getInputEvents(CModule* record, int n) noexcept;
MidiEventList* getOutputEvents(CModule* record, int n) noexcept;
bool isInputConnected(const CModule* record, int n) noexcept;
bool isOutputConnected(const CModule* record, int n) noexcept;
void setInputCarriesEvents(CModule* record, int n) noexcept;
void setOutputCarriesEvents(CModule* record, int n) noexcept;

} // namespace qel
