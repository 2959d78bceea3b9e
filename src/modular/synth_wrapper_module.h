// SynthWrapperModule: a module that runs a whole synth inside another synth's graph, feeding it
// the outer MIDI input, two audio inputs and two audio outputs once per block.
#pragma once

#include "modular/audio_in_source.h"
#include "modular/standard_module.h"
#include "modular/synth_queues.h"

namespace qel {

class Parameter;
class Synth;
struct MidiInputState;

// The base of modules that host a synth. A subclass creates the hosted synth in its set-up,
// initialising it with this object as host writer, messageQueue() as queue and the module's
// rate, and tears it down in its release.
class SynthWrapperModule : public StandardModule, public QelGuiQueueWriter {
public:
    // The hosted synth is driven only through the wrapper: its queue never yields a message.
    class NoOpSynthQueue final : public QelSynthQueue {
    public:
        bool pop(ParameterMessage*) override { return false; }
        void push(const ParameterMessage*) override {}
    };

    SynthWrapperModule() = default;
    ~SynthWrapperModule() override = default;

    void release() override {}
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    void reset() override;
    int acceptsService(int kind) override;
    bool attachService(int kind, ServiceArguments& arguments) override;

    // Called for a parameter of the record that changed; nothing here.
    virtual void ownParameterChanged(int parameterId, Parameter* parameter, bool notFromMessage) {}
    // Every value report of the hosted synth; discarded here. A copied text (type 3) is freed
    // when this returns: a receiver that wants it copies it.
    virtual void receiveHostMessage(GuiValueMessage* message) {}

    int write(GuiValueMessage* message) override;

    Synth* hostedSynth() const noexcept { return hosted_; }
    MidiInputState* midiInputState() const noexcept { return midi_; }
    QelSynthQueue* messageQueue() noexcept { return &queue_; }

protected:
    void setHostedSynth(Synth* synth) noexcept { hosted_ = synth; }

private:
    static constexpr int kLeftIn = 1;
    static constexpr int kRightIn = 2;
    static constexpr int kLeftOut = 1;
    static constexpr int kRightOut = 2;

    Synth* hosted_ = nullptr;
    MidiInputState* midi_ = nullptr;
    FloatBufferAudioInSource input_;
    NoOpSynthQueue queue_;
};

} // namespace qel
