// Pieces the record-style keyboards share.
#include "voices/keyboard_common.h"

#include "modular/module_state.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>

namespace qel {

bool readPolyKeyboardLine(const char* typeId, const char* line, int maxVoices, PolyKeyboardLine& out) noexcept
{
    // The output is reset first, so a failed parse never leaves values from an earlier line; the
    // channel field is kept separate because it only becomes valid once the rule below has been
    // applied.
    out = PolyKeyboardLine{};
    int second = 0;
    int channel = -1;
    // All six fields must convert. `!(rate > 0)` also rejects a NaN rate, and isfinite rejects an
    // infinite one. The %63s width leaves room for the terminator in the 64-byte name.
    if (!line ||
        cSscanf(line, "%f %d %f %d %d %63s", &out.rate, &second, &out.bendRange, &channel, &out.voices, out.name) < 6 ||
        !(out.rate > 0.0f) || !std::isfinite(out.rate) || !std::isfinite(out.bendRange)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": it needs a positive sample rate, the "
                            "channel handling, the pitch wheel range, the MIDI channel, the voice count and a name\n",
                            typeId, line ? line : "");
        return false;
    }
    // The raw channel is checked against 0..16 before the channel rule rewrites it, so the rule
    // only ever sees a checked value.
    if (out.voices < 1 || out.voices > maxVoices || channel < 0 || channel > 16) {
        setEngineDiagnostic("can't create module %s %s: %d voices on MIDI channel %d (1..%d voices, channel 0..16)\n",
                            typeId, out.name, out.voices, channel, maxVoices);
        return false;
    }
    // Example: second value 1024 with channel 1 gives 0, which means follow the synth. Second
    // value 1 with channel 1 stays 1.
    out.channel = keyboardLineChannel(second, channel);
    return true;
}

// A following keyboard takes the omni index or the synth's receive channel. An index outside the
// state table keeps the channel it already had. Resetting cursor to 0 makes event reading start
// over in the new block.
void KeyboardChannel::attach(MidiInputState* midi, uint32_t time) noexcept
{
    state = midi;
    if (follow && midi) {
        const int index = midi->isOmni() ? kOmniChannel : midi->receiveChannel();
        if (index >= 0 && index < kMidiChannelStates)
            channel = index;
    }
    timeBase = time;
    cursor = 0;
}

// channels[channel] can itself be null; callers get that null through this method.
MidiChannelState* KeyboardChannel::current() const noexcept
{
    if (!state || channel < 0 || channel >= kMidiChannelStates)
        return nullptr;
    return state->channels[channel];
}

// Returns 0 in every case. Choosing the current channel again does nothing, so the channel is not
// released and then acquired again. The old channel is released before the new one is acquired.
// Example: select(3, true) on channel 0 releases 0 and acquires 2.
int KeyboardChannel::select(int channelPlusOne, bool releasePrevious) noexcept
{
    const int index = channelPlusOne - 1;
    if (index < 0 || index >= kMidiChannelStates || index == channel)
        return 0;
    if (state) {
        if (releasePrevious)
            state->releaseChannel(channel);
        state->acquireChannel(index);
    }
    channel = index;
    return 0;
}

bool RestartingBendRamp::active(int bend) const noexcept
{
    // The 1e-10 tolerance treats a ramp that has decayed to almost nothing as finished.
    return !(bend == kBendCentre && std::fabs(current) < 1e-10f && target == 0.0f);
}

void RestartingBendRamp::apply(int bend, float range, float* const* pitches, int count, int n) noexcept
{
    // Example: bend 16383 with range 2 gives 8191 * 2 / 8192 ≈ 1.9998, and bend 0 gives exactly
    // -2.
    const float offset = static_cast<float>(bend - kBendCentre) * range / 8192.0f;
    // A new ramp always starts from wherever current stands, even in the middle of a ramp, and it
    // runs the full length again. Example: from 0 to 1.2 with length 800, step is 0.0015. A length
    // of 0 or less jumps straight to the offset.
    if (offset != current) {
        target = offset;
        step = length > 0 ? (offset - current) / static_cast<float>(length) : 0.0f;
        remaining = length;
        if (length <= 0) {
            current = offset;
            remaining = 0;
        }
    } else {
        remaining = 0;
        target = offset;
    }
    // Each sample gets current before the ramp advances. The last step sets current to target
    // exactly, so the sum of float steps cannot drift. With length 800, sample 801 of the ramp is
    // the first one to carry the target.
    for (int j = 0; j < n; ++j) {
        for (int v = 0; v < count; ++v)
            pitches[v][j] += current;
        if (remaining == 1) {
            current = target;
            remaining = 0;
        } else if (remaining > 1) {
            current += step;
            --remaining;
        }
    }
}

