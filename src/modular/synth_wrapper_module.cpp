// The synth wrapper's block, services and value reports.
#include "modular/synth_wrapper_module.h"

#include "modular/module.h"
#include "modular/synth.h"

#include <cstdlib>

namespace qel {

// Without a hosted synth the block returns at once and the output buffers are left as they are.
void SynthWrapperModule::process(int n)
{
    if (!hosted_)
        return;
    AudioInSource* source = nullptr;
    // The hosted synth gets an audio source only when the left input is connected; otherwise it is
    // given null.
    if (float* left = inputBuffer(kLeftIn)) {
        float* channels[2] = {left, inputBuffer(kRightIn)};
        input_.set(channels, 2); // a missing right channel repeats the left
        source = &input_;
    }
    float* outputs[2] = {outputBuffer(kLeftOut), outputBuffer(kRightOut)};
    // midi_ stays null until the MIDI input service has been attached.
    hosted_->processDefault(midi_, outputs, n, source);
}

void SynthWrapperModule::parameterChanged(int parameterId, int cause)
{
    ParameterEntry* entry = findParameterEntry(record(), parameterId);
    // Only a parameter that the record knows and that has an object reaches ownParameterChanged;
    // notFromMessage is false only when cause is kChangeMessage.
    if (entry && entry->parameter)
        ownParameterChanged(parameterId, entry->parameter, cause != kChangeMessage);
}

void SynthWrapperModule::reset()
{
    if (hosted_)
        hosted_->reset();
}

int SynthWrapperModule::acceptsService(int kind)
{
    return kind == kServiceMidiInput || kind == kServiceTransport ? 1 : 0;
}

// Returns true only for the MIDI input. The transport's sync port is forwarded to the hosted
// synth's modules but still answers false, and it is dropped when no synth is hosted.
bool SynthWrapperModule::attachService(int kind, ServiceArguments& arguments)
{
    if (kind == kServiceMidiInput) {
        midi_ = arguments.next<MidiInputState*>();
        return true;
    }
    if (kind == kServiceTransport && hosted_)
        hosted_->attachSyncSourceToModules(arguments.next<CSyncInputPort*>());
    return false;
}

int SynthWrapperModule::write(GuiValueMessage* message)
{
    if (!message)
        return 0;
    receiveHostMessage(message);
    // The copied text is freed after the receiver has seen it and the pointer is cleared; the
    // answer is 0 in every case.
    if (message->type == kGuiTextCopy) {
        std::free(message->value.text);
        message->value.text = nullptr;
    }
    return 0;
}

} // namespace qel
