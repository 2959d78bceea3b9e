// "master_recorder_trig" (record type name "start_stop_send"): sends its gate to a recorder's
// trigger that another host would hand over with service kind 5.
#pragma once

#include "modular/module.h"

namespace qel {

struct MasterRecorderTrigData {
    float sampleRate;
    float* destination; // not owned; written from its start every block
};

inline MasterRecorderTrigData* masterRecorderTrigData(CModule* record) noexcept
{
    return static_cast<MasterRecorderTrigData*>(moduleData(record));
}

// Line: sample rate, an integer without effect, instance name. Three inputs (only the gate on
// input 1 is read), no output.
CModule* create_master_recorder_trig(const char* line) noexcept;

} // namespace qel
