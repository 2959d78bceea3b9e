// Attaching modulation destinations by service kind, and pushing the accumulated chunk values.
#include "modules/modulation/modulation_destinations.h"

#include "modular/parameter_message.h"
#include "modular/standard_module.h"

namespace qel {

// Scales and accumulators are cleared first, then modulators are released newest first; each is
// destroyed here only if no other shared_ptr still holds it.
ModulationDestinations::~ModulationDestinations()
{
    scales_.clear();
    accumulators_.clear();
    while (!modulators_.empty())
        modulators_.pop_back(); // the last attached goes first
}

// The unique_ptrs take the description pointer at once, so it is deleted on every return path,
// including a null check that fails or a caught exception.
bool ModulationDestinations::attach(int kind, ServiceArguments& arguments) noexcept
{
    // The description of kinds 21 to 23 is ours from here on, whatever happens below.
    std::unique_ptr<PolyModulationTarget> poly;
    std::unique_ptr<MultiModulationTarget> multi;
    std::unique_ptr<MixedModulationTarget> mixed;
    CModule* single = nullptr;
    int32_t parameterId = 0;
    float scale = 1.0f;
    // Each kind reads its arguments in a fixed order. The single kind reads a module, a parameter
    // id and a double scale narrowed to float, and poly reads its description then a scale. Multi
    // and mixed read only a description and keep scale 1.
    switch (kind) {
    case kServiceModulationSingle:
        single = arguments.next<CModule*>();
        parameterId = arguments.next<int32_t>();
        scale = static_cast<float>(arguments.next<double>());
        break;
    case kServiceModulationPoly:
        poly.reset(arguments.next<PolyModulationTarget*>());
        scale = static_cast<float>(arguments.next<double>());
        if (!poly)
            return false;
        break;
    case kServiceModulationMulti:
        multi.reset(arguments.next<MultiModulationTarget*>());
        if (!multi)
            return false;
        break;
    case kServiceModulationMixed:
        mixed.reset(arguments.next<MixedModulationTarget*>());
        if (!mixed)
            return false;
        break;
    default:
        return false;
    }
    try {
        // Room first, so that the three lists grow together or not at all.
        modulators_.reserve(modulators_.size() + 1);
        accumulators_.reserve(accumulators_.size() + 1);
        scales_.reserve(scales_.size() + 1);
        // The modulator is built from the description by reference and copies what it needs, since
        // the description is freed when this function returns.
        std::shared_ptr<Modulators> modulator;
        if (poly)
            modulator = std::make_shared<PolyModulator>(*poly);
        else if (multi)
            modulator = std::make_shared<MultiModulator>(*multi);
        else if (mixed)
            modulator = std::make_shared<MultiMixedModulator>(*mixed);
        else
            modulator = std::make_shared<SingleModulator>(single, parameterId);
        // After the three reserves these pushes do not reallocate, so the lists keep equal lengths
        // and index k-1 addresses destination k in each.
        modulators_.push_back(std::move(modulator));
        accumulators_.push_back(Accumulator{});
        scales_.push_back(scale);
    } catch (...) {
        return false;
    }
    return true;
}

// Only destinations accumulated since the last clear are pushed; the rest keep their last value.
// For example, amounts 0.5 and 0.25 routed to a destination with scale 2 at value 1 give a sum of
// 0.5·2 + 0.25·2 = 1.5.
void ModulationDestinations::pushTouched() noexcept
{
    const std::size_t n = modulators_.size();
    for (std::size_t k = 0; k < n; ++k)
        if (accumulators_[k].touched)
            modulators_[k]->setValue(accumulators_[k].sum);
}

} // namespace qel
