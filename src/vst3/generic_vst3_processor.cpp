// The one VST 3 object a host gets from the factory, driving one instance of the VST 2 plug-in.
#include "vst3/generic_vst3_processor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/vst2/host_codes.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "vst3/generic_vst3_parameter.h"
#include "vst3/generic_vst3_view.h"
#include "vst3/utf16_text.h"
#include "vst3/vst2_library_loader.h"
#include "vst3/wrapper_host_callback.h"

namespace qel {

using namespace Steinberg;

namespace {

// Names the instance whose initialize runs on this thread, so that the plug-in's requests during
// its construction (before resvd1 is set) find it.
thread_local GenericVst3Processor* tInitialising = nullptr;

struct InitialisingSlot {
    // Cleared on leaving the scope, also when getVstPluginMain throws, so no later call on this
    // thread finds a stale instance.
    explicit InitialisingSlot(GenericVst3Processor* processor) { tInitialising = processor; }
    ~InitialisingSlot() { tInitialising = nullptr; }
};

// The plug-in's answers to the bus query name the direction by these floats.
constexpr float kInputDirection = 0.898778f;
constexpr float kOutputDirection = 0.898008f;
// kBusCountRequest is sent on its own; kBusRequest is combined with a bus index in bits 16 and up.
constexpr int32 kBusCountRequest = 1;
constexpr int32 kBusRequest = 4;
// The channel lists of processing hold 16 pointers per direction: more buses can never be played.
constexpr uint64 kMaxBusesPerDirection = 16;

// The size, in UTF-16 units, of the String128 fields this file fills.
constexpr int32 kFieldUnits = 128;

template <typename Interface>
void releaseAndForget(Interface*& object)
{
    // Nulling the pointer turns a second call into a no-op, so terminate and the destructor can
    // both run it.
    if (object) {
        object->release();
        object = nullptr;
    }
}

} // namespace

// The default constructor uses the loader that vst2LibraryLoader returns; the other takes a loader
// as an argument.
GenericVst3Processor::GenericVst3Processor() : GenericVst3Processor(vst2LibraryLoader()) {}

GenericVst3Processor::GenericVst3Processor(Vst2LibraryLoader& loader)
    : loader_(loader),
      eventList_(std::make_unique<vst::VstEventsBlock<kEventCapacity>>()),
      eventStore_(std::make_unique<vst::VstMidiEvent[]>(kEventCapacity)),
      sortScratch_(std::make_unique<vst::VstEvent*[]>(kEventCapacity))
{
    // These defaults hold until the host says otherwise; the sample rate is replaced on
    // setActive(true).
    timeInfo_.sampleRate = 44100.0;
    timeInfo_.tempo = 120.0;
    timeInfo_.timeSigNumerator = 4;
    timeInfo_.timeSigDenominator = 4;
    timeInfo_.flags = vst::kVstPpqPosValid | vst::kVstTempoValid;
    // Each slot of the event block points at its own VstMidiEvent, wired once here.
    for (int32 i = 0; i < kEventCapacity; ++i)
        eventList_->events[i] = reinterpret_cast<vst::VstEvent*>(&eventStore_[i]);
}

// Only references are released here; the plug-in is closed by terminate.
GenericVst3Processor::~GenericVst3Processor()
{
    releaseAndForget(nksHost_);
    releaseAndForget(componentHandler_);
    releaseAndForget(hostContext_);
}

GenericVst3Processor* GenericVst3Processor::initialisingOnThisThread()
{
    return tInitialising;
}

tresult PLUGIN_API GenericVst3Processor::queryInterface(const TUID id, void** obj)
{
    // One object is both component and controller; IPluginBase is answered through IComponent so
    // that a single base pointer is handed out.
    QUERY_INTERFACE(id, obj, Vst::IComponent::iid, Vst::IComponent)
    QUERY_INTERFACE(id, obj, Vst::IAudioProcessor::iid, Vst::IAudioProcessor)
    QUERY_INTERFACE(id, obj, Vst::IProcessContextRequirements::iid, Vst::IProcessContextRequirements)
    QUERY_INTERFACE(id, obj, Vst::IMidiMapping::iid, Vst::IMidiMapping)
    QUERY_INTERFACE(id, obj, Vst::IUnitInfo::iid, Vst::IUnitInfo)
    QUERY_INTERFACE(id, obj, nks::INKS1Plugin::iid, nks::INKS1Plugin)
    QUERY_INTERFACE(id, obj, Vst::IEditController::iid, Vst::IEditController)
    QUERY_INTERFACE(id, obj, IPluginBase::iid, Vst::IComponent)
    return FObject::queryInterface(id, obj);
}

intptr_t GenericVst3Processor::dispatch(int32 opcode, int32 index, intptr_t value, void* pointer, float opt) const
{
    // With no plug-in every call answers 0, both before initialize and after terminate.
    return plugin_ ? plugin_->dispatcher(plugin_, opcode, index, value, pointer, opt) : 0;
}

bool GenericVst3Processor::pluginCanDo(const char* text) const
{
    // Any nonzero answer counts as yes; the cast only meets the dispatcher's non-const pointer.
    return dispatch(vst::effCanDo, 0, 0, const_cast<char*>(text)) != 0;
}

// ----- life cycle -----

tresult PLUGIN_API GenericVst3Processor::initialize(FUnknown* context)
{
    // No exception crosses into the host: any failure is logged and reported as kInternalError.
    try {
        return initializeSteps(context);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "GenericVst3Processor::initialize failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "GenericVst3Processor::initialize failed\n");
    }
    // Reached only after an exception; initializeSteps reports its own failures.
    return kInternalError;
}

tresult GenericVst3Processor::initializeSteps(FUnknown* context)
{
    // Already initialised, maybe through the other face (or without a context: the instance held
    // then must not be replaced and lost).
    if (hostContext_ || plugin_)
        return kResultFalse;
    // The reference taken here is held until terminate, the destructor or a failed attempt.
    hostContext_ = context;
    if (hostContext_)
        hostContext_->addRef();

    // The host name is optional and is kept only when getName succeeds.
    if (FUnknownPtr<Vst::IHostApplication> application(context); application) {
        Vst::String128 name = {};
        if (application->getName(name) == kResultOk)
            hostName_ = utf16ToUtf8(name, kFieldUnits);
    }
    releaseAndForget(nksHost_);
    // A successful query leaves a reference of its own in nksHost_; a failed one is reset to null
    // so nothing is released later.
    if (context && context->queryInterface(nks::INKS1Host::iid, reinterpret_cast<void**>(&nksHost_)) != kResultOk)
        nksHost_ = nullptr;

    {
        // The slot covers only the plug-in's construction, when its requests cannot yet reach this
        // object through resvd1.
        InitialisingSlot slot(this);
        plugin_ = loader_.getVstPluginMain(wrapperAudioMasterCallback);
    }
    if (!plugin_) {
        // Nothing is kept of a failed attempt, so that a later initialize tries again.
        releaseAndForget(nksHost_);
        releaseAndForget(hostContext_);
        return kInternalError;
    }
    // Set before effOpen so that requests made while opening already find this object.
    plugin_->resvd1 = reinterpret_cast<intptr_t>(this);
    dispatch(vst::effOpen);
    // A negative count becomes 0.
    parameterCount_ = plugin_->numParams > 0 ? plugin_->numParams : 0;
    // The answer is not used.
    pluginCanDo(vst::plugCanDo::kRunningOnVst3Wrapper);
    // isSynth_ decides below whether the default layout has an input.
    isSynth_ = (plugin_->flags & vst::effFlagsIsSynth) != 0;
    // receivesMidi_ decides whether the MIDI event input bus is declared.
    receivesMidi_ = pluginCanDo(vst::plugCanDo::kReceiveVstMidiEvent);

    // Otherwise the buses are fixed: a synth gets one stereo output, anything else one stereo
    // input and one stereo output.
    if (pluginCanDo(vst::plugCanDo::kIoConfig)) {
        declareBusesFromPlugin(Vst::kInput);
        declareBusesFromPlugin(Vst::kOutput);
    } else {
        inputDescriptors_.clear();
        outputDescriptors_.clear();
        if (!isSynth_)
            inputDescriptors_.push_back({"Input", 2, 2});
        outputDescriptors_.push_back({"Output", 2, 2});
    }
    // The audio buses follow the descriptors, so both lists must be settled first.
    declareAudioBuses();

    // At least kScratchSamples, or processSetup_'s block size if that is larger.
    sizeScratchBuffers(static_cast<std::size_t>(std::max(kScratchSamples, processSetup_.maxSamplesPerBlock)));

    if (receivesMidi_) {
        Vst::String128 name = {};
        utf8ToUtf16Field("MIDI In", name, kFieldUnits);
        // The false hands the new bus to the list without an extra reference.
        eventInputs_.push_back(IPtr<Vst::Bus>(new Vst::EventBus(name, Vst::kMain, Vst::BusInfo::kDefaultActive, 1), false));
    }
    // The parameter table is built last; whether the plug-in can bypass is passed in.
    buildParameterTable(pluginCanDo(vst::plugCanDo::kBypass));
    return kResultOk;
}

void GenericVst3Processor::declareBusesFromPlugin(Vst::BusDirection dir)
{
    // Replaces the descriptors for one direction with what the plug-in reports.
    std::vector<Vst3BusDescriptor>& list = *descriptors(dir);
    list.clear();
    const float direction = dir == Vst::kInput ? kInputDirection : kOutputDirection;
    // The reply holds the count in its first 8 bytes; for each bus, the channel count in bytes
    // 0..3 and a name pointer from byte 8.
    unsigned char reply[16] = {};
    dispatch(vst::effVendorSpecific, vst::kVendorBusQuery, kBusCountRequest, reply, direction);
    uint64 count = 0;
    // memcpy reads the count without assuming the buffer's alignment.
    std::memcpy(&count, reply, sizeof(count));
    if (count > kMaxBusesPerDirection) {
        std::fprintf(stderr, "GenericVst3Processor: the plug-in declares %llu buses in one direction; %llu are kept\n",
                     static_cast<unsigned long long>(count), static_cast<unsigned long long>(kMaxBusesPerDirection));
        // A plug-in reporting 20 buses keeps 16, with a message on stderr.
        count = kMaxBusesPerDirection;
    }
    for (uint64 i = 0; i < count; ++i) {
        // Cleared for each bus, so a plug-in that answers nothing yields 0 channels and a null
        // name, stored as empty.
        std::memset(reply, 0, sizeof(reply));
        // Bus 3 gives 4 | (3 << 16) = 0x30004; the mask keeps the index to 16 bits.
        const intptr_t request = kBusRequest | static_cast<intptr_t>((i & 0xFFFF) << 16);
        dispatch(vst::effVendorSpecific, vst::kVendorBusQuery, request, reply, direction);
        int32 channels = 0;
        const char* name = nullptr;
        std::memcpy(&channels, reply, sizeof(channels));
        std::memcpy(&name, reply + 8, sizeof(name));
        // A null name becomes empty; the current channel count starts equal to the declared one.
        list.push_back({name ? name : "", channels, channels});
    }
}

void GenericVst3Processor::declareAudioBuses()
{
    for (Vst::BusDirection dir : {Vst::kInput, Vst::kOutput}) {
        Vst::BusList& buses = dir == Vst::kInput ? audioInputs_ : audioOutputs_;
        for (const Vst3BusDescriptor& descriptor : *descriptors(dir)) {
            Vst::String128 name = {};
            utf8ToUtf16Field(descriptor.name, name, kFieldUnits);
            // One channel is announced as mono, and any other count as stereo.
            const Vst::SpeakerArrangement arrangement =
                descriptor.declaredChannels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
            // Buses are appended; terminate clears the lists before another initialize builds
            // them.
            buses.push_back(IPtr<Vst::Bus>(new Vst::AudioBus(name, Vst::kMain, Vst::BusInfo::kDefaultActive, arrangement), false));
        }
    }
}

tresult PLUGIN_API GenericVst3Processor::terminate()
{
    // The plug-in is switched off before it is closed, and dropped only after effClose.
    if (plugin_) {
        dispatch(vst::effMainsChanged, 0, 0);
        dispatch(vst::effClose);
        plugin_ = nullptr;
        parameterCount_ = 0;
    }
    // Everything initialize built is dropped, and releasing hostContext_ lets a later initialize
    // pass its first check.
    programChangeId_ = -1;
    bypassId_ = -1;
    parameters_.removeAll();
    audioInputs_.clear();
    audioOutputs_.clear();
    eventInputs_.clear();
    eventOutputs_.clear();
    inputDescriptors_.clear();
    outputDescriptors_.clear();
    releaseAndForget(nksHost_);
    releaseAndForget(componentHandler_);
    releaseAndForget(hostContext_);
    return kResultOk;
}

// ----- component -----

tresult PLUGIN_API GenericVst3Processor::getControllerClassId(TUID)
{
    return kNotImplemented; // the component is its own controller
}

tresult PLUGIN_API GenericVst3Processor::setIoMode(Vst::IoMode)
{
    return kNotImplemented;
}

Vst::BusList* GenericVst3Processor::busList(Vst::MediaType type, Vst::BusDirection dir)
{
    // Other media types have no list: getBusCount then answers 0 and getBusInfo answers
    // kInvalidArgument.
    if (type == Vst::kAudio)
        return dir == Vst::kInput ? &audioInputs_ : &audioOutputs_;
    if (type == Vst::kEvent)
        return dir == Vst::kInput ? &eventInputs_ : &eventOutputs_;
    return nullptr;
}

std::vector<Vst3BusDescriptor>* GenericVst3Processor::descriptors(Vst::BusDirection dir)
{
    return dir == Vst::kInput ? &inputDescriptors_ : &outputDescriptors_;
}

const std::vector<Vst3BusDescriptor>* GenericVst3Processor::descriptors(Vst::BusDirection dir) const
{
    return dir == Vst::kInput ? &inputDescriptors_ : &outputDescriptors_;
}

std::string GenericVst3Processor::busName(Vst::BusDirection dir, int32 index) const
{
    const std::vector<Vst3BusDescriptor>& list = *descriptors(dir);
    // An out-of-range index is logged and answered with an empty name.
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        std::fprintf(stderr, "get_bus_name called with invalid bus index %d\n", index);
        return {};
    }
    return list[static_cast<std::size_t>(index)].name;
}

