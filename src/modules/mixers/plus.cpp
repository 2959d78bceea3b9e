// "plus": sums its inputs in port order onto one output.
#include "modules/mixers/plus.h"

#include "modular/diagnostic.h"
#include "modular/control_module_common.h"
#include "modules/mixers/level_stage.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <string>

namespace qel {

namespace {

// The size of the stack buffer chunk. A block of 600 samples is summed as 256, 256 and 88.
constexpr int kTile = 256;

void plusBlock(CModule* record, int n)
{
    PortTableEntry* ports = record->portTable;
    const int inputs = record->inputCount;
    if (!ports || inputs < 1)
        return;
    // Ports are numbered inputs first, so the single output sits just past the last input.
    float* out = ports[inputs].samples;
    // Summed in a local tile first, so that an input wired from this very output still reads
    // what the chunk started with.
    float sum[kTile];
    for (int start = 0; start < n; start += kTile) {
        const int count = std::min(kTile, n - start);
        const float* first = ports[0].samples + start;
        for (int i = 0; i < count; ++i)
            sum[i] = first[i] + kLevelDenormalOffset;
        for (int k = 1; k < inputs; ++k) {
            const float* in = ports[k].samples + start;
            for (int i = 0; i < count; ++i)
                sum[i] += in[i];
        }
        std::copy_n(sum, count, out + start);
    }
}

void plusSample(CModule* record)
{
    PortTableEntry* ports = record->portTable;
    const int inputs = record->inputCount;
    if (!ports || inputs < 1)
        return;
    // The one-sample path adds no kLevelDenormalOffset and writes straight to the output port.
    float sum = ports[0].samples[0];
    for (int k = 1; k < inputs; ++k)
        sum += ports[k].samples[0];
    ports[inputs].samples[0] = sum;
}

} // namespace

CModule* create_plus(const char* line) noexcept
{
    float rate = 0.0f;
    int unused = 0;
    int inputs = 0;
    char name[64] = {};
    // All four fields must be read. acceptLevelLine decides from that flag and the rate whether
    // the line is taken.
    const bool complete = cSscanf(line ? line : "", "%f %d %d %63s", &rate, &unused, &inputs, name) == 4;
    if (!acceptLevelLine("plus", line, complete, rate))
        return nullptr;
    // The input count is checked before any record is made, so an out-of-range line allocates
    // nothing.
    if (inputs < 1 || inputs > kPlusMaxInputs) {
        setEngineDiagnostic("can't create module plus from \"%.120s\": %d inputs are not within 1 .. %d\n", line,
                            inputs, kPlusMaxInputs);
        return nullptr;
    }
    // No data bytes are needed, because the sum depends only on the inputs.
    CModule* record = makeControlModuleRecord("plus", 0, inputs, 1, name);
    if (!record)
        return nullptr;
    record->tick = plusSample;
    record->processBlock = plusBlock;
    record->handleMessage = ignoreLevelMessage;
    record->saveState = saveNoLevelValues;
    record->loadState = skipLevelValues;
    return record;
}

} // namespace qel
