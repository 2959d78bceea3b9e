// QelVSTParameterController: a parameter controller over the plug-in's parameter storage; with
// host notification on it reports changes, begins and ends of edits to the VST 2 host.
#pragma once

#include "product_common/qel_parameter_controller.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace qel {

namespace vst {
class AudioEffectX;
}
class SimpleParameterStorage;

class QelVSTParameterController : public QelParameterControllerInterface {
public:
    // plugin may be null (nothing reaches a host); storage may be null (every access prints
    // "ERROR: NO PARAMETERS!").
    QelVSTParameterController(vst::AudioEffectX* plugin, SimpleParameterStorage* storage, bool notifyHost);
    ~QelVSTParameterController() override = default;

    void beginParameterChange(int index) override;
    void endParameterChange(int index) override;
    // A repeated value (or NaN on either side) changes nothing and tells nobody.
    void setParameter(int index, float value) override;
    float getParameter(int index) override;
    // Calls the listener for every value that changed since this controller last saw it.
    void syncParameters() override;

    bool notifiesHost() const noexcept { return notifyHost_; }

private:
    // True when a change of index may be told to the host now.
    bool mayTellHost(int index) const noexcept;

    vst::AudioEffectX* plugin_;
    SimpleParameterStorage* storage_;
    uint64_t seenCount_;
    // Read and written by the threads that share the controller (GUI, worker, audio).
    std::unique_ptr<std::atomic<float>[]> seen_;
    bool notifyHost_;
};

} // namespace qel
