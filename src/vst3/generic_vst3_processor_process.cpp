// The processor's audio processing: time information, the host's notes and parameter changes as
// VST 2 MIDI events or direct calls, and the plug-in's processReplacing on the host's buffers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/floating_point_mode.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "vst3/generic_vst3_processor.h"

namespace qel {

using namespace Steinberg;

namespace {

// Host values may lie outside 0..1 (or be NaN); MIDI data bytes never leave their range.
int scaledValue(double value, double scale, int maximum)
{
    // The negated comparison sends NaN, zero and negatives all to 0. Values round down and clamp:
    // with scale 128 and maximum 127, 0.5 gives 64, and 1.0 gives 128, clamped to 127.
    if (!(value > 0.0))
        return 0;
    const double scaled = std::floor(value * scale);
    return scaled >= maximum ? maximum : static_cast<int>(scaled);
}

char dataByte(int value)
{
    // Only the value's low eight bits become the byte.
    return static_cast<char>(value & 0xFF);
}

int midiChannel(int16 channel)
{
    // Channels outside 0..15 are clamped into the MIDI range: -1 becomes 0 and 20 becomes 15.
    return channel < 0 ? 0 : (channel > 15 ? 15 : channel);
}

void clearMidiEvent(vst::VstMidiEvent& event, int32 deltaFrames, int32 flags)
{
    // Zeroing leaves the note length, the note-off velocity and the third data byte at 0 unless
    // the caller sets them.
    std::memset(&event, 0, sizeof(event));
    event.type = vst::kVstMidiType;
    event.byteSize = static_cast<int32>(sizeof(vst::VstMidiEvent));
    event.deltaFrames = deltaFrames;
    event.flags = flags;
}

// Appends the host's channels of one bus direction to a channel list: null buffers and the
// channels the host leaves out take the given stand-in; channels past the list's room are left.
struct ChannelList {
    float* channels[GenericVst3Processor::kMaxChannelsPerDirection] = {};
    int32 count = 0;

