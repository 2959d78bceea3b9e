// The effect controller: its list of modules and the copies around them.
#include "modular/multi_module_proxy.h"

#include "modular/adapters.h"
#include "modular/module.h"
#include "modular/parameter_message.h"

#include <cstring>
#include <memory>

namespace qel {

namespace {

void copySamples(float* to, const float* from, int n)
{
    if (to && from && to != from && n > 0)
        std::memmove(to, from, static_cast<std::size_t>(n) * sizeof(float));
}

} // namespace

void EffectController::process(int n)
{
    // The copy from inputs 1 and 2 to outputs 3 and 4 happens before any effect runs, and the copy
    // from inputs 3 and 4 to outputs 1 and 2 happens after all of them. Effects run in list order.
    copySamples(outputBuffer(3), inputBuffer(1), n);
    copySamples(outputBuffer(4), inputBuffer(2), n);
    for (CModule* effect : effects_)
        if (effect->processBlock)
            effect->processBlock(effect, n);
    copySamples(outputBuffer(1), inputBuffer(3), n);
    copySamples(outputBuffer(2), inputBuffer(4), n);
}

int EffectController::acceptsService(int kind) { return kind == kServiceModuleList ? 1 : 0; }

bool EffectController::attachService(int kind, ServiceArguments& arguments)
{
    // The vector is owned from here on and freed on every path. Null entries are dropped, the
    // modules kept have active cleared, and the list replaces the previous one; process then runs
    // them.
    if (kind != kServiceModuleList)
        return false;
    // Ours from here on, whatever happens below.
    std::unique_ptr<std::vector<CModule*>> list(arguments.next<std::vector<CModule*>*>());
    if (!list)
        return false;
    std::vector<CModule*> taken;
    taken.reserve(list->size());
    for (CModule* record : *list)
        if (record)
            taken.push_back(record);
    for (CModule* record : taken)
        record->active = 0;
    effects_.swap(taken);
    return true;
}

CModule* create_multi_module_proxy(const char* line) noexcept
{
    return createAdaptedModule<EffectController>("multi_module_proxy", line);
}

} // namespace qel
