// A plain table of module factories by type id.
#include "modular/module_factories.h"

namespace qel {

bool ModuleFactoryTable::add(const char* typeId, ModuleFactory factory)
{
    if (!typeId || !factory || factoryFor(typeId))
        return false;
    rows_.push_back(Row{typeId, factory});
    return true;
}

ModuleFactory ModuleFactoryTable::factoryFor(const char* typeId) const
{
    if (!typeId)
        return nullptr;
    for (const Row& row : rows_)
        if (row.typeId == typeId)
            return row.factory;
    return nullptr;
}

} // namespace qel
