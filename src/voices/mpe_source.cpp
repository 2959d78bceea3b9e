// The MPE source: event rules, per-sample gate handling and the 30 ms glides.
#include "voices/mpe_source.h"

#include "modular/adapters.h"
#include "modular/midi_event_list.h"
#include "voices/tonbrel_3_pitch_wheel.h"

#include <cmath>

namespace qel {

namespace {

// Value 0 and limits near the float range leave each raw value effectively unbounded.
void initDirect(DirectParameter& p, int id, const char* name)
{
    p.index = id;
    p.name = name;
    p.value = 0.0f;
    p.min = -1.7e38f;
    p.max = 1.7e38f;
}

// Not-a-number and values beyond ±2e9 give 0, which keeps the float-to-int cast defined. Other
// values truncate toward zero: 2.9 gives 2 and -2.9 gives -2.
int truncated(float value) noexcept
{
    if (!(value > -2.0e9f && value < 2.0e9f))
        return 0;
    return static_cast<int>(value);
}

// About 1/127, so a 7-bit value of 127 scales to 1.0.
constexpr float kUnit127 = 0.007874016f;

} // namespace

// 30 ms at the current rate, e.g. 1440 samples at 48000 Hz.
int MPESource::rampLength() const noexcept { return static_cast<int>(sampleRate() * 0.03); }

// Adding 0.5 rounds: 2.6 becomes 3.1, then 3. 0.4 gives 0 and 20 gives 15. A not-a-number fails
// the first test and gives 0.
int MPESource::channelIndex(float signal) noexcept
{
    const float x = signal + 0.5f;
    if (!(x >= 1.0f)) // negative, or not a number
        return 0;
    if (x >= 15.0f)
        return 15;
    return static_cast<int>(x);
}

void MPESource::setUp(std::istream&)
{
    // With sleep processing, processAsleep keeps the channel tables and wheel target current while
    // the module sleeps.
    setSleepProcessing(true);
    // Ids 1 to 4 are the ones parameterChanged answers with a wheel reset.
    initDirect(pitchBendDepth, 1, "PitchBendDepth");
    initDirect(bendActive, 2, "BendActive");
    initDirect(sourceDirection, 3, "PitchWheelMidiSourceDirection");
    initDirect(source, 4, "PitchWheelMidiSource");
    initDirect(mpeOnOff, 5, "MPEOnOff");
    initDirect(mpeMode, 6, "MPEMode");
    registerParameter(&pitchBendDepth);
    registerParameter(&bendActive);
    registerParameter(&sourceDirection);
    registerParameter(&source);
    registerParameter(&mpeOnOff);
    registerParameter(&mpeMode);
    wheel = LinearRamp{};
    wheel.length = rampLength();
    setInputCarriesEvents(1);
}

// Direction 2 centres 64 on 8192: 32 gives about 4161 and 127 about 16384. Direction 0 maps 0 to
// 8192 and 127 to 16383. Any other direction maps 0 to 8192 and 127 to 0.
float MPESource::convert(int v) const noexcept
{
    const int d = truncated(sourceDirection.value);
    const float x = static_cast<float>(v);
    if (d == 2) {
        if (v == 64)
            return 8192.0f;
        return v < 64 ? x * 130.03175f : x * 130.03175f - 130.03223f;
    }
    if (d == 0)
        return 8191.0f * (x * kUnit127) + 8192.0f;
    return -8192.0f * (x * kUnit127) + 8192.0f;
}

void MPESource::offerCandidate(float candidate) noexcept
{
    // A glide starts only for a target more than 1e-6 away, so repeated equal values do not
    // restart the ramp.
    if (std::fabs(candidate - wheel.target) > 1e-6f)
        wheel.setTarget(candidate);
}

void MPESource::follow(LinearRamp& ramp, float value) noexcept
{
    if (std::fabs(value - ramp.target) > 1e-6f)
        ramp.setTarget(value);
}

void MPESource::handleEvent(const MidiEvent& e) noexcept
{
    const int ch = e.status & 0x0F;
    // With MPE on, only channel index 0 steers the wheel. The per-channel tables below are updated
    // for every channel either way.
    const bool accepted = mpeOnOff.value == 0.0f || ch == 0;
    const bool wheelOn = bendActive.value != 0.0f && accepted;
    const int src = truncated(source.value);
    switch (e.status & 0xF0) {
    case 0xE0:
        channelBend[ch] = bendPosition(e.data1, e.data2);
        if (wheelOn && src == 1)
            offerCandidate(channelBend[ch] * pitchBendDepth.value);
        break;
    case 0xD0:
        channelPressure[ch] = static_cast<float>(e.data1);
        if (wheelOn && src == 2)
            offerCandidate((convert(e.data1) - 8192.0f) / 8192.0f * pitchBendDepth.value);
        break;
    case 0xB0:
        if (e.data1 == 74)
            channelTimbre[ch] = static_cast<float>(e.data2);
        // Only the source's own controller moves the wheel.
        if (wheelOn && src >= 3 && e.data1 == src - 3)
            offerCandidate((convert(e.data2) - 8192.0f) / 8192.0f * pitchBendDepth.value);
        break;
    default:
        break;
    }
}

void MPESource::process(int n)
{
    const float* channelIn = inputBuffer(2);
    const float* gateIn = inputBuffer(3);
    float* out1 = outputBuffer(1);
    float* out2 = outputBuffer(2);
    float* out3 = outputBuffer(3);
    const MidiEventList* list = inputEvents(1);
    std::size_t cursor = 0;
    const bool mpe = mpeOnOff.value != 0.0f;
    const bool timbreFirst = mpeMode.value == 1.0f;
    for (int i = 0; i < n; ++i) {
        const int ch = channelIndex(channelIn ? channelIn[i] : 0.0f);
        // Events stamped at or before sample i are handled before that sample's outputs, so a
        // change lands on its own sample.
        if (list)
            for (; cursor < list->count && list->events[cursor].time <= static_cast<uint32_t>(i); ++cursor)
                handleEvent(list->events[cursor]);
        const float g = gateIn ? gateIn[i] : 0.0f;
        // A gate rising through 0.5 starts a note. The wheel snaps, and with MPE the note ramps
        // jump to the voice channel's current values and take the 30 ms length for later glides.
        if (previousGate < 0.5f && g >= 0.5f) {
            wheel.snap();
            if (mpe) {
                const int length = rampLength();
                noteBend.jumpTo(channelBend[ch]);
                notePressure.jumpTo(channelPressure[ch] * kUnit127);
                noteTimbre.jumpTo(channelTimbre[ch] * kUnit127);
                noteBend.length = notePressure.length = noteTimbre.length = length;
            }
        } else if (g >= 0.5f && mpe) {
            follow(noteBend, channelBend[ch]);
            follow(notePressure, channelPressure[ch] * kUnit127);
            follow(noteTimbre, channelTimbre[ch] * kUnit127);
        }
        previousGate = g;
        wheel.advance();
        float o1, o2, o3;
        if (!mpe) {
            o1 = wheel.current;
            o2 = o3 = 0.0f;
        } else {
            noteBend.advance();
            notePressure.advance();
            noteTimbre.advance();
            // Channel index 0 carries the wheel alone; other channels add four times the note's
            // bend.
            o1 = ch == 0 ? wheel.current : wheel.current + 4.0f * noteBend.current;
            // MPE mode 1 swaps the pressure and timbre outputs.
            o2 = timbreFirst ? noteTimbre.current : notePressure.current;
            o3 = timbreFirst ? notePressure.current : noteTimbre.current;
        }
        if (out1)
            out1[i] = o1;
        if (out2)
            out2[i] = o2;
        if (out3)
            out3[i] = o3;
    }
}

void MPESource::processAsleep(int)
{
    // Asleep, events still update the tables and wheel target, but no ramp advances and nothing is
    // written.
    if (const MidiEventList* list = inputEvents(1))
        for (std::size_t k = 0; k < list->count; ++k)
            handleEvent(list->events[k]);
}

void MPESource::parameterChanged(int id, int)
{
    // A change of depth, activity, direction or source drops the wheel to 0 at once, with no
    // glide. MPE on/off and mode leave it alone.
    if (id == 1 || id == 2 || id == 3 || id == 4) {
        wheel.current = wheel.target = 0.0f;
        wheel.remaining = 0;
        wheel.length = rampLength();
    }
}

CModule* create_mpe_source(const char* line) noexcept
{
    return createAdaptedModule<MPESource>(MPESource::kTypeName, line);
}

} // namespace qel
