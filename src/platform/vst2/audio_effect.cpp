// AudioEffect: AEffect set-up, request routing, host requests and the guarded C entry points.
#include "platform/vst2/audio_effect.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/floating_point_mode.h"
#include "platform/vst2/aeff_editor.h"

namespace qel::vst {

namespace {

// The host hands back the AEffect it was given. Its object field leads to the instance and reads
// null once the destructor has cleared it.
AudioEffect* objectOf(AEffect* effect) noexcept
{
    return effect != nullptr ? static_cast<AudioEffect*>(effect->object) : nullptr;
}

// intptr_t may be 64 bits wide, so host values are checked before they are narrowed to int32_t,
// where they could otherwise wrap.
bool fitsInt32(intptr_t value) noexcept
{
    return value >= INT32_MIN && value <= INT32_MAX;
}

} // namespace

void reportEntryException(const char* entry, int32_t opcode, const char* what) noexcept
{
    // One line whatever the exception's text holds: control characters become blanks.
    char text[240];
    vstStrncpy(text, what != nullptr ? what : "unknown exception", sizeof(text) - 1);
    // Characters below 0x20 and DEL are replaced so that each exception stays on a single log
    // line.
    for (char* c = text; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            *c = ' ';
    // Entry points other than the dispatcher pass -1, which leaves the opcode out of the line.
    if (opcode >= 0)
        std::fprintf(stderr, "VST 2 %s (opcode %d): exception: %s\n", entry, static_cast<int>(opcode), text);
    else
        std::fprintf(stderr, "VST 2 %s: exception: %s\n", entry, text);
}

AudioEffect::AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams)
    : audioMaster_(audioMaster), numPrograms_(numPrograms), numParams_(numParams)
{
    // The host checks the magic value to recognise a valid AEffect record.
    cEffect_.magic = kEffectMagic;
    cEffect_.dispatcher = &AudioEffect::dispatchEntry;
    // The accumulating slot gets the empty entry, and the real work goes through processReplacing
    // below.
    cEffect_.process = &AudioEffect::processAccumulatingEntry;
    cEffect_.setParameter = &AudioEffect::setParameterEntry;
    cEffect_.getParameter = &AudioEffect::getParameterEntry;
    cEffect_.numPrograms = numPrograms;
    cEffect_.numParams = numParams;
    // The defaults are one input and two outputs, which setNumInputs and setNumOutputs change.
    cEffect_.numInputs = 1;
    cEffect_.numOutputs = 2;
    cEffect_.flags = 0;
    cEffect_.ioRatio = 1.0f;
    // Links the C record back to this object, and every entry point finds the object through
    // objectOf.
    cEffect_.object = this;
    cEffect_.uniqueID = 0;
    cEffect_.version = 1;
    cEffect_.processReplacing = &AudioEffect::processReplacingEntry;
    cEffect_.processDoubleReplacing = nullptr;
}

AudioEffect::~AudioEffect()
{
    // The editor is owned and goes with the plug-in. Clearing the pointer keeps later use from
    // reaching a deleted editor.
    delete editor_;
    editor_ = nullptr;
    // A host that calls a closed instance finds no object rather than a dangling one.
    cEffect_.object = nullptr;
    // With the magic cleared as well, the record no longer looks like a live effect.
    cEffect_.magic = 0;
}

void AudioEffect::setFlag(int32_t flag, bool state) noexcept
{
    if (state)
        cEffect_.flags |= flag;
    else
        cEffect_.flags &= ~flag;
}

void AudioEffect::setNumParams(int32_t params) noexcept
{
    // A negative count becomes 0, and the parameter entries then refuse every index.
    numParams_ = params < 0 ? 0 : params;
    cEffect_.numParams = numParams_;
}

void AudioEffect::setEditor(AEffEditor* editor) noexcept
{
    editor_ = editor;
    // Keeps effFlagsHasEditor in step with whether an editor is installed.
    setFlag(effFlagsHasEditor, editor != nullptr);
}

void AudioEffect::setSampleRate(float sampleRate)
{
    // NaN, the infinities, zero and negative rates keep the previous value, which is 44100 before
    // the first valid call.
    if (std::isfinite(sampleRate) && sampleRate > 0.0f)
        sampleRate_ = sampleRate;
}

void AudioEffect::setBlockSize(int32_t blockSize)
{
    if (blockSize > 0)
        blockSize_ = blockSize;
}

void AudioEffect::setProgram(int32_t program)
{
    // Out-of-range program numbers are ignored, so curProgram_ stays within 0 to numPrograms_ - 1.
    if (program >= 0 && program < numPrograms_)
        curProgram_ = program;
}

intptr_t AudioEffect::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    if (audioMaster_ == nullptr)
        return 0;
    // The host callback always receives this object's own AEffect as its first argument.
    return audioMaster_(&cEffect_, opcode, index, value, ptr, opt);
}

int32_t AudioEffect::getMasterVersion()
{
    const intptr_t version = callHost(audioMasterVersion);
    // For example, a host answering 2400 gives 2400, while an answer of 0 or one outside the
    // int32_t range gives 1.
    return version == 0 || !fitsInt32(version) ? 1 : static_cast<int32_t>(version);
}