int32 GenericVst3Processor::busChannelCount(Vst::BusDirection dir, int32 index) const
{
    const std::vector<Vst3BusDescriptor>& list = *descriptors(dir);
    // The same check, answered with 0 channels.
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        std::fprintf(stderr, "get_bus_channel_count called with invalid bus index %d\n", index);
        return 0;
    }
    return list[static_cast<std::size_t>(index)].declaredChannels;
}

int32 PLUGIN_API GenericVst3Processor::getBusCount(Vst::MediaType type, Vst::BusDirection dir)
{
    const Vst::BusList* list = busList(type, dir);
    return list ? static_cast<int32>(list->size()) : 0;
}

tresult PLUGIN_API GenericVst3Processor::getBusInfo(Vst::MediaType type, Vst::BusDirection dir, int32 index,
                                                    Vst::BusInfo& bus)
{
    Vst::BusList* list = busList(type, dir);
    if (!list || index < 0 || static_cast<std::size_t>(index) >= list->size())
        return kInvalidArgument;
    // Type and direction are filled in here; the bus fills in the rest.
    bus.mediaType = type;
    bus.direction = dir;
    return (*list)[static_cast<std::size_t>(index)]->getInfo(bus) ? kResultOk : kResultFalse;
}

tresult PLUGIN_API GenericVst3Processor::getRoutingInfo(Vst::RoutingInfo&, Vst::RoutingInfo&)
{
    return kNotImplemented;
}

