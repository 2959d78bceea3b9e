// Switching, ramping, panel values and saved lines of the click-free switch channels.
#include "modules/controls/click_free_switch.h"

#include "modular/module_state.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "modular/record_controls.h"
#include "params/display_text.h"
#include "platform/c_locale.h"

#include <cctype>
#include <istream>
#include <new>
#include <ostream>
#include <string>

namespace qel {

namespace {

// The name a channel's value is saved under, without the key's padding.
constexpr const char* kChannelNames[kMaxSwitchChannels] = {"on_off", "on_off2", "on_off3", "on_off4"};

// Outside a ramp a channel is either open (copies its input bit for bit) or closed (silent).
void runChannel(LinearRamp& channel, const float* in, float* out, int n) noexcept
{
    // Ramp steps are taken first, one gain value per sample. If a ramp ends mid-block, the rest of
    // the block goes to the settled branch below. With 3 steps left and n = 8, samples 0 to 2 are
    // scaled and samples 3 to 7 are copied or zeroed.
    int i = 0;
    for (; i < n && channel.isRamping(); ++i)
        out[i] = channel.advance() * in[i];
    if (i == n)
        return;
    // A settled gain below 0.1 counts as closed and any other as open, so the gain value itself is
    // no longer applied once the ramp is over.
    if (static_cast<double>(channel.current) < 0.1) {
        for (; i < n; ++i)
            out[i] = 0.0f;
    } else {
        for (; i < n; ++i)
            out[i] = in[i];
    }
}

// Channel index 0.. of a switch or lamp id; -1 for ids the type does not answer.
int channelOfPanelId(const ClickFreeSwitchType& type, int parameterId) noexcept
{
    // Example with 2 channels and lampOffset 10: ids 1 and 2 give 0 and 1, ids 11 and 12 also give
    // 0 and 1, and ids 3 to 10 give -1. Switch ids are tested first, so they win if the two ranges
    // overlap.
    if (parameterId >= 1 && parameterId <= type.channels)
        return parameterId - 1;
    if (parameterId > type.lampOffset && parameterId <= type.lampOffset + type.channels)
        return parameterId - type.lampOffset - 1;
    return -1;
}

void setLoadedGain(LinearRamp& channel, float gain) noexcept
{
    // The length is reset before the gain is placed, so a later setTarget ramps over the usual
    // 4000 samples. Loaded named values go through jumpTo, not the setTarget that messages use.
    channel.length = kSwitchRampLength;
    channel.jumpTo(gain);
}

void reportPanelValues(const ClickFreeSwitchType& type, CModule* record)
{
    // Nothing is reported unless the record is saved and has a host writer.
    if (!record->saved || !record->hostWriter)
        return;
    // Every id up to the last lamp is tried, but only ids that channelOfPanelId maps are written:
    // each switch id and each lamp id.
    for (int id = 1; id <= type.lampOffset + type.channels; ++id)
        if (channelOfPanelId(type, id) >= 0)
            record->hostWriter->writeQueriedValue(record, id);
}

void loadValueList(const ClickFreeSwitchType& type, ClickFreeSwitchData& d, std::istream& in)
{
    int channel = 0;
    std::string word;
    // Words are read until the block ends. Words past the type's channel count are still consumed,
    // but they set nothing.
    while (!isEndOfBlock(in) && (in >> word)) {
        if (channel < type.channels) {
            // Values are used as parsed, with no clamping to 0 or 1.
            const float value = static_cast<float>(cAtof(word.c_str()));
            LinearRamp& ramp = d.channels[channel];
            // Depending on the type, a listed value either starts a ramp toward it or is placed at
            // once, like a named value.
            if (type.valueListRamps)
                ramp.setTarget(value);
            else
                setLoadedGain(ramp, value);
        }
        ++channel;
    }
}

void loadNamedValues(const ClickFreeSwitchType& type, ClickFreeSwitchData& d, std::istream& in)
{
    std::string name;
    std::string value;
    while (readControlPair(in, name, value)) {
        // Only the first type.channels names are matched, so on_off3 in a two-channel block is
        // ignored. A repeated name sets the channel again, and the last one wins.
        for (int k = 0; k < type.channels; ++k) {
            if (name == kChannelNames[k]) {
                setLoadedGain(d.channels[k], static_cast<float>(cAtof(value.c_str())));
                break;
            }
        }
    }
}

} // namespace

CModule* createClickFreeSwitch(const ClickFreeSwitchType& type, const ClickFreeSwitchCallbacks& callbacks,
                               const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(type.typeId, line, false, values))
        return nullptr;
    // Each channel has one input and one output, numbered alike from 1.
    CModule* record =
        makeControlModuleRecord(type.typeId, sizeof(ClickFreeSwitchData), type.channels, type.channels,
                                values.instanceName);
    if (!record)
        return nullptr;
    // The data is constructed in place in the record's storage, so its member initialisers apply.
    ClickFreeSwitchData* d = new (moduleData(record)) ClickFreeSwitchData();
    d->sampleRate = values.sampleRate;
    // All four ramps get the switch ramp length, including any beyond the type's channel count.
    for (LinearRamp& channel : d->channels)
        channel.length = kSwitchRampLength;
    record->tick = callbacks.sample;
    record->processBlock = callbacks.block;
    record->getParameterValue = callbacks.panelValue;
    record->handleMessage = callbacks.message;
    record->saveState = callbacks.save;
    record->loadState = callbacks.load;
    record->setSampleRate = callbacks.sampleRate;
    return record;
}

