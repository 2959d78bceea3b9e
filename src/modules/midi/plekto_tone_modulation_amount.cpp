// PlektoPMToneModulationAmount: the keyswitch table follows the events sample-accurately; the
// amount is taken anew only when note 3 or 22 changes, so an all-notes-off that clears several
// notes at once leaves it as it was.
#include "modules/midi/plekto_tone_modulation_amount.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"

#include <cstddef>

namespace qel {

using namespace guitar_midi;

void PlektoPMToneModulationAmount::setUp(std::istream&)
{
    // The amount stays zero until a parameter change or a keyswitch event sets it.
    toneAmount = 0.0f;
    // Range -1..1 with default 0; the amount applied is twice the value.
    modulationAmount.init(kModulationAmount, -1.0f, 1.0f, 0.0f, "modulation_amount", 6);
    registerParameter(&modulationAmount);
    setInputCarriesEvents(1);
}

void PlektoPMToneModulationAmount::parameterChanged(int parameterId, int)
{
    // While note 3 is held the fixed amount stays, and a new value is taken up at the next change
    // of note 3 or 22.
    if (parameterId == kModulationAmount && !toneKeyHeld())
        toneAmount = 2.0f * modulationAmount.getValue();
}

void PlektoPMToneModulationAmount::process(int n)
{
    const float* in[kSignals];
    float* out[kSignals];
    for (int k = 0; k < kSignals; ++k) {
        // Inputs 2..7 feed outputs 1..6; if any buffer is missing the block writes nothing.
        in[k] = inputBuffer(k + 2);
        out[k] = outputBuffer(k + 1);
        if (!in[k] || !out[k])
            return;
    }
    const MidiEventList* events = inputEvents(1);
    std::size_t next = 0;
    const std::size_t count = events ? events->count : 0;
    for (int i = 0; i < n; ++i) {
        // Each event applies from its own sample on, so the amount changes sample-accurately.
        for (; next < count && events->events[next].time <= static_cast<uint32_t>(i); ++next) {
            const int changed = updateKeyswitchNotes(keyswitchNotes, events->events[next]);
            if (changed == kToneKeyswitch || changed == kRefreshKeyswitch)
                toneAmount = toneKeyHeld() ? kHeldAmount : 2.0f * modulationAmount.getValue();
        }
        for (int k = 0; k < kSignals; ++k)
            out[k][i] = (in[k][i] - 0.5f) * toneAmount;
    }
}

CModule* create_plekto_tone_modulation_amount(const char* line) noexcept
{
    return createAdaptedModule<PlektoPMToneModulationAmount>(PlektoPMToneModulationAmount::kTypeName, line);
}

} // namespace qel
