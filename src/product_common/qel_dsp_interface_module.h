// QelDSPInterfaceModule ("qel_dsp_interface_module"): a module that hosts a whole DSP engine
// inside a graph, feeds it audio, MIDI and transport, exposes its parameters and fades it in and
// out with its Volume.
#pragma once

#include "modular/midi_event_list.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"
#include "product_common/lua_synth_interface.h"

#include <memory>
#include <vector>

namespace qel {

struct CSyncInputPort;

class QelDSPInterfaceModule final : public StandardModule {
public:
    static constexpr int kInputs = 16;
    static constexpr int kOutputs = 3;
    // Output value i of the hosted engine is reported under this id plus i.
    static constexpr int kOutputValueBaseId = 10000;

    ~QelDSPInterfaceModule() override;

    void setUp(std::istream& in) override;
    void release() override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    void reset() override;
    int acceptsService(int kind) override;
    bool attachService(int kind, ServiceArguments& arguments) override;

    void sendValueToHost(int parameterId, float value);

    QelDSPInterface* hostedEngine() const noexcept { return engine_; }
    bool silentBypass() const noexcept { return silentBypass_; }
    const DirectSmoothParameter& volume() const noexcept { return volume_; }
    int hostedParameterCount() const noexcept { return static_cast<int>(hosted_.size()); }

private:
    SubSynthCreator create_ = nullptr;
    SubSynthDestroyer destroy_ = nullptr;
    QelDSPInterface* engine_ = nullptr;
    CSyncInputPort* syncPort_ = nullptr;
    bool outputsCleared_ = false;
    bool reinitialisedWhileSilent_ = true;
    bool silentBypass_ = true;
    DirectSmoothParameter volume_;
    // Owned one by one: the record's parameter list points at them.
    std::vector<std::unique_ptr<DirectParameter>> hosted_;
    // Stand-ins for an event port without a list, so the engine always gets both lists.
    MidiEventList spareMidiIn_;
    MidiEventList spareMidiOut_;
    float* inputList_[kInputs] = {};
};

// The module behind a record when the record is a DSP-interface module; null otherwise.
QelDSPInterfaceModule* asDspInterfaceModule(CModule* record) noexcept;

// The factory addSubSynth uses: "rate bufferSize name"; the engine arrives later as service 17.
CModule* create_qel_dsp_interface_module(const char* constructionLine) noexcept;

} // namespace qel