tresult PLUGIN_API GenericVst3Processor::activateBus(Vst::MediaType type, Vst::BusDirection dir, int32 index,
                                                     TBool state)
{
    Vst::BusList* list = busList(type, dir);
    // A bad type or index answers kResultFalse, unlike getBusInfo's kInvalidArgument.
    if (!list || index < 0 || static_cast<std::size_t>(index) >= list->size())
        return kResultFalse;
    (*list)[static_cast<std::size_t>(index)]->setActive(state);
    return kResultOk;
}

tresult PLUGIN_API GenericVst3Processor::setActive(TBool state)
{
    if (!plugin_)
        return kResultFalse; // initialize failed: there is nothing to switch
    if (state) {
        // The rate of the last setupProcessing reaches the plug-in before it is switched on, so it
        // starts at the host's rate.
        timeInfo_.sampleRate = processSetup_.sampleRate;
        dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(processSetup_.sampleRate));
        dispatch(vst::effMainsChanged, 0, 1);
    } else {
        dispatch(vst::effMainsChanged, 0, 0);
    }
    return kResultOk;
}

// ----- audio processor -----

tresult PLUGIN_API GenericVst3Processor::setBusArrangements(Vst::SpeakerArrangement* inputs, int32 numIns,
                                                            Vst::SpeakerArrangement* outputs, int32 numOuts)
{
    // Fewer arrangements than declared buses are accepted, more are not; a missing array with a
    // nonzero count is refused.
    if (numIns < 0 || numOuts < 0 || static_cast<std::size_t>(numIns) > inputDescriptors_.size() ||
        static_cast<std::size_t>(numOuts) > outputDescriptors_.size() || (numIns > 0 && !inputs) ||
        (numOuts > 0 && !outputs))
        return kResultFalse;

    // Pairs each direction's host arrangements with its descriptors and buses, so both directions
    // run through the same checks.
    struct Direction {
        Vst::SpeakerArrangement* arrangements;
        int32 count;
        std::vector<Vst3BusDescriptor>& descriptors;
        Vst::BusList& buses;
        const char* fixme;
    };
    Direction directions[] = {
        {inputs, numIns, inputDescriptors_, audioInputs_, "GenericVst3Processor::setBusArrangements: host input fixme.\n"},
        {outputs, numOuts, outputDescriptors_, audioOutputs_,
         "GenericVst3Processor::setBusArrangements: host output fixme.\n"},
    };
    for (Direction& direction : directions) {
        for (int32 i = 0; i < direction.count; ++i) {
            const int32 speakers = Vst::SpeakerArr::getChannelCount(direction.arrangements[i]);
            const int32 declared = direction.descriptors[static_cast<std::size_t>(i)].declaredChannels;
            // Each bus must match its declared count, except that a stereo first bus also takes
            // mono.
            if (speakers != declared && !(i == 0 && speakers == 1 && declared == 2))
                return kResultFalse;
            // Only buses that exist are updated; the arrangement is set on the bus as soon as it
            // passes.
            if (static_cast<std::size_t>(i) < direction.buses.size())
                if (auto* bus = FCast<Vst::AudioBus>(direction.buses[static_cast<std::size_t>(i)].get()))
                    bus->setArrangement(direction.arrangements[i]);
        }
    }
    // The descriptors change only in this second pass, after every bus has passed the check.
    for (Direction& direction : directions) {
        for (int32 i = 0; i < direction.count; ++i) {
            const int32 speakers = Vst::SpeakerArr::getChannelCount(direction.arrangements[i]);
            Vst3BusDescriptor& descriptor = direction.descriptors[static_cast<std::size_t>(i)];
            // Mono on a stereo first bus makes currentChannels 1, which getBusArrangement then
            // reports; an empty arrangement counts as 1; more than 2 channels is logged and leaves
            // the count as it was.
            if (speakers <= 2)
                descriptor.currentChannels = speakers == 0 ? 1 : speakers;
            else
                std::fputs(direction.fixme, stderr);
        }
    }
    return kResultOk;
}

