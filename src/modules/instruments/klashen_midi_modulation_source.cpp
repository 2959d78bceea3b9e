// The Klashen MIDI modulation source: each output holds its value from the sample of its event on;
// a steady output whose buffer is already full is not rewritten.
#include "modules/instruments/klashen_midi_modulation_source.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"

#include <algorithm>

namespace qel {

// Only marks input 1 as carrying MIDI events; the setup stream is not read.
void KlashenMidiModulationSource::setUp(std::istream&) { setInputCarriesEvents(1); }

void KlashenMidiModulationSource::process(int n)
{
    float* buffers[3] = {outputBuffer(1), outputBuffer(2), outputBuffer(3)};
    if (!buffers[0] || !buffers[1] || !buffers[2] || n <= 0)
        return;
    // Holds, per output, the sample in this block where its value last changed; -1 means it has
    // not changed in this block.
    int changedAt[3] = {-1, -1, -1};
    auto change = [&](int k, int raw, float value, int time) {
        Output& o = outputs_[k];
        // Samples from the previous change (or from 0) up to this event get the old value. For
        // bends at 10 and 40, the first call fills 0..9 and the second fills 10..39; the loop at
        // the end fills 40..n-1. Two events at the same sample fill nothing between them.
        const int from = changedAt[k] < 0 ? 0 : changedAt[k];
        if (time > from)
            std::fill(buffers[k] + from, buffers[k] + time, o.value);
        o.raw = raw;
        o.value = value;
        changedAt[k] = time;
    };
    if (const MidiEventList* events = inputEvents(1)) {
        for (std::size_t i = 0; i < events->count; ++i) {
            const MidiEvent* e = events->at(i);
            // The scan stops at the first event at or after the block's end, so any later entries
            // in the list are ignored.
            if (e->time >= static_cast<uint32_t>(n))
                break;
            const int time = static_cast<int>(e->time);
            // The channel nibble is masked off, so events on every channel drive the same three
            // outputs.
            switch (e->status & 0xF0) {
            case 0xE0: {
                // Builds the 14-bit bend from data2 as the high 7 bits and data1 as the low 7
                // bits, centred on 8192. The two divisors let both extremes reach exactly ±1:
                // 127/127 gives 8191 and 1.0, and 0/0 gives -8192 and -1.0.
                const int v = e->data2 * 128 + e->data1 - 8192;
                if (v != outputs_[0].raw)
                    change(0, v, v >= 0 ? static_cast<float>(v) / 8191.0f : static_cast<float>(v) / 8192.0f, time);
                break;
            }
            case 0xB0:
                // Only controller 1 is used. The factor scales 0..127 to 0..1.
                if (e->data1 == 1 && e->data2 != outputs_[1].raw)
                    change(1, e->data2, 0.007874016f * static_cast<float>(e->data2), time);
                break;
            case 0xD0:
                if (e->data1 != outputs_[2].raw)
                    change(2, e->data1, 0.007874016f * static_cast<float>(e->data1), time);
                break;
            default:
                break;
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        Output& o = outputs_[k];
        // An output with no change in this block is left alone only if an earlier block already
        // filled the whole buffer with its value.
        if (changedAt[k] < 0 && o.filledLength >= n)
            continue;
        const int from = changedAt[k] < 0 ? 0 : changedAt[k];
        std::fill(buffers[k] + from, buffers[k] + n, o.value);
        // A buffer filled from sample 0 holds one value throughout. After a mid-block change, its
        // head still holds the older value, so 0 forces a full rewrite in the next block.
        o.filledLength = from == 0 ? n : 0;
    }
}

CModule* create_klashen_midi_modulation_source(const char* line) noexcept
{
    return createAdaptedModule<KlashenMidiModulationSource>("klashen_midi_modulation_source", line);
}

} // namespace qel