    bool add(float* channel)
    {
        // When the list is full the channel is not stored, and false tells the caller. renderAudio
        // then zeroes that host channel.
        if (count >= GenericVst3Processor::kMaxChannelsPerDirection)
            return false;
        channels[count++] = channel;
        return true;
    }
};

} // namespace

tresult PLUGIN_API GenericVst3Processor::process(Vst::ProcessData& data)
{
    // Held for the whole call, the plug-in's processing included.
    const ScopedFlushDenormals flush;
    try {
        return processBlock(data);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "GenericVst3Processor::process failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "GenericVst3Processor::process failed\n");
    }
    // A failure is only reported: the host still gets kResultOk, so the block counts as processed.
    return kResultOk;
}

void GenericVst3Processor::sizeScratchBuffers(std::size_t samples)
{
    // All three scratch buffers always share one size. This lets processBlock test only
    // silenceBuffer_ before growing them.
    monoOutputBuffer_.assign(samples, 0.0f);
    discardBuffer_.assign(samples, 0.0f);
    silenceBuffer_.assign(samples, 0.0f);
}

tresult GenericVst3Processor::processBlock(Vst::ProcessData& data)
{
    // A negative sample count is treated as an empty block.
    const int32 numSamples = data.numSamples > 0 ? data.numSamples : 0;
    if (!plugin_) {
        // Without a plug-in (initialize failed) the host still gets defined buffers.
        for (int32 bus = 0; data.outputs && bus < data.numOutputs; ++bus) {
            const Vst::AudioBusBuffers& buffers = data.outputs[bus];
            for (int32 c = 0; buffers.channelBuffers32 && c < buffers.numChannels; ++c)
                if (float* channel = buffers.channelBuffers32[c])
                    std::memset(channel, 0, sizeof(float) * static_cast<std::size_t>(numSamples));
        }
        return kResultOk;
    }

    // The event list is reused for each block; resetting the count frees every slot for nextEvent.
    eventList_->numEvents = 0;
    // Updated for every block, empty ones included; only the position's advance needs samples.
    fillVstTimeInfo(data);
    convertNoteEvents(data);
    convertParameterChanges(data);
    // Grown before rendering because the discard and silence channels are handed to the plug-in
    // for numSamples samples.
    if (silenceBuffer_.size() < static_cast<std::size_t>(numSamples))
        sizeScratchBuffers(static_cast<std::size_t>(numSamples)); // a block longer than announced
    if (eventList_->numEvents > 0) {
        // Notes were queued before parameter events. The stable sort orders everything by offset
        // and keeps that order among equal offsets.
        sortEvents();
        // Delivered before processReplacing of the same block. The direct setParameter calls were
        // made earlier still, in convertParameterChanges.
        dispatch(vst::effProcessEvents, 0, 0, eventList_->asVstEvents());
    }
    if (numSamples == 0)
        return kResultOk; // the events and parameter changes are delivered; no audio
    renderAudio(data);
    return kResultOk;
}

void GenericVst3Processor::fillVstTimeInfo(const Vst::ProcessData& data)
{
    // Without a context, timeInfo_ keeps the last block's values.
    const Vst::ProcessContext* context = data.processContext;
    if (!context)
        return;
    timeInfo_.samplePos = static_cast<double>(context->projectTimeSamples);
    timeInfo_.sampleRate = context->sampleRate;
    timeInfo_.tempo = context->tempo;
    timeInfo_.barStartPos = context->barPositionMusic;
    timeInfo_.cycleStartPos = context->cycleStartMusic;
    timeInfo_.cycleEndPos = context->cycleEndMusic;
    timeInfo_.timeSigNumerator = context->timeSigNumerator;
    timeInfo_.timeSigDenominator = context->timeSigDenominator;
    timeInfo_.smpteFrameRate = 0;
    timeInfo_.samplesToNextClock = context->samplesToNextClock;

    // The quarter-note position is the wrapper's own count from the transport's start, not the
    // host's musical time: it keeps running while the transport stands.
    const bool playing = (context->state & Vst::ProcessContext::kPlaying) != 0;
    // timeInfo_.flags still holds the previous block's bits, so this detects the block where
    // playing starts. That block reports position 0 without kVstPpqPosValid.
    if (playing && (timeInfo_.flags & vst::kVstTransportPlaying) == 0) {
        timeInfo_.ppqPos = 0.0;
        timeInfo_.flags = vst::kVstTempoValid;
    } else {
        if (context->sampleRate > 0.0 && data.numSamples > 0)
            timeInfo_.ppqPos += (1.0 / 60.0) / (context->sampleRate / context->tempo) * data.numSamples;
        timeInfo_.flags = vst::kVstPpqPosValid | vst::kVstTempoValid;
    }
    if (playing)
        timeInfo_.flags |= vst::kVstTransportPlaying;
    if (context->state & Vst::ProcessContext::kCycleActive)
        timeInfo_.flags |= vst::kVstTransportCycleActive;
    if (context->state & Vst::ProcessContext::kRecording)
        timeInfo_.flags |= vst::kVstTransportRecording;
}

vst::VstMidiEvent* GenericVst3Processor::nextEvent()
{
    // The list's pointers are a permutation of the store (the sort moves pointers only), so the
    // entry behind the next slot is free.
    if (eventList_->numEvents >= kEventCapacity)
        return nullptr;
    // Returns null once kEventCapacity events are queued, and the caller then drops its event.
    return reinterpret_cast<vst::VstMidiEvent*>(eventList_->events[eventList_->numEvents++]);
}

void GenericVst3Processor::convertNoteEvents(const Vst::ProcessData& data)
{
    Vst::IEventList* events = data.inputEvents;
    if (!events)
        return;
    const int32 count = events->getEventCount();
    // Notes are converted before parameter changes, so a list filled by notes leaves no room for
    // the MIDI events of parameter changes.
    for (int32 i = 0; i < count && i < kEventCapacity; ++i) {
        Vst::Event event = {};
        if (events->getEvent(i, event) != kResultOk)
            continue;
        const bool on = event.type == Vst::Event::kNoteOnEvent;
        if (!on && event.type != Vst::Event::kNoteOffEvent)
            continue;
        const int16 pitch = on ? event.noteOn.pitch : event.noteOff.pitch;
        // Out-of-range pitches are dropped rather than clamped, unlike channels.
        if (pitch < 0 || pitch > 127)
            continue;
        vst::VstMidiEvent* midi = nextEvent();
        if (!midi)
            return;
        // Only notes the host marks as live are flagged as realtime.
        const int32 flags = (event.flags & Vst::Event::kIsLive) ? vst::kVstMidiEventIsRealtime : 0;
        clearMidiEvent(*midi, event.sampleOffset, flags);
        if (on) {
            midi->midiData[0] = dataByte(0x90 + midiChannel(event.noteOn.channel));
            midi->midiData[1] = dataByte(pitch);
            // Velocity 0..1 becomes 0..127 through scaledValue: 0.8 gives floor(102.4) = 102.
            midi->midiData[2] = dataByte(scaledValue(event.noteOn.velocity, 128.0, 127));
            midi->noteLength = event.noteOn.length;
            // The note-off velocity is fixed at 64. A note-off event keeps its third data byte at
            // 0 from clearMidiEvent.
            midi->noteOffVelocity = 64;
        } else {
            midi->midiData[0] = dataByte(0x80 + midiChannel(event.noteOff.channel));
            midi->midiData[1] = dataByte(pitch);
        }
    }
}

void GenericVst3Processor::convertParameterChanges(const Vst::ProcessData& data)
{
    Vst::IParameterChanges* changes = data.inputParameterChanges;
    if (!changes)
        return;
    const int32 queues = changes->getParameterCount();
    for (int32 q = 0; q < queues; ++q) {
        Vst::IParamValueQueue* queue = changes->getParameterData(q);
        if (!queue)
            continue;
        // Only the last point of a block counts: the plug-in takes one value per block.
        const int32 points = queue->getPointCount();
        int32 offset = 0;
        Vst::ParamValue value = 0.0;
        // The last point's offset becomes the event's deltaFrames, and its value is the one sent.
        if (points <= 0 || queue->getPoint(points - 1, offset, value) != kResultOk)
            continue;
        const Vst::ParamID id = queue->getParameterId();
        const uint32 count = static_cast<uint32>(parameterCount_);

        // Checked before the plug-in's id range and bypass, so a program change always becomes a
        // MIDI event. It is flagged realtime when the setup's process mode is realtime.
        if (programChangeId_ >= 0 && id == static_cast<uint32>(programChangeId_)) {
            if (vst::VstMidiEvent* midi = nextEvent()) {
                const int32 flags = processSetup_.processMode == Vst::kRealtime ? vst::kVstMidiEventIsRealtime : 0;
                clearMidiEvent(*midi, offset, flags);
                midi->midiData[0] = dataByte(0xC0);
                // "ProgramChange" has 128 steps: its top value 1.0 is program 127.
                midi->midiData[1] = dataByte(scaledValue(value, 128.0, 127));
            }
        } else if (id < count) {
            // Plug-in parameters skip the event list and reach the plug-in at once, before this
            // block's MIDI events are dispatched.
            plugin_->setParameter(plugin_, static_cast<int32_t>(id), static_cast<float>(value));
        } else if (bypassId_ >= 0 && id == static_cast<uint32>(bypassId_)) {
            // Any value above 0.5 counts as on.
            dispatch(vst::effSetBypass, 0, value > 0.5 ? 1 : 0);
        } else {
            // Decodes the layout of getMidiControllerAssignment: count + 2 *
            // kControllersPerChannel + 7 gives channel 2 and controller 7.
            const uint32 channel = (id - count) / kControllersPerChannel;
            const uint32 controller = (id - count) % kControllersPerChannel;
            // Ids past the last channel are ignored.
            if (channel >= static_cast<uint32>(kMidiChannels))
                continue;
            vst::VstMidiEvent* midi = nextEvent();
            if (!midi)
                continue; // later direct calls still pass
            clearMidiEvent(*midi, offset, 0);
            // The channel fills the low nibble of each status byte, so channel 2 turns a
            // controller event into 0xB2.
            const int status = static_cast<int>(channel);
            if (controller < 128) {
                midi->midiData[0] = dataByte(0xB0 + status);
                midi->midiData[1] = dataByte(static_cast<int>(controller));
                midi->midiData[2] = dataByte(scaledValue(value, 128.0, 127));
            } else if (controller == 128) {
                midi->midiData[0] = dataByte(0xD0 + status);
                midi->midiData[1] = dataByte(scaledValue(value, 128.0, 127));
            } else {
                // The 14-bit bend is sent as its seven low bits, then its seven high bits. Value
                // 0.5 gives 8192, sent as 0x00 then 0x40.
                const int bend = scaledValue(value, 16384.0, 16383);
                midi->midiData[0] = dataByte(0xE0 + status);
                midi->midiData[1] = dataByte(bend & 0x7F);
                midi->midiData[2] = dataByte(bend >> 7);
            }
        }
    }
}

void GenericVst3Processor::sortEvents()
{
    // Stable and without allocation (std::stable_sort may allocate): most blocks arrive in order
    // and cost one pass; a few events out of place are moved by insertion; many are merged
    // bottom-up through the scratch list made at construction.
    vst::VstEvent** events = eventList_->events;
    const int32 count = eventList_->numEvents;
    int32 outOfOrder = 0;
    // Counts adjacent pairs that descend. Offsets 0, 5, 3, 3, 1 give two such pairs: 5 before 3,
    // and 3 before 1.
    for (int32 i = 1; i < count; ++i)
        outOfOrder += events[i - 1]->deltaFrames > events[i]->deltaFrames ? 1 : 0;
    if (outOfOrder == 0)
        return;
    // Short lists, or ones with few descents, use insertion. The strict comparison never moves an
    // event past an equal one, which keeps the sort stable.
    if (outOfOrder <= 8 || count <= 32) {
        for (int32 i = 1; i < count; ++i) {
            vst::VstEvent* event = events[i];
            int32 j = i;
            while (j > 0 && events[j - 1]->deltaFrames > event->deltaFrames) {
                events[j] = events[j - 1];
                --j;
            }
            events[j] = event;
        }
        return;
    }
    vst::VstEvent** from = events;
    vst::VstEvent** to = sortScratch_.get();
    // Each pass merges neighbouring runs of width into runs of twice that width, alternating
    // between the list and sortScratch_. On a tie the left run's event is taken first.
    for (int32 width = 1; width < count; width *= 2) {
        for (int32 left = 0; left < count; left += 2 * width) {
            const int32 middle = std::min(left + width, count);
            const int32 right = std::min(left + 2 * width, count);
            int32 a = left, b = middle, k = left;
            while (a < middle && b < right)
                to[k++] = from[b]->deltaFrames < from[a]->deltaFrames ? from[b++] : from[a++];
            while (a < middle)
                to[k++] = from[a++];
            while (b < right)
                to[k++] = from[b++];
        }
        std::swap(from, to);
    }
    // After an odd number of passes the result lies in the scratch list and is copied back. 40
    // events take six passes (widths 1..32) and end in place; 70 take seven.
    if (from != events)
        std::copy(from, from + count, events);
}

void GenericVst3Processor::renderAudio(Vst::ProcessData& data)
{
    const int32 numSamples = data.numSamples;
    float* const discard = discardBuffer_.data();
    float* const silence = silenceBuffer_.data();

    // Output channels are gathered bus by bus, each filled up to busChannelCount, followed by the
    // buses the host did not pass.
    ChannelList outputs;
    bool monoOutput = false;
    for (int32 bus = 0; data.outputs && bus < data.numOutputs; ++bus) {
        const Vst::AudioBusBuffers& buffers = data.outputs[bus];
        const int32 given = buffers.numChannels > 0 ? buffers.numChannels : 0;
        for (int32 c = 0; c < given; ++c) {
            float* channel = buffers.channelBuffers32 ? buffers.channelBuffers32[c] : nullptr;
            // A host channel that no longer fits is zeroed here, because the plug-in will not
            // write it. Null host channels are pointed at discard instead.
            if (!outputs.add(channel ? channel : discard) && channel)
                std::memset(channel, 0, sizeof(float) * static_cast<std::size_t>(numSamples));
        }
        const int32 declared = busChannelCount(Vst::kOutput, bus);
        for (int32 c = given; c < declared; ++c) {
            // This handles a mono host bus 0 on a plug-in that declared more channels. The second
            // channel goes into monoOutputBuffer_ and is mixed into the host's single channel
            // after processing.
            if (bus == 0 && given == 1 && c == 1) {
                outputs.add(monoOutputBuffer_.data());
                monoOutput = true;
            } else {
                outputs.add(discard);
            }
        }
    }

    // Buses the host leaves out still get their channels: the plug-in writes all it declared.
    const int32 givenOutputBuses = data.outputs && data.numOutputs > 0 ? data.numOutputs : 0;
    for (std::size_t bus = static_cast<std::size_t>(givenOutputBuses); bus < outputDescriptors_.size(); ++bus)
        for (int32 c = 0; c < outputDescriptors_[bus].declaredChannels; ++c)
            outputs.add(discard);

    ChannelList inputs;
    for (int32 bus = 0; data.inputs && bus < data.numInputs; ++bus) {
        const Vst::AudioBusBuffers& buffers = data.inputs[bus];
        const int32 given = buffers.numChannels > 0 ? buffers.numChannels : 0;
        float* first = nullptr;
        for (int32 c = 0; c < given; ++c) {
            float* channel = buffers.channelBuffers32 ? buffers.channelBuffers32[c] : nullptr;
            if (c == 0)
                first = channel ? channel : silence;
            inputs.add(channel ? channel : silence);
        }
        const int32 declared = busChannelCount(Vst::kInput, bus);
        for (int32 c = given; c < declared; ++c)
            inputs.add(bus == 0 && given == 1 && c == 1 ? first : silence);
    }

    const int32 givenInputBuses = data.inputs && data.numInputs > 0 ? data.numInputs : 0;
    for (std::size_t bus = static_cast<std::size_t>(givenInputBuses); bus < inputDescriptors_.size(); ++bus)
        for (int32 c = 0; c < inputDescriptors_[bus].declaredChannels; ++c)
            inputs.add(silence);

    // All discard channels share one buffer, so those outputs overwrite each other, and nothing
    // reads them afterwards.
    plugin_->processReplacing(plugin_, inputs.channels, outputs.channels, numSamples);

    // The two channels are averaged, not summed: left 0.4 and right 0.2 give 0.3 in the host's
    // mono channel.
    if (monoOutput && outputs.count > 0) {
        float* left = outputs.channels[0];
        const float* right = monoOutputBuffer_.data();
        for (int32 i = 0; i < numSamples; ++i)
            left[i] = (right[i] + left[i]) * 0.5f;
    }
}

} // namespace qel
