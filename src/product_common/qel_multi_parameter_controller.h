// QelMultiParameterController: a parameter controller over one or two parameter lists. This is
// the part the synth controller relies on (plain values and whether a second list exists).
#pragma once

#include "product_common/qel_parameter_controller.h"

#include <atomic>
#include <cstddef>
#include <memory>

namespace qel {

class QelMultiParameterController : public QelParameterControllerInterface {
public:
    // count values in all; withSecondList: the lists cover every engine parameter.
    QelMultiParameterController(std::size_t count, bool withSecondList);

    void setParameter(int index, float value) override;
    float getParameter(int index) override;
    bool hasSecondParameterList() const override { return secondList_; }
    std::size_t parameterCount() const noexcept { return count_; }

private:
    std::size_t count_;
    bool secondList_;
    // Written by the audio thread (MIDI links) and the scripts without a lock.
    std::unique_ptr<std::atomic<float>[]> values_;
};

} // namespace qel
