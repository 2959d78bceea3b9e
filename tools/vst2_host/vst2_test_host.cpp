// Vst2TestHost: loading, the host callback and the parameter requests.
#include "vst2_host/vst2_test_host.h"

#include "platform/floating_point_mode.h"
#include "platform/vst2/host_codes.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace qel::tools {

namespace {

// Plug-ins call back during VSTPluginMain, before their AEffect is known, possibly from a thread of
// their own: the host being loaded answers those calls. One load at a time.
std::mutex& routingMutex()
{
    // Guards hostsByEffect and loadingHost, which VSTPluginMain's callbacks may read from another
    // thread.
    static std::mutex mutex;
    return mutex;
}
std::mutex& loadMutex()
{
    // Serialises create so that loadingHost names one host at a time.
    static std::mutex mutex;
    return mutex;
}
std::map<vst::AEffect*, Vst2TestHost*>& hostsByEffect()
{
    // Maps each instance to its host, for callbacks that come before resvd1 holds the host
    // pointer.
    static std::map<vst::AEffect*, Vst2TestHost*> hosts;
    return hosts;
}
Vst2TestHost*& loadingHost()
{
    // Set only while an entry point runs; callbacks whose effect is not yet known go to this host.
    static Vst2TestHost* host = nullptr;
    return host;
}

// Looks in order at resvd1, then the map, then the host being loaded. It may return null, and
// callback then answers 0.
Vst2TestHost* hostFor(vst::AEffect* effect)
{
    // A loaded instance carries its host in the field the interface reserves for the host, so
    // that requests from the audio thread take no lock.
    if (effect && effect->magic == vst::kEffectMagic && effect->resvd1 != 0)
        return reinterpret_cast<Vst2TestHost*>(effect->resvd1);
    std::lock_guard<std::mutex> lock(routingMutex());
    auto found = hostsByEffect().find(effect);
    return found != hostsByEffect().end() ? found->second : loadingHost();
}

// A text answer: at most 63 characters and a zero, as the interface allows.
intptr_t writeText(void* ptr, const std::string& text)
{
    // A request without a buffer gets 0 and nothing is written.
    if (!ptr)
        return 0;
    vst::vstStrncpy(static_cast<char*>(ptr), text.c_str(), 63);
    return 1;
}

} // namespace

Vst2TestHost::Vst2TestHost(HostSetup setup) : setup_(std::move(setup)) {}

Vst2TestHost::~Vst2TestHost()
{
    close();
    releaseDisplay();
}

bool Vst2TestHost::load(const std::string& libraryPath, std::string* error)
{
    auto fail = [error](const std::string& reason) {
        if (error)
            *error = reason;
        return false;
    };
    close();
    // RTLD_NOW resolves every symbol now, so an unresolved one fails the load here. RTLD_LOCAL
    // keeps the library's symbols out of the global namespace, so two plug-ins cannot bind to each
    // other's.
    library_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        const char* reason = dlerror();
        return fail(reason ? reason : "dlopen failed");
    }
    // Falls back to the older entry name main.
    auto entry = reinterpret_cast<PluginEntry>(dlsym(library_, "VSTPluginMain"));
    if (!entry)
        entry = reinterpret_cast<PluginEntry>(dlsym(library_, "main"));
    if (!entry) {
        // Unloads the library that opened without an entry point.
        close();
        return fail("the library exports neither VSTPluginMain nor main");
    }
    return create(entry, error);
}

bool Vst2TestHost::create(PluginEntry entry, std::string* error)
{
    auto fail = [this, error](const std::string& reason) {
        // Closing here sends effClose to a partly built instance and unloads the library.
        close();
        if (error)
            *error = reason;
        return false;
    };
    if (effect_)
        close();
    vst::AEffect* effect = nullptr;
    {
        // loadMutex is held across the entry call. routingMutex is released during it because the
        // plug-in's callbacks take routingMutex in hostFor, and holding it would deadlock them.
        std::lock_guard<std::mutex> serial(loadMutex());
        {
            std::lock_guard<std::mutex> lock(routingMutex());
            loadingHost() = this;
        }
        effect = entry(&Vst2TestHost::callback);
        std::lock_guard<std::mutex> lock(routingMutex());
        // The instance is registered before loadingHost is cleared, so a callback from another
        // thread finds a host at every moment.
        if (effect)
            hostsByEffect()[effect] = this;
        loadingHost() = nullptr;
    }
    if (!effect)
        return fail("VSTPluginMain answered no instance");
    // Stored before the magic check, so that fail's close removes the map entry; close sends no
    // effClose to an instance with a wrong magic number.
    effect_ = effect;
    if (effect->magic != vst::kEffectMagic)
        return fail("the instance is not a VST 2 effect (wrong magic)");
    // From here on, hostFor finds this host without taking a lock.
    effect->resvd1 = reinterpret_cast<intptr_t>(this);
    return true;
}

