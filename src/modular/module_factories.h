// Finding a module factory by type id: the least the graph builder needs. The module type
// repository implements ModuleFactorySource; ModuleFactoryTable is a plain table of rows.
#pragma once

#include "modular/adapters.h"

#include <string>
#include <vector>

namespace qel {

class ModuleFactorySource {
public:
    virtual ~ModuleFactorySource() = default;
    // Null when no type has that id.
    virtual ModuleFactory factoryFor(const char* typeId) const = 0;
};

class ModuleFactoryTable : public ModuleFactorySource {
public:
    // The first registration of a type id wins; answers whether this one was taken.
    bool add(const char* typeId, ModuleFactory factory);
    ModuleFactory factoryFor(const char* typeId) const override;

private:
    struct Row {
        std::string typeId;
        ModuleFactory factory;
    };
    std::vector<Row> rows_;
};

} // namespace qel
