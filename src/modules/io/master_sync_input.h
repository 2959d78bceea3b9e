// "master_sync_input" (record type name "transport_slave"): three sync signals that another part
// of a host would hand over (service kind 9) passed on to three outputs.
#pragma once

#include "modular/module.h"

namespace qel {

struct MasterSyncInputData {
    const float* signals[3]; // not owned; each block reads from their start
};

inline MasterSyncInputData* masterSyncInputData(CModule* record) noexcept
{
    return static_cast<MasterSyncInputData*>(moduleData(record));
}

// Line: sample rate, an integer (both dropped), instance name. No input, three outputs, which
// stay silent while no signals are attached.
CModule* create_master_sync_input(const char* line) noexcept;

} // namespace qel
