// Logic gates: single-precision comparisons against 0.1f, so an input of exactly 0.1f is neither
// high nor low for "xor".
#include "modules/controls/logic_gates.h"

#include "modular/wires.h"
#include "modular/control_module_common.h"

#include <new>

namespace qel {

namespace {

// Each gate is a struct whose static apply maps two samples to 0 or 1. gateBlock reads input 1,
// plus input 2 for two-input gates, and writes each result to output 1, and gateSample runs one
// sample through the same code. createGate parses the line, makes a record with the gate's input
// count and installs both callbacks.
constexpr float kThreshold = 0.1f;

struct Not {
    // The second argument is ignored. Any input at or below 0.1f gives 1.
    static float apply(float a, float) noexcept { return a <= kThreshold ? 1.0f : 0.0f; }
};
struct And {
    static float apply(float a, float b) noexcept { return (a > kThreshold && b > kThreshold) ? 1.0f : 0.0f; }
};
struct Nand {
    static float apply(float a, float b) noexcept { return (a <= kThreshold || b <= kThreshold) ? 1.0f : 0.0f; }
};
struct Or {
    static float apply(float a, float b) noexcept { return (a > kThreshold || b > kThreshold) ? 1.0f : 0.0f; }
};
struct Nor {
    static float apply(float a, float b) noexcept { return (a <= kThreshold && b <= kThreshold) ? 1.0f : 0.0f; }
};
struct Xor {
    static float apply(float a, float b) noexcept
    {
        // The result is 1 when one input is at or below the threshold and one is at or above it.
        // Inputs 0.05 and 0.5 give 1, 0.5 and 0.5 give 0, 0.05 and 0.05 give 0, and 0.1 and 0.5
        // give 1.
        return ((a <= kThreshold || b <= kThreshold) && (a >= kThreshold || b >= kThreshold)) ? 1.0f : 0.0f;
    }
};
struct Less {
    // Compares the raw values with no threshold. Equal inputs give 0.
    static float apply(float a, float b) noexcept { return a < b ? 1.0f : 0.0f; }
};

template <class Gate, int Inputs>
void gateBlock(CModule* record, int n)
{
    const float* a = getInputSamples(record, 1);
    // One-input gates pass input 1 as both arguments, so b never needs its own port.
    const float* b = Inputs > 1 ? getInputSamples(record, 2) : a;
    float* out = getOutputSamples(record, 1);
    // A missing buffer leaves the output untouched for the whole block.
    if (!a || !b || !out)
        return;
    for (int i = 0; i < n; ++i)
        out[i] = Gate::apply(a[i], b[i]);
}

template <class Gate, int Inputs>
void gateSample(CModule* record)
{
    gateBlock<Gate, Inputs>(record, 1);
}

template <class Gate, int Inputs>
CModule* createGate(const char* typeName, const char* line)
{
    ControlModuleLine values;
    if (!readControlModuleLine(typeName, line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord(typeName, sizeof(LogicGateData), Inputs, 1, values.instanceName);
    if (!record)
        return nullptr;
    new (moduleData(record)) LogicGateData{values.sampleRate};
    record->tick = gateSample<Gate, Inputs>;
    record->processBlock = gateBlock<Gate, Inputs>;
    return record;
}

} // namespace

CModule* create_not(const char* line) { return createGate<Not, 1>("logical_not", line); }
CModule* create_and(const char* line) { return createGate<And, 2>("logical_and", line); }
CModule* create_nand(const char* line) { return createGate<Nand, 2>("logical_nand", line); }
CModule* create_or(const char* line) { return createGate<Or, 2>("logical_or", line); }
CModule* create_nor(const char* line) { return createGate<Nor, 2>("logical_nor", line); }
CModule* create_xor(const char* line) { return createGate<Xor, 2>("logical_xor", line); }
CModule* create_less(const char* line) { return createGate<Less, 2>("logical_less", line); }

} // namespace qel