void clickFreeSwitchSample(const ClickFreeSwitchType& type, CModule* record)
{
    // A single sample is handled as a block of one, so both paths share the ramp logic.
    clickFreeSwitchBlock(type, record, 1);
}

void clickFreeSwitchBlock(const ClickFreeSwitchType& type, CModule* record, int n)
{
    ClickFreeSwitchData& d = *clickFreeSwitchData(record);
    for (int k = 0; k < type.channels; ++k) {
        const float* in = getInputSamples(record, k + 1);
        float* out = getOutputSamples(record, k + 1);
        // A channel that lacks either port is skipped, and its ramp does not advance during that
        // call.
        if (in && out)
            runChannel(d.channels[k], in, out, n);
    }
}

int clickFreeSwitchPanelValue(const ClickFreeSwitchType& type, CModule* record, int parameterId,
                              ParameterMessage* out)
{
    const int channel = channelOfPanelId(type, parameterId);
    if (channel < 0)
        return 1;
    // The target is answered rather than the current gain, so during a ramp the panel already
    // shows the state being ramped to.
    const float target = clickFreeSwitchData(record)->channels[channel].target;
    answerControlInt(record, parameterId, static_cast<double>(target) > 0.1 ? 1 : 0, out);
    return 0;
}

int clickFreeSwitchMessage(const ClickFreeSwitchType& type, CModule* record, ParameterMessage* message)
{
    const int id = message->parameterId;
    // Only switch ids are handled; lamp ids and any other ids are ignored.
    if (id < 1 || id > type.channels)
        return 0;
    // Kind 2 is truncated, so a fractional position below 1 switches off.
    const int v = messagePositionInteger(message);
    clickFreeSwitchData(record)->channels[id - 1].setTarget(v != 0 ? 1.0f : 0.0f);
    // After the target is set, the matching lamp id is written so the lamp reflects the new state.
    if (record->hostWriter)
        record->hostWriter->writeQueriedValue(record, id + type.lampOffset);
    return 0;
}

int clickFreeSwitchSave(const ClickFreeSwitchType& type, CModule* record, std::ostream& out, const char* indent)
{
    const ClickFreeSwitchData& d = *clickFreeSwitchData(record);
    // The target is saved, so a save made during a ramp records the state the ramp is heading to.
    for (int k = 0; k < type.channels; ++k)
        writeControlValueLine(out, indent, type.keys[k], controlFloatText(d.channels[k].target));
    return 0;
}

int clickFreeSwitchLoad(const ClickFreeSwitchType& type, CModule* record, std::istream& in)
{
    ClickFreeSwitchData& d = *clickFreeSwitchData(record);
    if (!isEndOfBlock(in)) {
        const int next = in.peek();
        // A block whose first character is a digit is read as a bare value list when the type
        // accepts one. Anything else goes to the named reader, including a list that starts with
        // '-' or '.'.
        if (type.acceptsValueList && next != std::char_traits<char>::eof() &&
            std::isdigit(static_cast<unsigned char>(next)))
            loadValueList(type, d, in);
        else
            loadNamedValues(type, d, in);
    }
    // Panel values are reported even when the block was empty.
    reportPanelValues(type, record);
    return 0;
}

void clickFreeSwitchSetSampleRate(CModule* record, int rate)
{
    // The ramp length is counted in samples, so a new rate changes the ramp's duration in seconds
    // but not its sample count.
    clickFreeSwitchData(record)->sampleRate = static_cast<float>(rate);
}

} // namespace qel
