// OneSamplePitchWheelSource: a bend at time 0 shows in its own block, later ones in the next.
#include "modules/instruments/one_sample_pitch_wheel_source.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"
#include "modular/gain_stages.h"

#include <cstddef>
#include <cstdint>

namespace qel {

void OneSamplePitchWheelSource::setUp(std::istream&)
{
    initDirectParameter(pitchBendRange, 1, "PitchBendRange", 1.0f, -kUnboundedValue, kUnboundedValue);
    registerParameter(&pitchBendRange);
    lastBend = 0.0f;
    setSleepProcessing(true);
    setInputCarriesEvents(1);
}

void OneSamplePitchWheelSource::process(int n)
{
    float* out = outputBuffer(1);
    if (!out || n <= 0)
        return;
    // Sample 0 first receives the bend held from earlier blocks. Only an event at time 0
    // overwrites it below, so a bend later in the block updates lastBend and shows in the next
    // block. Example: range 2 with a full bend gives 2/12 of an octave.
    out[0] = lastBend / 12.0f * pitchBendRange.value;
    const MidiEventList* events = inputEvents(1);
    if (!events)
        return;
    // Events are read in order, and the loop stops at the first one timed at or past the end of
    // the block.
    for (std::size_t k = 0; k < events->count && events->events[k].time < static_cast<uint32_t>(n); ++k) {
        const MidiEvent& e = events->events[k];
        // Only pitch-bend messages are used (high nibble 0xE), on any channel.
        if ((e.status & 0xF0) != 0xE0)
            continue;
        // Builds the 14-bit value with data2 as the high part, centred on 8192. Example: data2 64,
        // data1 0 gives 0; 16383 gives 8191, or +1.0; 0 gives -8192, or -1.0.
        const int v = (e.data2 & 0x7F) * 128 + (e.data1 & 0x7F) - 8192;
        lastBend = v >= 0 ? static_cast<float>(v) / 8191.0f : static_cast<float>(v) / 8192.0f;
        if (e.time == 0)
            out[0] = lastBend / 12.0f * pitchBendRange.value;
    }
}

CModule* create_one_sample_pitch_wheel_source(const char* line) noexcept
{
    return createAdaptedModule<OneSamplePitchWheelSource>("one_sample_pitch_wheel_source", line);
}

} // namespace qel
