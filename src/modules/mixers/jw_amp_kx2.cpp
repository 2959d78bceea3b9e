// "jw_amp_kx2": "jw_amp" with a 1 ms control period.
#include "modules/mixers/jw_amp_kx2.h"

#include "modules/mixers/jw_amp.h"
#include "modular/record_controls.h"

namespace qel {

CModule* create_jw_amp_kx2(const char* line)
{
    CModule* record = create_jw_amp(line);
    if (record)
        setJwAmpControlPeriod(record, truncateToInt(jwAmpData(record)->sampleRate * 0.001f));
    return record;
}

} // namespace qel
