// Pieces the record-style keyboards share: their construction lines' channel rule, the channel
// they read, steady runs of output values, the restarting bend ramp and their panel-value lines.
#pragma once

#include "modular/midi_input_state.h"
#include "modular/module.h"

#include <cstdint>
#include <iosfwd>

namespace qel {

constexpr int kKeyboardMaxChunk = 512;
constexpr int kKeyboardGateGap = 16;
constexpr int kBendCentre = 8192;

// Lines written by the graph builder carry 1024 as their second value: their channel 1 then means
// "follow the synth's channel", which channel 0 says in every line.
inline int keyboardLineChannel(int second, int channel) noexcept
{
    return second != 1 && channel == 1 ? 0 : channel;
}

// The MIDI channel a record-style keyboard reads: its channel state index, whether it follows the
// synth's receive channel, and its place in the current MIDI block.
struct KeyboardChannel {
    MidiInputState* state = nullptr;
    int32_t channel = 0; // 0..15 MIDI channels 1..16, 16 omni
    bool follow = false;
    uint32_t timeBase = 0; // samples of the MIDI block already processed
    int32_t cursor = 0;    // next unread note event

    // Channel 0 of a line follows the synth; any other k reads channel state k - 1.
    void configure(int lineChannel) noexcept
    {
        follow = lineChannel == 0;
        channel = lineChannel > 0 ? lineChannel - 1 : 0;
    }
    int queryAnswer() const noexcept { return channel + 1; }
    void attach(MidiInputState* midi, uint32_t time) noexcept;
    // The channel state read this chunk; null (no MIDI) when nothing is attached or the state
    // was never acquired.
    MidiChannelState* current() const noexcept;
    // A channel outside 1..17 is ignored; without an attached state the channel is only stored.
    // releasePrevious: the poly keyboards give back the channel they leave, the mono ones don't.
    int select(int channelPlusOne, bool releasePrevious) noexcept;
};

// The restarting pitch-bend ramp of the record-style poly keyboards: a chunk whose wheel offset
// differs from where the ramp stands starts a new ramp from there.
struct RestartingBendRamp {
    static constexpr int kLength = 800;

    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int32_t remaining = 0;
    int32_t length = kLength;

    // False when the wheel rests and the offset has died away: the stage does nothing.
    bool active(int bend) const noexcept;
    // Adds the offset to sample 0..n-1 of every pitch buffer, advancing the ramp once per sample.
    void apply(int bend, float range, float* const* pitches, int count, int n) noexcept;
};

// The 14-bit wheel of a channel state, limited to its range.
int keyboardBendValue(const MidiChannelState& state) noexcept;

void fillKeyboardRun(float* out, int from, int to, float value) noexcept;

// A panel-value line of the record-style keyboards: indent, key (padded by the caller) and value
// in the stream's default six-digit format.
void writeKeyboardLine(std::ostream& out, const char* indent, const char* key, float value);
void writeKeyboardLine(std::ostream& out, const char* indent, const char* key, int value);

// The controller position of a record-style message: kind 1 integer, kind 2 float, else 0.
float keyboardMessagePosition(const ParameterMessage& message) noexcept;

// A float turned into an int without undefined behaviour: NaN gives 0, the rest is limited.
int saturatingInt(double x) noexcept;

// The key shaping of the record-style keyboards: stretch, error and (with a velocity output) the
// velocity curve, with their panel positions and saved lines.
class KeyboardKeyShape {
public:
    explicit KeyboardKeyShape(bool withVelocity) noexcept : withVelocity_(withVelocity) {}

    int getValue(int id, ParameterMessage* out) const noexcept;
    void save(std::ostream& out, const char* indent) const;
    void load(std::istream& in);

    float stretch = 1.0f;
    float error = 0.0f;
    float velocityCurve = 1.0f;

protected:
    bool withVelocity_;
};

} // namespace qel
