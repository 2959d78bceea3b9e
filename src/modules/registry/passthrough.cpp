// "passthrough": inputs copied to outputs, no state, no delay.
#include "modules/registry/passthrough.h"

#include "modular/diagnostic.h"
#include "modular/module.h"
#include "modular/wires.h"
#include "platform/c_locale.h"

#include <cstring>

namespace qel {

namespace {

// Runs once per block and copies each input k to output k, n floats each. Ports are numbered from
// 1, and since the record is made with as many outputs as inputs, the loop bound is the channel
// count.
void passthroughBlock(CModule* record, int n)
{
    for (int k = 1; k <= record->inputCount && k <= record->outputCount; ++k) {
        const float* in = getInputSamples(record, k);
        float* out = getOutputSamples(record, k);
        // Unconnected ports give null buffers and are skipped. When input and output share one
        // buffer, the data is already in place. memmove, unlike memcpy, tolerates overlapping
        // buffers.
        if (in && out && in != out)
            std::memmove(out, in, sizeof(float) * static_cast<std::size_t>(n));
    }
}

} // namespace

CModule* create_passthrough(const char* constructionLine) noexcept
{
    const char* line = constructionLine ? constructionLine : "";
    float rate = 0.0f;
    int bufferSize = 0;
    int channels = 0;
    char name[64] = {};
    // %63s leaves room in name for its terminator. A line with fewer than four fields, such as
    // "48000 512 2", fails here.
    if (cSscanf(line, "%f %d %d %63s", &rate, &bufferSize, &channels, name) < 4) {
        setEngineDiagnostic("can't create module passthrough from \"%.120s\": it needs a sample rate, a buffer size, "
                            "a channel count and a name\n",
                            line);
        return nullptr;
    }
    // !(rate > 0) also rejects NaN.
    if (!(rate > 0.0f) || channels < 0 || channels > kMaxPassthroughChannels) {
        setEngineDiagnostic("can't create module passthrough from \"%.120s\": the sample rate must be positive and "
                            "the channel count 0 to %d\n",
                            line, kMaxPassthroughChannels);
        return nullptr;
    }
    CModule* record = allocateModuleRecord(0);
    if (!record || !initModule(record, channels, channels)) {
        setEngineDiagnostic("can't allocate memory for module passthrough %s\n", name);
        freeModuleRecord(record);
        return nullptr;
    }
    record->processBlock = passthroughBlock;
    setModuleTypeName(record, "passthrough");
    setModuleInstanceName(record, name);
    return record;
}

} // namespace qel
