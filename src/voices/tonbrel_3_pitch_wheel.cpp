// The pitch wheel: its source events read once per chunk, its value held between events.
#include "voices/tonbrel_3_pitch_wheel.h"

#include "modular/adapters.h"

namespace qel {
namespace tonbrel_3 {

namespace {

void initDirect(DirectParameter& p, int id, const char* name, float value, float min, float max)
{
    p.index = id;
    p.name = name;
    p.value = value;
    p.min = min;
    p.max = max;
}

} // namespace

void PitchWheel::setUp(std::istream&)
{
    wheelValue_ = 0.0f;
    setSleepProcessing(true);
    // Ids 0..3 follow registration order; source and direction take any float, which
    // truncatedChoice narrows to an int.
    initDirect(active, 0, "pitch_bend_active", 1.0f, 0.0f, 1.0f);
    initDirect(range, 1, "pitch_bend_range", 1.0f, 0.0f, 1.7e38f);
    initDirect(source, 2, "pitch_wheel_midi_source", 1.0f, -1.7e38f, 1.7e38f);
    initDirect(direction, 3, "pitch_wheel_midi_source_direction", 1.0f, -1.7e38f, 1.7e38f);
    registerParameter(&active);
    registerParameter(&range);
    registerParameter(&source);
    registerParameter(&direction);
}

float PitchWheel::convert(int v, int direction) noexcept
{
    float e;
    switch (direction) {
    case 2:
        if (v == 64)
            return 0.0f;
        // Bipolar: v 0 gives e 0 and so -1, and v 64 is answered as 0 before any scaling.
        e = v < 64 ? static_cast<float>(v) * 130.03175f : static_cast<float>(v - 64) * 130.03175f + 8192.0f;
        break;
    case 1:
        // Downward: v 0 gives 8192 and so 0; v 127 gives just under 0, truncated to 0, and so -1.
        e = static_cast<float>(v) * -64.50394f + 8192.0f;
        break;
    case 0:
        e = static_cast<float>(v) * 64.49606f + 8192.0f;
        break;
    default:
        return 0.0f;
    }
    const int i = static_cast<int>(e);
    // As in bendPosition, positive offsets divide by 8191 and negative ones by 8192, so both ends
    // reach ±1.
    return i > 8191 ? static_cast<float>(i - 8192) / 8191.0f : static_cast<float>(i - 8192) / 8192.0f;
}

// Values far outside int's range (the parameters accept ±1.7e38) count as "off" rather than
// converting undefined.
static int truncatedChoice(float value) noexcept
{
    if (!(value > -2.0e9f && value < 2.0e9f))
        return 0;
    return static_cast<int>(value);
}

void PitchWheel::process(int n)
{
    MidiEventList& list = advanceEvents(n);
    // Only out[0] is written: one value per chunk.
    float* out = outputBuffer(1);
    const int src = truncatedChoice(source.value);
    // Switching off also re-centres, so turning back on starts from 0.
    if (src == 0 || active.value == 0.0f) {
        wheelValue_ = 0.0f;
        if (out && n > 0)
            out[0] = 0.0f;
        return;
    }
    // The range divided by 12: a range of 2 at full wheel gives about 0.167.
    const float scale = range.value * 0.083333336f;
    const int dir = truncatedChoice(direction.value);
    // The chunk starts with the value held from before; events after time 0 only set it for the
    // next chunk.
    if (out && n > 0)
        out[0] = wheelValue_ * scale;
    // A negative source keeps putting out the held value but reads no events.
    if (src < 0)
        return;
    for (std::size_t k = 0; k < list.count; ++k) {
        const MidiEvent& e = list.events[k];
        if (e.time >= static_cast<uint32_t>(n))
            break;
        // Only the high nibble is compared, so this loop does not check the channel.
        const int kind = e.status & 0xF0;
        bool set = false;
        if (src == 1 && kind == 0xE0) {
            wheelValue_ = bendPosition(e.data1, e.data2);
            set = true;
        } else if (src == 2 && kind == 0xD0) {
            wheelValue_ = convert(e.data1, dir);
            set = true;
        } else if (src >= 3 && kind == 0xB0) {
            // Any controller, whatever its number in data1, sets the value from data2.
            wheelValue_ = convert(e.data2, dir);
            set = true;
        }
        if (set && e.time == 0 && out)
            out[0] = wheelValue_ * scale;
    }
}

void PitchWheel::parameterChanged(int, int cause)
{
    // Only a change made by message re-centres the wheel.
    if (cause == kChangeMessage)
        wheelValue_ = 0.0f;
}

void PitchWheel::reset()
{
    wheelValue_ = 0.0f;
    clearEvents();
}

} // namespace tonbrel_3

CModule* create_tonbrel_3_pitch_wheel(const char* line) noexcept
{
    return createAdaptedModule<tonbrel_3::PitchWheel>(tonbrel_3::PitchWheel::kTypeName, line);
}

} // namespace qel
