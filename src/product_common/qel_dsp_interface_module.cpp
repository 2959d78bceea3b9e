// The DSP-interface module: hand-over of the hosted engine, its parameters, the fade and the
// bypass modes.
#include "product_common/qel_dsp_interface_module.h"

#include "modular/adapters.h"
#include "modular/diagnostic.h"
#include "modular/sync_input_port.h"
#include "modular/synth_queues.h"
#include "platform/c_locale.h"
#include "product_common/lua_synth_graph.h"

#include <cstring>
#include <exception>

namespace qel {

namespace {

// Used negated as the minimum and as the maximum of Volume and of every hosted parameter, which
// leaves their ranges effectively open.
constexpr float kUnboundedValue = 1.7e38f;
// The only two texts the bypass-mode service accepts; any other text, or none, is refused and the
// mode stays as it was.
constexpr const char* kSilentBypassText = "silent_bypass";
constexpr const char* kPassthroughBypassText = "passthrough_bypass";

// A null buffer or a count of zero or less leaves everything untouched.
void clearSamples(float* samples, int n)
{
    if (samples && n > 0)
        std::memset(samples, 0, sizeof(float) * static_cast<std::size_t>(n));
}

// A missing source clears the target instead, and memmove allows an input and an output that share
// one buffer.
void copySamples(float* to, const float* from, int n)
{
    if (!to || n <= 0)
        return;
    if (from)
        std::memmove(to, from, sizeof(float) * static_cast<std::size_t>(n));
    else
        clearSamples(to, n);
}

} // namespace

QelDSPInterfaceModule::~QelDSPInterfaceModule() = default;

// Returns the module to its state before any engine is attached: silent bypass, and Volume resting
// at 1. Port 3 carries events rather than audio on both sides.
void QelDSPInterfaceModule::setUp(std::istream&)
{
    create_ = nullptr;
    destroy_ = nullptr;
    engine_ = nullptr;
    syncPort_ = nullptr;
    silentBypass_ = true;
    reinitialisedWhileSilent_ = true;
    outputsCleared_ = false;
    volume_.index = 0;
    volume_.name = "Volume";
    volume_.ramp.jumpTo(1.0f);
    // The fade lasts a tenth of a second, for example 4410 samples at 44100 Hz.
    volume_.ramp.length = static_cast<int>(static_cast<float>(sampleRate()) * 0.1f);
    volume_.min = -kUnboundedValue;
    volume_.max = kUnboundedValue;
    volume_.changed = true;
    // Volume is id 0, and hosted parameters take ids 1 to count, which parameterChanged maps back
    // to engine index id - 1.
    registerParameter(&volume_, 0);
    setInputCarriesEvents(3);
    setOutputCarriesEvents(3);
}

// The engine is destroyed by the destroyer of the factory that created it, and is dropped in any
// case, so process then only bypasses.
void QelDSPInterfaceModule::release()
{
    if (destroy_ && engine_)
        destroy_(engine_);
    engine_ = nullptr;
}

// Without a record or a host writer the value is silently dropped.
void QelDSPInterfaceModule::sendValueToHost(int parameterId, float value)
{
    CModule* self = record();
    if (!self || !self->hostWriter)
        return;
    GuiValueMessage message;
    message.type = kGuiPositionFloat;
    message.parameterId = parameterId;
    message.moduleId = self->id;
    message.value.f = value;
    self->hostWriter->write(&message);
}

void QelDSPInterfaceModule::process(int n)
{
    float* in1 = inputBuffer(1);
    float* in2 = inputBuffer(2);
    float* out1 = outputBuffer(1);
    float* out2 = outputBuffer(2);
    MidiEventList* midiIn = inputEvents(3);
    MidiEventList* midiOut = outputEvents(3);
    LinearRamp& ramp = volume_.ramp;
    // The engine runs while Volume is moving or above zero. For example, current 0.3 with target 0
    // still runs the fade-out, while current 0 with target 0 bypasses.
    const bool active = engine_ && (ramp.current != ramp.target || ramp.current > 0.0f);

    if (!active) {
        if (silentBypass_) {
            if (!outputsCleared_) {
                // From the start of the buffers the whole of them is cleared once, and stays so.
                const bool whole = segmentOffset() == 0;
                clearSamples(out1, whole ? kMaxChunk : n);
                clearSamples(out2, whole ? kMaxChunk : n);
                // After a clear at a later offset the flag stays false, so the next call from the
                // start of the buffers clears them whole.
                outputsCleared_ = whole;
            }
        } else {
            copySamples(out1, in1, n);
            copySamples(out2, in2, n);
            // The outputs hold audio again: a later silent bypass must clear them.
            outputsCleared_ = false;
        }
        // Only one call per silent stretch, and only after the engine has processed: the flag is
        // cleared by each active block.
        if (engine_ && !reinitialisedWhileSilent_) {
            engine_->setSampleRate(static_cast<float>(sampleRate()));
            reinitialisedWhileSilent_ = true;
        }
        return;
    }

    // Empty spare lists stand in for event ports without a list, cleared each block so stale
    // events are not replayed.
    if (!midiIn) {
        spareMidiIn_.clear();
        midiIn = &spareMidiIn_;
    }
    if (!midiOut) {
        spareMidiOut_.clear();
        midiOut = &spareMidiOut_;
    }
    inputList_[0] = in1;
    inputList_[1] = in2;
    // Slots 4 to 16 carry audio only when connected; the engine sees null for the rest.
    inputList_[2] = nullptr; // input 3 carries MIDI
    for (int k = 4; k <= kInputs; ++k)
        inputList_[k - 1] = isInputConnected(k) ? inputBuffer(k) : nullptr;
    float* outputList[2] = {out1, out2};

    // Without a sync port the engine gets a default transport.
    HostTransport transport;
    if (syncPort_) {
        transport.playing = syncPort_->current.playing;
        transport.position = syncPort_->current.position;
        transport.tempo = static_cast<double>(syncPort_->current.tempo);
    }
    engine_->process(midiIn, midiOut, inputList_, outputList, n, kInputs, 2, &transport);

    const int values = engine_->getOutputFloatCount();
    // Output value i goes to the host each active block, for example output 2 under id 10002.
    for (int i = 0; i < values; ++i)
        sendValueToHost(kOutputValueBaseId + i, engine_->getOutputFloat(i));

    // A resting Volume other than 1 keeps scaling, so a fade to a level in between does not
    // jump back to full level when its ramp ends.
    if ((ramp.remaining > 0 || ramp.current != 1.0f) && out1 && out2) {
        // In passthrough mode Volume crossfades wet against dry. For example, v 0.25, wet 0.8 and
        // dry 0.4 give (0.8 - 0.4) * 0.25 + 0.4 = 0.5. In silent mode only the wet signal is
        // scaled.
        for (int i = 0; i < n; ++i) {
            const float v = ramp.current;
            if (silentBypass_) {
                out1[i] *= v;
                out2[i] *= v;
            } else {
                const float dry1 = in1 ? in1[i] : 0.0f;
                const float dry2 = in2 ? in2[i] : 0.0f;
                out1[i] = (out1[i] - dry1) * v + dry1;
                out2[i] = (out2[i] - dry2) * v + dry2;
            }
            ramp.advance();
        }
    }
    // An active block leaves audio in the outputs and lets the next silent stretch set the rate
    // again.
    outputsCleared_ = false;
    reinitialisedWhileSilent_ = false;
}

void QelDSPInterfaceModule::parameterChanged(int parameterId, int)
{
    // Volume (id 0) and ids beyond the hosted parameters never reach the engine.
    if (parameterId < 1 || !engine_ || parameterId > static_cast<int>(hosted_.size()))
        return;
    engine_->setParameter(parameterId - 1, hosted_[static_cast<std::size_t>(parameterId - 1)]->value);
}

void QelDSPInterfaceModule::reset()
{
    if (engine_)
        engine_->setSampleRate(static_cast<float>(sampleRate()));
    // The fade jumps straight to its target, so a reset never resumes a half-done ramp.
    volume_.ramp.snap();
}

int QelDSPInterfaceModule::acceptsService(int kind)
{
    return kind == kServiceTransport || kind == kServiceDspFactory || kind == kServiceBypassMode ? 1 : 0;
}

bool QelDSPInterfaceModule::attachService(int kind, ServiceArguments& arguments)
{
    switch (kind) {
    case kServiceTransport:
        syncPort_ = arguments.next<CSyncInputPort*>();
        return true;
    case kServiceDspFactory: {
        // Once an engine exists a later factory is ignored. The service still reports success,
        // even when no engine gets created.
        const auto* factory = arguments.next<const DspInterfaceFactoryRecord*>();
        if (!factory || engine_ || !factory->create)
            return true;
        create_ = factory->create;
        destroy_ = factory->destroy;
        try {
            engine_ = create_(factory->data, factory->luaState, factory->repository);
            if (!engine_)
                return true;
            const int count = engine_->getParameterCount();
            // A negative count reserves nothing, and the loop below then makes no parameters.
            hosted_.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
            for (int i = 1; i <= count; ++i) {
                auto parameter = std::make_unique<DirectParameter>();
                parameter->index = i;
                // Parameters are named Param1, Param2 and so on, with the engine's current value
                // as their start.
                parameter->name = cFormat("Param%d", i);
                parameter->value = engine_->getParameter(i - 1);
                parameter->min = -kUnboundedValue;
                parameter->max = kUnboundedValue;
                parameter->changed = true;
                hosted_.push_back(std::move(parameter));
                registerParameter(hosted_.back().get(), 0);
            }
        } catch (const std::exception& e) {
            // The module keeps the engine, if one was made, with the parameters made so far.
            setEngineDiagnostic("can't set up the hosted engine of a %s module: %s\n",
                                factory->typeName ? factory->typeName : "sub-synth", e.what());
        }
        return true;
    }
    case kServiceBypassMode: {
        const char* text = arguments.next<const char*>();
        if (text && std::strcmp(text, kSilentBypassText) == 0) {
            silentBypass_ = true;
            return true;
        }
        if (text && std::strcmp(text, kPassthroughBypassText) == 0) {
            silentBypass_ = false;
            return true;
        }
        // Unknown or null text is refused, and the current mode stays.
        return false;
    }
    default:
        return false;
    }
}

QelDSPInterfaceModule* asDspInterfaceModule(CModule* record) noexcept
{
    // Only records of the adapter factories hold a module object behind their header.
    if (!record || record->destroy != adapterDestroy)
        return nullptr;
    // A dynamic_cast yields null for adapted modules of any other type.
    return dynamic_cast<QelDSPInterfaceModule*>(adaptedModule(record));
}

CModule* create_qel_dsp_interface_module(const char* constructionLine) noexcept
{
    return createAdaptedModule<QelDSPInterfaceModule>("qel_dsp_interface_module", constructionLine);
}

} // namespace qel