tresult PLUGIN_API GenericVst3Processor::getBusArrangement(Vst::BusDirection dir, int32 index,
                                                           Vst::SpeakerArrangement& arr)
{
    if (dir != Vst::kInput && dir != Vst::kOutput)
        return kInvalidArgument;
    const std::vector<Vst3BusDescriptor>& list = *descriptors(dir);
    if (index < 0 || static_cast<std::size_t>(index) >= list.size())
        return kInvalidArgument;
    // Any count other than 1 is reported as stereo.
    arr = list[static_cast<std::size_t>(index)].currentChannels == 1 ? Vst::SpeakerArr::kMono
                                                                      : Vst::SpeakerArr::kStereo;
    return kResultOk;
}

tresult PLUGIN_API GenericVst3Processor::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == Vst::kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API GenericVst3Processor::getLatencySamples()
{
    // A negative delay is reported as 0.
    return plugin_ && plugin_->initialDelay > 0 ? static_cast<uint32>(plugin_->initialDelay) : 0;
}

// The scratch buffers only grow here: a smaller block size keeps the current size.
tresult PLUGIN_API GenericVst3Processor::setupProcessing(Vst::ProcessSetup& setup)
{
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    processSetup_ = setup; // the rate reaches the plug-in on activation
    // Sized here, so that processing allocates only for a block longer than the host announced.
    if (setup.maxSamplesPerBlock > 0 && static_cast<std::size_t>(setup.maxSamplesPerBlock) > silenceBuffer_.size())
        sizeScratchBuffers(static_cast<std::size_t>(setup.maxSamplesPerBlock));
    return kResultOk;
}

