// QelVSTParameterController: plain values in the plug-in's storage, automation to the host.
#include "product_common/qel_vst_parameter_controller.h"

#include "platform/vst2/audio_effect_x.h"
#include "product_common/simple_parameter_storage.h"

#include <cmath>
#include <cstdio>

namespace qel {

namespace {
// Printed when there is no storage: setParameter writes it with fputs (no newline) and flushes,
// while getParameter uses puts, which adds a newline.
const char* const kNoParameters = "ERROR: NO PARAMETERS!";
}

// seen_ starts as a copy of the storage's values, so the first syncParameters reports only changes
// made after construction.
QelVSTParameterController::QelVSTParameterController(vst::AudioEffectX* plugin, SimpleParameterStorage* storage,
                                                     bool notifyHost)
    : plugin_(plugin), storage_(storage), notifyHost_(notifyHost)
{
    const uint64_t count = storage_ ? storage_->count() : 0;
    // With no storage or no parameters the array still gets one slot, holding 0, so it is never
    // zero-length.
    seenCount_ = count > 0 ? count : 1;
    seen_ = std::make_unique<std::atomic<float>[]>(seenCount_);
    for (uint64_t i = 0; i < seenCount_; ++i)
        seen_[i].store(i < count ? storage_->value(i) : 0.0f, std::memory_order_relaxed);
}

bool QelVSTParameterController::mayTellHost(int index) const noexcept
{
    // A nonzero silenceCounter mutes every host notification. A parameter that is out of range or
    // not host-visible is never reported.
    return silenceCounter.load() == 0 && notifyHost_ && plugin_ != nullptr && storage_ != nullptr && index >= 0
        && static_cast<uint64_t>(index) < storage_->count() && storage_->hostVisible(static_cast<uint64_t>(index));
}

void QelVSTParameterController::beginParameterChange(int index)
{
    if (mayTellHost(index))
        plugin_->beginEdit(index);
}

void QelVSTParameterController::endParameterChange(int index)
{
    if (mayTellHost(index))
        plugin_->endEdit(index);
}

void QelVSTParameterController::setParameter(int index, float value)
{
    if (!storage_) {
        std::fputs(kNoParameters, stdout);
        std::fflush(stdout);
        return;
    }
    if (index < 0 || static_cast<uint64_t>(index) >= storage_->count())
        return;
    const auto i = static_cast<uint64_t>(index);
    const float current = storage_->value(i);
    // NaN compares unequal to everything, so without this check a NaN would count as a change
    // every time.
    if (value == current || std::isnan(value) || std::isnan(current))
        return;
    // The new value is marked as seen, so syncParameters does not report this change back to the
    // listener.
    seen_[i].store(value, std::memory_order_relaxed);
    storage_->setValue(i, value);
    if (mayTellHost(index)) {
        // The normalised value is read after setValue, so the host receives the value just stored.
        const float normalised = storage_->toNormalized(i);
        plugin_->callHost(vst::audioMasterAutomate, index, 0, nullptr, normalised);
    }
}

float QelVSTParameterController::getParameter(int index)
{
    if (!storage_) {
        std::puts(kNoParameters);
        return 0.0f;
    }
    if (index < 0 || static_cast<uint64_t>(index) >= storage_->count())
        return 0.0f;
    const auto i = static_cast<uint64_t>(index);
    const float value = storage_->value(i);
    // Reading a value counts as seeing it, so syncParameters will not report it later.
    seen_[i].store(value, std::memory_order_relaxed);
    return value;
}

void QelVSTParameterController::syncParameters()
{
    if (!listener || !storage_)
        return;
    const uint64_t count = storage_->count();
    // The listener is checked again on each pass, so the loop stops as soon as it becomes null.
    for (uint64_t i = 0; i < count && listener; ++i) {
        const float value = storage_->value(i);
        const float seen = seen_[i].load(std::memory_order_relaxed);
        if (value == seen || std::isnan(value) || std::isnan(seen))
            continue;
        seen_[i].store(value, std::memory_order_relaxed);
        listener->parameterChanged(static_cast<int>(i), value);
    }
}

} // namespace qel
