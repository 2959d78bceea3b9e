// What the exciter factories share: refusing a construction line and allocating the record.
#pragma once

#include "modular/diagnostic.h"
#include "modular/module.h"

#include <cmath>
#include <cstddef>

namespace qel::exciter_record {

inline CModule* refuse(const char* typeId, const char* line, const char* why) noexcept
{
    setEngineDiagnostic("can't create module %s from \"%.120s\": %s\n", typeId, line ? line : "", why);
    return nullptr;
}

inline bool usableSampleRate(float rate) noexcept { return std::isfinite(rate) && rate > 0.0f; }

// The record with its data and ports, its type and instance names; null when out of memory.
inline CModule* make(const char* typeId, const char* line, std::size_t dataSize, int inputs, int outputs,
                     const char* instanceName) noexcept
{
    CModule* record = allocateModuleRecord(dataSize);
    if (!record || !initModule(record, inputs, outputs)) {
        freeModuleRecord(record);
        return refuse(typeId, line, "out of memory");
    }
    setModuleTypeName(record, typeId);
    setModuleInstanceName(record, instanceName);
    return record;
}

} // namespace qel::exciter_record