int keyboardBendValue(const MidiChannelState& state) noexcept
{
    // The wheel is limited to the 14-bit range 0..16383, so the value is safe in the offset
    // formula above.
    return std::clamp(state.pitchBend, 0, 16383);
}

// Runs of eight with fixed trip counts, which the compiler turns into vector stores.
void fillKeyboardRun(float* out, int from, int to, float value) noexcept
{
    // Fills the half-open range [from, to), and fills nothing when to <= from. Example: 0..20
    // writes two runs of eight, then 4 single values.
    int i = from;
    for (; i + 8 <= to; i += 8)
        for (int j = 0; j < 8; ++j)
            out[i + j] = value;
    for (; i < to; ++i)
        out[i] = value;
}

void writeKeyboardLine(std::ostream& out, const char* indent, const char* key, float value)
{
    char number[32];
    // %g keeps at most six significant digits, so 1.0 is written as "1" and 0.1234567 as
    // "0.123457". std::endl also flushes the stream.
    cSnprintf(number, sizeof number, "%g", static_cast<double>(value));
    out << (indent ? indent : "") << key << number << std::endl;
}

void writeKeyboardLine(std::ostream& out, const char* indent, const char* key, int value)
{
    out << (indent ? indent : "") << key << value << std::endl;
}

float keyboardMessagePosition(const ParameterMessage& message) noexcept
{
    // Any other message kind gives position 0.
    if (message.kind == kMessagePosition)
        return static_cast<float>(message.value.i);
    if (message.kind == kMessagePositionFloat)
        return message.value.f;
    return 0.0f;
}

int saturatingInt(double x) noexcept
{
    // x == x is false only for NaN. Inside the range the value is truncated toward zero, so -2.7
    // gives -2. Example: 3e9 gives INT_MAX.
    if (!(x == x))
        return 0;
    if (x >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (x <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(x);
}

int KeyboardKeyShape::getValue(int id, ParameterMessage* out) const noexcept
{
    int position;
    // Examples: stretch 1.0 gives 3200 - 3135.5 = 64.5, which becomes 64. Error 0 gives 0.
    // Velocity curve 1.0 gives 64.5, which becomes 64. An unknown id, or id 4 without a velocity
    // output, returns 1 and leaves out untouched.
    if (id == 2)
        position = saturatingInt(stretch * 3200.0f - 3135.5f);
    else if (id == 3)
        position = saturatingInt(error * 6350.0f + 0.5f);
    else if (id == 4 && withVelocity_)
        position = saturatingInt(velocityCurve * 64.0f + 0.5f);
    else
        return 1;
    out->kind = kMessagePosition;
    out->parameterId = id;
    out->value.i = position;
    return 0;
}

std::span<const int> KeyboardKeyShape::loadedPanelIds() const noexcept
{
    // The array is static, so the span it returns never dangles. Its length matches the ids that
    // getValue answers.
    static constexpr int kIds[] = {2, 3, 4};
    return {kIds, withVelocity_ ? 3u : 2u};
}

void KeyboardKeyShape::save(std::ostream& out, const char* indent) const
{
    writeKeyboardLine(out, indent, " stretch           ", stretch);
    writeKeyboardLine(out, indent, " error             ", error);
    // The velocity line is written only when load would accept it back.
    if (withVelocity_)
        writeKeyboardLine(out, indent, " velocity_curve    ", velocityCurve);
}

void KeyboardKeyShape::load(std::istream& in)
{
    // Reads name/value pairs until the block ends or a read fails. The value is cut to 127
    // characters before conversion. Unknown names are skipped, and a parameter that is not named
    // keeps its current value.
    while (!isEndOfBlock(in)) {
        std::string name, value;
        if (!(in >> name >> value))
            break;
        const float x = static_cast<float>(cAtof(value.substr(0, 127).c_str()));
        if (name == "stretch")
            stretch = x;
        else if (name == "error")
            error = x;
        else if (name == "velocity_curve" && withVelocity_)
            velocityCurve = x;
    }
}

} // namespace qel
