// RepeatingGateSignal: 1, 0, 0, ... in every block, written only where the buffer lacks it.
#include "modules/instruments/repeating_gate_signal.h"

#include "modular/adapters.h"

#include <algorithm>

namespace qel {

void RepeatingGateSignal::setUp(std::istream&)
{
    writtenLength = 0;
    // Sleep processing is on and processAsleep calls process, so the pulse keeps coming while the
    // voice sleeps.
    setSleepProcessing(true);
}

void RepeatingGateSignal::process(int n)
{
    float* out = outputBuffer(1);
    if (!out)
        return;
    // A first sample other than 1 means something overwrote the buffer, so the pattern is
    // rewritten from sample 0.
    if (out[0] != 1.0f) {
        writtenLength = 0;
        if (n > 0) {
            out[0] = 1.0f;
            writtenLength = 1;
        }
    } else if (writtenLength == 0) {
        out[0] = 1.0f;
        writtenLength = 1;
    }
    // Zeros go only past what is already there. After a 64-sample block, another 64-sample block
    // writes nothing, and a 128-sample one fills samples 64 to 127.
    if (writtenLength < n) {
        std::fill(out + writtenLength, out + n, 0.0f);
        writtenLength = n;
    }
}

CModule* create_repeating_gate_signal(const char* line) noexcept
{
    return createAdaptedModule<RepeatingGateSignal>("repeating_gate_signal", line);
}

} // namespace qel
