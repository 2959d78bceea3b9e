// Pieces the record-style keyboards share: their construction lines' channel rule, the channel
// they read, steady runs of output values, the restarting bend ramp, their panel-value lines and
// the record callbacks that hand each call to the keyboard behind the record's header.
#pragma once

#include "modular/diagnostic.h"
#include "modular/midi_input_state.h"
#include "modular/module.h"
#include "modular/record_controls.h"
#include "modular/synth_queues.h"
#include "modular/time_saver_state.h"

#include <cstdarg>
#include <cstdint>
#include <iosfwd>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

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
    // The ids a loaded state reports: 2 and 3, and 4 with a velocity output.
    std::span<const int> loadedPanelIds() const noexcept;

    float stretch = 1.0f;
    float error = 0.0f;
    float velocityCurve = 1.0f;

protected:
    bool withVelocity_;
};

// The construction line of the record-style poly keyboards, "%f %d %f %d %d %63s": sample rate,
// channel handling, pitch wheel range, MIDI channel, voice count, instance name.
struct PolyKeyboardLine {
    float rate = 0.0f;
    float bendRange = 0.0f;
    int channel = 0; // with the channel rule applied
    int voices = 0;
    char name[64] = {};
};
// False, with one engine diagnostic, when a value is missing, the rate is not a positive number,
// the range is not finite, or the voice count (1..maxVoices) or the channel (0..16) is outside.
bool readPolyKeyboardLine(const char* typeId, const char* line, int maxVoices, PolyKeyboardLine& out) noexcept;

// The record callbacks of a record-style keyboard, each handing the call to the Keyboard behind
// the record's header. A Keyboard has processBlock, message, getValue, save, load,
// loadedPanelIds and its KeyboardChannel midi; attachTimeSavers when it serves the voices of a
// polyphonic part; tick when its one-sample callback does work.
template <class Keyboard>
struct KeyboardRecordCallbacks {
    static constexpr bool kServesVoices = requires(Keyboard& k, TimeSaverSection* s) { k.attachTimeSavers(s); };
    static constexpr bool kTicks = requires(Keyboard& k) { k.tick(); };

    static Keyboard* of(CModule* record) noexcept { return static_cast<Keyboard*>(moduleData(record)); }

    static void tick(CModule* record)
    {
        if constexpr (kTicks)
            of(record)->tick();
    }
    static void block(CModule* record, int n) { of(record)->processBlock(n); }
    static int message(CModule* record, ParameterMessage* message)
    {
        return message ? of(record)->message(*message) : 0;
    }
    static int getValue(CModule* record, int id, ParameterMessage* out)
    {
        if (!out)
            return 1;
        const int answer = of(record)->getValue(id, out);
        if (answer == 0)
            out->moduleId = record->id;
        return answer;
    }
    static int save(CModule* record, std::ostream& out, const char* indent)
    {
        of(record)->save(out, indent);
        return 0;
    }
    static int load(CModule* record, std::istream& in)
    {
        of(record)->load(in);
        if (reportsValues(record))
            for (int id : of(record)->loadedPanelIds())
                record->hostWriter->writeQueriedValue(record, id);
        return 0;
    }
    static int query(CModule* record, int kind)
    {
        return kind == kServiceMidiInput ? of(record)->midi.queryAnswer() : 0;
    }
    static int attach(CModule* record, int kind, ...)
    {
        va_list arguments;
        va_start(arguments, kind);
        int answer = 0;
        if (kind == kServiceMidiInput) {
            auto* state = va_arg(arguments, MidiInputState*);
            const int time = va_arg(arguments, int);
            of(record)->midi.attach(state, time > 0 ? static_cast<uint32_t>(time) : 0u);
            answer = 1;
        } else if constexpr (kServesVoices) {
            if (kind == kServicePolyTimeSaver)
                answer = of(record)->attachTimeSavers(va_arg(arguments, TimeSaverSection*));
        }
        va_end(arguments);
        return answer;
    }
    // A poly keyboard gives back the channel state it leaves; a mono one keeps its hold on it.
    static int setChannel(CModule* record, int k) { return of(record)->midi.select(k, kServesVoices); }
    static int getChannel(CModule* record) { return of(record)->midi.channel + 1; }
    static void destroy(CModule* record) { of(record)->~Keyboard(); }
};

// A keyboard record with no inputs and `outputs` outputs, its Keyboard built behind the header
// from (record, args...), its callbacks installed (destroy only for a Keyboard that owns memory;
// reset is the caller's) and its names set. Null, with one engine diagnostic, when memory runs out.
template <class Keyboard, class... Args>
CModule* makeKeyboardRecord(const char* typeId, const char* name, int outputs, Args&&... args) noexcept
{
    static_assert(alignof(Keyboard) <= alignof(CModule), "the keyboard lives behind its record's header");
    using Callbacks = KeyboardRecordCallbacks<Keyboard>;
    CModule* record = allocateModuleRecord(sizeof(Keyboard));
    if (!record || !initModule(record, 0, outputs)) {
        setEngineDiagnostic("can't allocate memory for module %s %s\n", typeId, name);
        freeModuleRecord(record);
        return nullptr;
    }
    try {
        new (moduleData(record)) Keyboard(record, std::forward<Args>(args)...);
    } catch (...) {
        setEngineDiagnostic("can't allocate memory for module %s %s\n", typeId, name);
        freeModuleRecord(record);
        return nullptr;
    }
    record->tick = Callbacks::tick;
    record->processBlock = Callbacks::block;
    record->handleMessage = Callbacks::message;
    record->getParameterValue = Callbacks::getValue;
    record->saveState = Callbacks::save;
    record->loadState = Callbacks::load;
    record->acceptsService = Callbacks::query;
    record->attachService = Callbacks::attach;
    record->setMidiChannel = Callbacks::setChannel;
    record->getMidiChannel = Callbacks::getChannel;
    if constexpr (!std::is_trivially_destructible_v<Keyboard>)
        record->destroy = Callbacks::destroy;
    setModuleTypeName(record, typeId);
    setModuleInstanceName(record, name);
    return record;
}

} // namespace qel
