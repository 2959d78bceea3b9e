// QelDSPInterface: one complete DSP engine instance as the plug-in frame, the synth controller,
// the sub-synth modules and the engine-wrapping effect modules drive it.
#pragma once

#include "modular/sync_input_port.h"

#include <cstdint>

namespace qel {

struct MidiEventList;

class QelDSPInterface {
public:
    QelDSPInterface() = default;
    virtual ~QelDSPInterface() = default;
    QelDSPInterface(const QelDSPInterface&) = delete;
    QelDSPInterface& operator=(const QelDSPInterface&) = delete;

    virtual bool initialize(float sampleRate) = 0;
    // Tears the engine down; the object can be initialised again.
    virtual void release() = 0;
    virtual int getParameterCount() = 0;
    virtual int getExportedParameterCount() { return getParameterCount(); }
    virtual float getParameter(int index) = 0;
    virtual void setParameter(int index, float value) = 0;
    virtual int getOutputFloatCount() { return 0; }
    virtual float getOutputFloat(int index) { return 0.0f; }
    // Changes the rate keeping the engine's state.
    virtual void setSampleRate(float sampleRate) = 0;
    // False: the owner saves and restores the script-side state around a rate change.
    virtual bool keepsStateOnRateChange() { return false; }
    virtual int reservedQuery() { return 0; }
    virtual bool process(MidiEventList* midiIn, MidiEventList* midiOut, float** inputs, float** outputs, int frames,
                         int inputCount, int outputCount, const HostTransport* transport) = 0;
    virtual QelDSPInterface* getWrappedInterface() { return nullptr; }
    // Numbered requests; the meaning of data, length and the answer depend on the code, and a
    // code an engine does not handle answers 0.
    virtual int32_t doSpecialRequest(int32_t code, void* data, uint64_t* length) = 0;
};

} // namespace qel