void Vst2TestHost::close()
{
    // The editor is closed while the instance still exists.
    if (effect_ && editorWindow_)
        closeEditor();
    if (effect_) {
        if (effect_->magic == vst::kEffectMagic)
            effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
        std::lock_guard<std::mutex> lock(routingMutex());
        hostsByEffect().erase(effect_);
        effect_ = nullptr;
    }
    if (library_) {
        dlclose(library_);
        library_ = nullptr;
    }
}

intptr_t Vst2TestHost::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

std::string Vst2TestHost::parameterName(int32_t index)
{
    // Room for the long names some hosts take, whatever the plug-in writes.
    char text[256] = {};
    // The zeroed buffer turns a plug-in that writes nothing into an empty string.
    dispatch(vst::effGetParamName, index, 0, text);
    // Ends the text even when the plug-in fills all 256 bytes without a terminating zero.
    text[sizeof(text) - 1] = '\0';
    return text;
}

std::string Vst2TestHost::parameterDisplay(int32_t index)
{
    char text[256] = {};
    dispatch(vst::effGetParamDisplay, index, 0, text);
    text[sizeof(text) - 1] = '\0';
    return text;
}

std::string Vst2TestHost::parameterLabel(int32_t index)
{
    char text[256] = {};
    dispatch(vst::effGetParamLabel, index, 0, text);
    text[sizeof(text) - 1] = '\0';
    return text;
}

void Vst2TestHost::setParameter(int32_t index, float value)
{
    if (effect_)
        effect_->setParameter(effect_, index, value);
}

float Vst2TestHost::getParameter(int32_t index)
{
    return effect_ ? effect_->getParameter(effect_, index) : 0.0f;
}

void Vst2TestHost::processBlock(float* left, float* right, int32_t frames, const std::vector<vst::VstMidiEvent>& events)
{
    if (!effect_)
        return;
    if (!events.empty()) {
        // A VstEvents header followed by as many pointers as there are events.
        std::vector<intptr_t> block(2 + events.size());
        auto* list = reinterpret_cast<vst::VstEvents*>(block.data());
        list->numEvents = static_cast<int32_t>(events.size());
        for (std::size_t i = 0; i < events.size(); ++i)
            list->events[i] = reinterpret_cast<vst::VstEvent*>(const_cast<vst::VstMidiEvent*>(&events[i]));
        dispatch(vst::effProcessEvents, 0, 0, list);
    }
    float* outputs[2] = {left, right};
    // No input buffers are passed, only the two outputs.
    effect_->processReplacing(effect_, nullptr, outputs, frames);
    // Advances the position that answers to audioMasterGetTime report as samplePos and ppqPos.
    renderedFrames_ += frames;
}

void Vst2TestHost::switchRate(double rate, int32_t blockSize)
{
    // Suspend, set the rate and block size, then resume; the plug-in is on again afterwards.
    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    dispatch(vst::effSetBlockSize, 0, blockSize);
    dispatch(vst::effMainsChanged, 0, 1);
}

void Vst2TestHost::render(float* left, float* right, int64_t frames, int32_t blockSize,
                          const std::vector<TimedMidi>& midi)
{
    // Every block scans all events. With blocks of 512, an event at frame 1000 goes to the block
    // starting at 512 with deltaFrames 488. Events before frame 0 or at or after frames are never
    // delivered.
    for (int64_t start = 0; start < frames; start += blockSize) {
        const auto length = static_cast<int32_t>(std::min<int64_t>(blockSize, frames - start));
        std::vector<vst::VstMidiEvent> events;
        for (const TimedMidi& m : midi) {
            if (m.frame < start || m.frame >= start + length)
                continue;
            vst::VstMidiEvent event{};
            event.type = vst::kVstMidiType;
            event.byteSize = sizeof(vst::VstMidiEvent);
            event.deltaFrames = static_cast<int32_t>(m.frame - start);
            event.midiData[0] = static_cast<char>(m.status);
            event.midiData[1] = static_cast<char>(m.data1);
            event.midiData[2] = static_cast<char>(m.data2);
            events.push_back(event);
        }
        // A null buffer stays null instead of getting an offset.
        processBlock(left ? left + start : nullptr, right ? right + start : nullptr, length, events);
    }
}