tresult PLUGIN_API GenericVst3Processor::setProcessing(TBool)
{
    return kNotImplemented;
}

uint32 PLUGIN_API GenericVst3Processor::getTailSamples()
{
    // No tail is reported, whatever the plug-in does.
    return 0;
}

uint32 PLUGIN_API GenericVst3Processor::getProcessContextRequirements()
{
    // No chord and no frame rate: the plug-in's time info has no use for them.
    using Need = IProcessContextRequirements::Flags;
    return Need::kNeedSystemTime | Need::kNeedContinousTimeSamples | Need::kNeedProjectTimeMusic |
           Need::kNeedBarPositionMusic | Need::kNeedCycleMusic | Need::kNeedSamplesToNextClock | Need::kNeedTempo |
           Need::kNeedTimeSignature | Need::kNeedTransportState;
}

// ----- edit controller -----

tresult PLUGIN_API GenericVst3Processor::setComponentState(IBStream*)
{
    return kNotImplemented; // the component's state carries everything
}

tresult PLUGIN_API GenericVst3Processor::setComponentHandler(Vst::IComponentHandler* handler)
{
    // Setting the same handler again keeps the single reference already held; null just drops the
    // old one.
    if (handler == componentHandler_)
        return kResultOk;
    releaseAndForget(componentHandler_);
    componentHandler_ = handler;
    if (componentHandler_)
        componentHandler_->addRef();
    return kResultOk;
}