void AudioEffect::setParameterAutomated(int32_t index, float value)
{
    // The object takes the value first, and only then is the host told of the change.
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

intptr_t AudioEffect::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effSetProgram:
        // The range is checked on the full intptr_t before narrowing, so a large 64-bit value
        // cannot wrap into a valid program number.
        if (value >= 0 && value < numPrograms_)
            setProgram(static_cast<int32_t>(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (ptr != nullptr)
            setProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetProgramName:
        if (ptr != nullptr)
            getProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetParamLabel:
        if (ptr != nullptr)
            getParameterLabel(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamDisplay:
        if (ptr != nullptr)
            getParameterDisplay(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamName:
        if (ptr != nullptr)
            getParameterName(index, static_cast<char*>(ptr));
        return 0;
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        if (fitsInt32(value))
            setBlockSize(static_cast<int32_t>(value));
        return 0;
    case effMainsChanged:
        // A nonzero value switches processing on through resume, and zero switches it off through
        // suspend.
        if (value != 0)
            resume();
        else
            suspend();
        return 0;
    case effEditGetRect: {
        if (editor_ == nullptr || ptr == nullptr)
            return 0;
        // The slot is cleared first, so a getRect that sets nothing leaves null rather than
        // whatever the host passed in.
        auto* rect = static_cast<ERect**>(ptr);
        *rect = nullptr;
        // A host dereferences what it gets: success without a rectangle is no success.
        return editor_->getRect(rect) && *rect != nullptr ? 1 : 0;
    }
    case effEditOpen:
        // The base editor's open answers false, so an editor that does not override it reports
        // failure.
        return editor_ != nullptr && editor_->open(ptr) ? 1 : 0;
    case effEditClose:
        if (editor_ != nullptr)
            editor_->close();
        return 0;
    case effEditIdle:
        if (editor_ != nullptr)
            editor_->idle();
        return 0;
    case effGetChunk: {
        if (ptr == nullptr)
            return 0;
        // getChunk sees null on entry, as the header promises.
        auto* data = static_cast<void**>(ptr);
        *data = nullptr;
        // A nonzero index asks for a single preset, and zero asks for the whole bank.
        const int32_t size = getChunk(data, index != 0);
        // A zero or negative size, or no data, is answered as 0 with a null pointer, so the host
        // never reads a size without bytes.
        if (size <= 0 || *data == nullptr) {
            *data = nullptr;
            return 0;
        }
        return size;
    }
    case effSetChunk:
        // value carries the byte count. Counts that are not positive or do not fit int32_t are
        // refused before narrowing.
        if (ptr == nullptr || value <= 0 || value > INT32_MAX)
            return 0;
        return setChunk(ptr, static_cast<int32_t>(value), index != 0);
    default:
        return 0;
    }
}

intptr_t AudioEffect::dispatchEntry(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                    float opt)
{
    AudioEffect* self = objectOf(effect);
    if (self == nullptr)
        return 0;
    if (opcode == effClose) {
        // The host forgets the instance whatever close() does, so the object goes in any case.
        try {
            self->close();
        } catch (const std::exception& e) {
            reportEntryException("dispatcher", opcode, e.what());
        } catch (...) {
            reportEntryException("dispatcher", opcode, nullptr);
        }
        // Deleting the object also deletes its editor and clears the record. The host gets 1 even
        // when close threw.
        delete self;
        return 1;
    }
    try {
        return self->dispatcher(opcode, index, value, ptr, opt);
    } catch (const std::exception& e) {
        reportEntryException("dispatcher", opcode, e.what());
    } catch (...) {
        reportEntryException("dispatcher", opcode, nullptr);
    }
    return 0;
}

void AudioEffect::processReplacingEntry(AEffect* effect, float** inputs, float** outputs, int32_t sampleFrames)
{
    AudioEffect* self = objectOf(effect);
    if (self == nullptr)
        return;
    // The flush object lives for the whole block, including the silence fill below.
    const ScopedFlushDenormals flush;
    try {
        self->processReplacing(inputs, outputs, sampleFrames);
        return;
    } catch (const std::exception& e) {
        reportEntryException("processReplacing", -1, e.what());
    } catch (...) {
        reportEntryException("processReplacing", -1, nullptr);
    }
    // Whatever the block held when it failed, the host gets silence.
    if (outputs == nullptr || sampleFrames <= 0)
        return;
    // Loops over the output count the host was told through the AEffect, skipping any null channel
    // pointer.
    for (int32_t channel = 0; channel < effect->numOutputs; ++channel)
        if (outputs[channel] != nullptr)
            std::memset(outputs[channel], 0, sizeof(float) * static_cast<size_t>(sampleFrames));
}

void AudioEffect::processAccumulatingEntry(AEffect*, float**, float**, int32_t)
{
    // Hosts of the current interface never call the accumulating form; adding nothing is its
    // silent answer for the ones that still do.
}

void AudioEffect::setParameterEntry(AEffect* effect, int32_t index, float value)
{
    AudioEffect* self = objectOf(effect);
    // The index is checked here, so overridden setParameter and getParameter only ever see 0 ≤
    // index < numParams_.
    if (self == nullptr || index < 0 || index >= self->numParams_)
        return;
    try {
        self->setParameter(index, value);
    } catch (const std::exception& e) {
        reportEntryException("setParameter", -1, e.what());
    } catch (...) {
        reportEntryException("setParameter", -1, nullptr);
    }
}

float AudioEffect::getParameterEntry(AEffect* effect, int32_t index)
{
    AudioEffect* self = objectOf(effect);
    if (self == nullptr || index < 0 || index >= self->numParams_)
        return 0.0f;
    try {
        return self->getParameter(index);
    } catch (const std::exception& e) {
        reportEntryException("getParameter", -1, e.what());
    } catch (...) {
        reportEntryException("getParameter", -1, nullptr);
    }
    return 0.0f;
}

} // namespace qel::vst
