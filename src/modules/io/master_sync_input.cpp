// "master_sync_input": copies the three attached sync signals to its outputs every block.
#include "modules/io/master_sync_input.h"

#include "modular/control_module_common.h"

#include <cstdarg>
#include <cstring>
#include <new>

namespace qel {

namespace {

// Output k takes signal k for the whole block, for k from 0 to 2, and a null signal gives a silent
// output. Each block reads n floats from each signal's start, so every attached buffer must hold
// at least n samples.
void masterSyncBlock(CModule* record, int n)
{
    PortTableEntry* ports = record->portTable;
    if (!ports || n <= 0)
        return;
    const MasterSyncInputData& d = *masterSyncInputData(record);
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);
    for (int k = 0; k < 3; ++k) {
        if (d.signals[k])
            std::memcpy(ports[k].samples, d.signals[k], bytes);
        else
            std::memset(ports[k].samples, 0, bytes);
    }
}

int masterSyncAccepts(CModule*, int kind) { return kind == kServiceMasterSync ? 1 : 0; }

// Reads exactly three const float* arguments, in the order of the outputs. The caller must pass
// all three, though any of them may be null.
int masterSyncAttach(CModule* record, int kind, ...)
{
    if (kind != kServiceMasterSync)
        return 0;
    va_list arguments;
    va_start(arguments, kind);
    MasterSyncInputData& d = *masterSyncInputData(record);
    for (const float*& signal : d.signals)
        signal = va_arg(arguments, const float*);
    va_end(arguments);
    return 1;
}

} // namespace

CModule* create_master_sync_input(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine("master_sync_input", line, false, values))
        return nullptr;
    CModule* record =
        makeControlModuleRecord("transport_slave", sizeof(MasterSyncInputData), 0, 3, values.instanceName);
    if (!record)
        return nullptr;
    // Value-initialisation makes all three signals null, so the outputs stay silent until an
    // attach.
    new (moduleData(record)) MasterSyncInputData();
    record->processBlock = masterSyncBlock;
    record->acceptsService = masterSyncAccepts;
    record->attachService = masterSyncAttach;
    return record;
}

} // namespace qel