IPlugView* PLUGIN_API GenericVst3Processor::createView(FIDString name)
{
    // Only the "editor" view exists; any other name, or none, gives null.
    if (!name || std::strcmp(name, "editor") != 0)
        return nullptr;
    try {
        // The view gets plugin_ as it is now, which is null when no plug-in is loaded.
        auto* view = new GenericVst3View(this, plugin_);
        currentView_.store(view, std::memory_order_release); // an earlier view is no longer the current one
        return view;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "GenericVst3Processor::createView failed: %s\n", error.what());
    }
    return nullptr;
}

void GenericVst3Processor::forgetView(GenericVst3View* view)
{
    GenericVst3View* expected = view;
    // Clears the current view only if it is still this one, so an older view going away cannot
    // clear a newer one.
    currentView_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

// ----- unit information -----

int32 PLUGIN_API GenericVst3Processor::getUnitCount()
{
    // A single root unit, described by getUnitInfo.
    return 1;
}

tresult PLUGIN_API GenericVst3Processor::getUnitInfo(int32 unitIndex, Vst::UnitInfo& info)
{
    // Only unit 0 exists; for any other index the info is zeroed.
    if (unitIndex != 0) {
        std::memset(&info, 0, sizeof(info));
        return kResultFalse;
    }
    info.id = Vst::kRootUnitId;
    info.parentUnitId = Vst::kNoParentUnitId;
    info.programListId = Vst::kNoProgramListId;
    utf8ToUtf16Field("Root", info.name, kFieldUnits);
    return kResultOk;
}

int32 PLUGIN_API GenericVst3Processor::getProgramListCount()
{
    // There are no program lists, so the program queries below answer kNotImplemented.
    return 0;
}

tresult PLUGIN_API GenericVst3Processor::getProgramListInfo(int32, Vst::ProgramListInfo&)
{
    return kNotImplemented;
}

tresult PLUGIN_API GenericVst3Processor::getProgramName(Vst::ProgramListID, int32, Vst::String128)
{
    return kNotImplemented;
}

tresult PLUGIN_API GenericVst3Processor::getProgramInfo(Vst::ProgramListID, int32, Vst::CString, Vst::String128)
{
    return kNotImplemented;
}

tresult PLUGIN_API GenericVst3Processor::hasProgramPitchNames(Vst::ProgramListID, int32)
{
    return kNotImplemented;
}

tresult PLUGIN_API GenericVst3Processor::getProgramPitchName(Vst::ProgramListID, int32, int16, Vst::String128)
{
    return kNotImplemented;
}

Vst::UnitID PLUGIN_API GenericVst3Processor::getSelectedUnit()
{
    return selectedUnit_;
}

tresult PLUGIN_API GenericVst3Processor::selectUnit(Vst::UnitID unitId)
{
    // Any id is stored, without being checked against getUnitCount.
    selectedUnit_ = unitId;
    return kResultOk;
}

tresult PLUGIN_API GenericVst3Processor::getUnitByBus(Vst::MediaType type, Vst::BusDirection dir, int32 busIndex,
                                                      int32 channel, Vst::UnitID& unitId)
{
    // Only channel 0 of event input bus 0 belongs to the root unit.
    if (type == Vst::kEvent && dir == Vst::kInput && busIndex == 0 && channel == 0) {
        unitId = Vst::kRootUnitId;
        return kResultOk;
    }
    return kResultFalse;
}

tresult PLUGIN_API GenericVst3Processor::setUnitProgramData(int32, int32, IBStream*)
{
    return kNotImplemented;
}

// ----- NKS -----

intptr_t PLUGIN_API GenericVst3Processor::vendorSpecific(int32 index, intptr_t value, void* pointer, float opt)
{
    // Forwarded to the plug-in's effVendorSpecific; the answer is 0 when no plug-in is loaded.
    return dispatch(vst::effVendorSpecific, index, value, pointer, opt);
}

} // namespace qel