std::vector<HostRequest> Vst2TestHost::requests() const
{
    // Returns a copy made under the lock, since the plug-in may add requests from its own threads.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<HostRequest> Vst2TestHost::requestsWithOpcode(int32_t opcode) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<HostRequest> found;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(found),
                 [opcode](const HostRequest& request) { return request.opcode == opcode; });
    return found;
}

void Vst2TestHost::clearRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

intptr_t Vst2TestHost::callback(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                float opt)
{
    // Answered before any host lookup, so it works when no host is found, and it is never
    // recorded.
    if (opcode == vst::audioMasterVersion)
        return vst::kVstVersion;
    Vst2TestHost* host = hostFor(effect);
    return host ? host->answer(opcode, index, value, ptr, opt) : 0;
}

intptr_t Vst2TestHost::answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    // Records the floating-point mode of the thread that made the request. Text is kept only for
    // can-do requests.
    HostRequest request{opcode, index, value, opt, {}, floatingPointMode()};
    if (opcode == vst::audioMasterCanDo && ptr)
        request.text = static_cast<const char*>(ptr);
    if (setup_.recordsRequests) {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    switch (opcode) {
    case vst::audioMasterGetProductString:
        // With hasProductString off, the answer is 0 and the buffer is left alone.
        return setup_.hasProductString ? writeText(ptr, setup_.productString) : 0;
    case vst::audioMasterGetVendorString:
        return setup_.hasVendorString ? writeText(ptr, setup_.vendorString) : 0;
    case vst::audioMasterGetVendorVersion:
        return setup_.vendorVersion;
    case vst::audioMasterVendorSpecific:
        // Without ownHost every vendor-specific request gets 0.
        if (!setup_.ownHost)
            return 0;
        if (index == vst::kOwnHostQuery)
            return vst::kOwnHostReply;
        if (index == vst::kPluginFormatQuery && ptr && !setup_.pluginFormat.empty()) {
            vst::vstStrncpy(static_cast<char*>(ptr), setup_.pluginFormat.c_str(), vst::kPluginFormatBufferSize - 1);
            return 1;
        }
        return 0;
    case vst::audioMasterGetCurrentProcessLevel:
        return setup_.processLevel;
    case vst::audioMasterGetSampleRate:
        // The rate is truncated to an integer: 44100.0 gives 44100.
        return static_cast<intptr_t>(setup_.sampleRate);
    case vst::audioMasterGetBlockSize:
        return setup_.blockSize;
    case vst::audioMasterGetTime: {
        if (!setup_.givesTimeInfo)
            return 0;
        // timeInfo_ is a member so the returned pointer stays valid after return; the next time
        // request overwrites it.
        timeInfo_ = {};
        timeInfo_.samplePos = renderedFrames_;
        timeInfo_.sampleRate = setup_.sampleRate;
        timeInfo_.tempo = setup_.tempo;
        // Quarter notes are elapsed seconds × tempo / 60 from the start position: 88200 frames at
        // 44100 Hz and 120 BPM gives 2 s × 2 = 4 quarters.
        timeInfo_.ppqPos = setup_.startPosition + renderedFrames_ / setup_.sampleRate * setup_.tempo / 60.0;
        timeInfo_.timeSigNumerator = 4;
        timeInfo_.timeSigDenominator = 4;
        timeInfo_.flags = vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstTimeSigValid
                        | (setup_.playing ? vst::kVstTransportPlaying : 0);
        return reinterpret_cast<intptr_t>(&timeInfo_);
    }
    case vst::audioMasterCanDo:
        // Only an exact, case-sensitive match with a listed text answers 1.
        return std::find(setup_.canDo.begin(), setup_.canDo.end(), request.text) != setup_.canDo.end() ? 1 : 0;
    case vst::audioMasterSizeWindow:
        return setup_.acceptsSizeWindow ? 1 : 0;
    case vst::audioMasterWantMidi:
    case vst::audioMasterUpdateDisplay:
    case vst::audioMasterAutomate:
    case vst::audioMasterBeginEdit:
    case vst::audioMasterEndEdit:
    case vst::audioMasterIdle:
        // These are acknowledged with 1 and otherwise ignored.
        return 1;
    default:
        // Every other opcode gets 0.
        return 0;
    }
}

} // namespace qel::tools
