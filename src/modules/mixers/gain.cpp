// "gain" .. "gain4": each channel scaled by 2 · (position / 127)² through its own ramp.
#include "modules/mixers/gain.h"

#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/control_module_common.h"
#include "modules/mixers/level_stage.h"
#include "platform/c_locale.h"

#include <cctype>
#include <cmath>
#include <istream>
#include <new>
#include <ostream>
#include <string>

namespace qel {

namespace {

// A position is squared and then scaled. For example, position 64 gives 4096 × 0.000124 ≈ 0.508.
constexpr float kGainPerSquaredStep = 0.00012400025f; // 2 / 127²: position 127 gives 2
// After a named state load, a 2- to 4-channel record uses this ramp length for later changes of
// that channel.
constexpr int kLoadedRampOfWideGains = 4000;
// Padded keys written when state is saved. The bare names below are what a named load matches.
const char* const kChannelKeys[kGainMaxChannels] = {"amplitude    ", "amplitude2   ", "amplitude3   ",
                                                    "amplitude4   "};
const char* const kChannelNames[kGainMaxChannels] = {"amplitude", "amplitude2", "amplitude3", "amplitude4"};

// Channel j reads port j and writes port inputCount + j. While the ramp moves, the gain steps once
// per sample. The rest of the block then uses one fixed gain. Without a port table, nothing is
// written.
void gainBlock(CModule* record, int n)
{
    PortTableEntry* ports = record->portTable;
    if (!ports)
        return;
    GainData& d = *gainData(record);
    for (int j = 0; j < d.channels; ++j) {
        LinearRamp& gain = d.gains[j];
        const float* in = ports[j].samples;
        float* out = ports[record->inputCount + j].samples;
        int i = 0;
        for (; i < n && gain.isRamping(); ++i)
            out[i] = gain.advance() * in[i] + kLevelDenormalOffset;
        // At rest the gain is one number for the rest of the block.
        const float g = gain.current;
        for (; i < n; ++i)
            out[i] = g * in[i] + kLevelDenormalOffset;
    }
}

void gainSample(CModule* record) { gainBlock(record, 1); }

int gainHandleMessage(CModule* record, ParameterMessage* message)
{
    GainData& d = *gainData(record);
    const int id = message->parameterId;
    // Ids 2j + 1 and 2j + 2 both belong to channel j. Id 0 would also give channel 0, because
    // integer division truncates toward zero, so it is rejected explicitly.
    const int channel = (id - 1) / 2;
    if (id < 1 || channel >= d.channels)
        return 0;
    // An odd id sets a position, and an even id returns the channel to unity gain. For example, id
    // 3 moves channel 1 and id 4 sets channel 1 back to 1.
    if (id % 2 == 1) {
        const float v = controlMessageNumber(message, false);
        d.gains[channel].setTarget(v * v * kGainPerSquaredStep);
    } else {
        d.gains[channel].setTarget(1.0f);
    }
    return 0;
}

// Only odd ids have a value; even ids and ids out of range return 1. For example, a target of
// 0.508 gives sqrt(0.254) × 127 + 0.5 ≈ 64.5, which is position 64. Targets above 2 show 127.
int gainGetValue(CModule* record, int parameterId, ParameterMessage* out)
{
    const GainData& d = *gainData(record);
    const int channel = (parameterId - 1) / 2;
    if (parameterId < 1 || parameterId % 2 == 0 || channel >= d.channels)
        return 1;
    // The inverse of the message law; a negative gain from state text has no position and shows 0.
    const float x = std::sqrt(d.gains[channel].target * 0.5f) * 127.0f + 0.5f;
    const int position = !(x >= 0.0f) ? 0 : (x >= 127.0f ? 127 : static_cast<int>(x));
    answerControlInt(record, parameterId, position, out);
    return 0;
}

int gainSave(CModule* record, std::ostream& out, const char* indent)
{
    const GainData& d = *gainData(record);
    // The target is saved, not the current value, so a ramp still moving is saved at its end.
    for (int j = 0; j < d.channels; ++j)
        writeControlValueLine(out, indent, kChannelKeys[j], controlFloatText(d.gains[j].target));
    return 0;
}

// Named form: each named channel lands on its value at once.
void loadNamedGains(GainData& d, std::istream& in)
{
    std::string name;
    std::string value;
    // Pairs are read until the block ends. Unknown names are skipped, and if a name repeats, its
    // last value stays.
    while (readControlPair(in, name, value)) {
        for (int j = 0; j < d.channels; ++j) {
            if (name != kChannelNames[j])
                continue;
            LinearRamp& gain = d.gains[j];
            gain.jumpTo(static_cast<float>(cAtof(value.c_str())));
            // The jump has just happened, so only later changes glide over the loaded length: 250
            // samples for "gain" and 4000 for the wider types.
            gain.length = d.loadedRampLength;
        }
    }
}

// The older form without names: numbers in groups of one per channel, each ramping.
void loadUnnamedGains(GainData& d, std::istream& in)
{
    std::string word;
    // Values go to the channels in turn. For example, with 2 channels, "1 0.5 2" ramps channel 0
    // to 2 (its last value) and channel 1 to 0.5.
    for (int k = 0; !isEndOfBlock(in) && (in >> word); ++k)
        d.gains[k % d.channels].setTarget(static_cast<float>(cAtof(word.c_str())));
}

int gainLoad(CModule* record, std::istream& in)
{
    GainData& d = *gainData(record);
    in >> std::ws;
    const int first = in.peek();
    // Only a leading digit picks the unnamed form. A leading "-", a "." or the end of the stream
    // goes to the named reader.
    if (first != std::char_traits<char>::eof() && std::isdigit(first))
        loadUnnamedGains(d, in);
    else
        loadNamedGains(d, in);
    // Each channel's position (odd id 2j + 1) is then written back to the host.
    if (record->saved && record->hostWriter)
        for (int j = 0; j < d.channels; ++j)
            record->hostWriter->writeQueriedValue(record, 2 * j + 1);
    return 0;
}

// Installed only for one channel, so only the gain's first ramp snaps.
void gainReset(CModule* record) { gainData(record)->gains[0].snap(); }

} // namespace

CModule* createChannelGainRecord(const char* typeId, int channels, const char* line) noexcept
{
    const char* text = line ? line : "";
    float rate = 0.0f;
    int first = 0;
    int second = 0;
    char name[64] = {};
    // The four-value form is tried first and the three-value form second. The name holds up to 63
    // characters.
    bool complete = cSscanf(text, "%f %d %d %63s", &rate, &first, &second, name) == 4;
    if (!complete)
        complete = cSscanf(text, "%f %d %63s", &rate, &first, name) == 3;
    if (!acceptLevelLine(typeId, line, complete, rate))
        return nullptr;
    // A channel count out of range is refused without setting a diagnostic.
    if (channels < 1 || channels > kGainMaxChannels)
        return nullptr;
    CModule* record = makeControlModuleRecord(typeId, sizeof(GainData), channels, channels, name);
    if (!record)
        return nullptr;
    GainData* d = new (moduleData(record)) GainData();
    d->channels = channels;
    d->loadedRampLength = channels == 1 ? kLevelRampLength : kLoadedRampOfWideGains;
    // Unused ramp slots get the length too, so all four ramps start alike.
    for (LinearRamp& gain : d->gains)
        gain.length = kLevelRampLength;
    record->tick = gainSample;
    record->processBlock = gainBlock;
    record->handleMessage = gainHandleMessage;
    record->getParameterValue = gainGetValue;
    record->saveState = gainSave;
    record->loadState = gainLoad;
    if (channels == 1)
        record->reset = gainReset;
    return record;
}

CModule* create_gain(const char* line) noexcept { return createChannelGainRecord("gain", 1, line); }

} // namespace qel
