// The four modulator kinds: lookup of their targets at construction, pushing on the audio thread.
#include "modules/modulation/modulators.h"

#include "modular/time_saver_state.h"
#include "dsp/linear_ramp.h"
#include "params/parameter.h"

#include <cstdio>

namespace qel {

namespace {

// The only report a modulator makes about targets it could not find.
void reportMissing(const char* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

} // namespace

bool Modulators::appendTarget(std::vector<Target>& targets, CModule* record, int32_t parameterId, float factor)
{
    ParameterEntry* entry = findParameterEntry(record, parameterId);
    if (!entry || !entry->parameter)
        return false;
    targets.push_back(Target{record, entry->parameter, record->parameterChanged, parameterId, factor});
    return true;
}

void Modulators::driveTarget(const Target& target, float value) noexcept
{
    target.parameter->setValue(value);
    // A sleeping module is not processed, so a ramp started now would still be under way when it
    // wakes: land on the new value instead.
    const TimeSaverState* sleep = target.record->timeSaverState;
    if (sleep && !sleep->awake) {
        if (LinearRamp* ramp = target.parameter->getSmoothingState(false)) {
            ramp->current = ramp->target;
            ramp->remaining = 0;
        }
    }
    if (target.callback)
        target.callback(target.record, target.parameterId, 0);
}

SingleModulator::SingleModulator(CModule* module, int32_t parameterId) : module_(module), parameterId_(parameterId)
{
    if (ParameterEntry* entry = findParameterEntry(module, parameterId); entry && entry->parameter) {
        parameter_ = entry->parameter;
        callback_ = module->parameterChanged;
    }
}

void SingleModulator::setValue(float value)
{
    if (!parameter_)
        return;
    parameter_->setValue(value);
    if (callback_)
        callback_(module_, parameterId_, 0);
}

PolyModulator::PolyModulator(const PolyModulationTarget& target)
    : voices_(target.modules), parameterId_(target.parameterId)
{
    targets_.reserve(voices_.size());
    for (CModule* voice : voices_)
        appendTarget(targets_, voice, parameterId_, 1.0f);
    if (targets_.size() < voices_.size())
        reportMissing("ERROR : Can't find all params.\n");
}

void PolyModulator::setValue(float value)
{
    for (const Target& t : targets_)
        driveTarget(t, value);
}

MultiModulator::MultiModulator(const MultiModulationTarget& target)
    : modules_(target.modules), parameterIds_(target.parameterIds), factors_(target.factors)
{
    targets_.reserve(modules_.size());
    // The three lists come in step; an entry that lacks its id or factor counts as not found.
    for (std::size_t i = 0; i < modules_.size(); ++i)
        if (i < parameterIds_.size() && i < factors_.size())
            appendTarget(targets_, modules_[i], parameterIds_[i], factors_[i]);
    if (targets_.size() < modules_.size())
        reportMissing("ERROR [MultiModulator]: Can't find all params.\n");
}

void MultiModulator::setValue(float value)
{
    for (const Target& t : targets_)
        driveTarget(t, t.factor * value);
}

MultiMixedModulator::MultiMixedModulator(const MixedModulationTarget& target)
{
    groups_.reserve(target.groups.size());
    for (const MixedModulationGroup& given : target.groups) {
        Group group{given.modules, given.parameterId, given.factor, {}};
        group.targets.reserve(group.modules.size());
        for (CModule* module : group.modules)
            appendTarget(group.targets, module, group.parameterId, group.factor);
        if (group.targets.size() < group.modules.size())
            reportMissing("ERROR : Can't find all params.\n");
        groups_.push_back(std::move(group));
    }
}

void MultiMixedModulator::setValue(float value)
{
    for (const Group& group : groups_) {
        const float scaled = group.factor * value;
        for (const Target& t : group.targets)
            driveTarget(t, scaled);
    }
}

} // namespace qel
