// The one VST 3 object a host gets from the factory: component, audio processor, edit controller,
// unit information, MIDI mapping and NKS plug-in at once, driving one instance of the VST 2 plug-in.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "platform/vst2/vst2_interface.h"
#include "public.sdk/source/vst/vstbus.h"
#include "public.sdk/source/vst/vstparameters.h"
#include "vst3/nks_interfaces.h"

namespace qel {

// Only declared here; the processor holds a reference to a loader and never owns it.
class Vst2LibraryLoader;
class GenericVst3View;

// What the wrapper knows of one audio bus of the plug-in.
struct Vst3BusDescriptor {
    // The bus name handed to the host in its bus info.
    std::string name;
    // The channel count the plug-in announced for this bus; it starts at stereo until the
    // plug-in's own description replaces it.
    Steinberg::int32 declaredChannels = 2;
    // Starts equal to declaredChannels and may differ from it after the host chooses another
    // arrangement, so code reading a bus's width should use this field.
    Steinberg::int32 currentChannels = 2; // follows the host's arrangement
};

// A single FObject implements every face, so whichever interface the host asks for through
// queryInterface, all calls land on the same state. All faces share one reference count, and the
// component's state is also the controller's. The VST 2 plug-in lives in plugin_, and calls to it
// go through dispatch.
class GenericVst3Processor : public Steinberg::FObject,
                             public Steinberg::Vst::IEditController,
                             public Steinberg::Vst::IComponent,
                             public Steinberg::Vst::IAudioProcessor,
                             public Steinberg::Vst::IProcessContextRequirements,
                             public Steinberg::Vst::IMidiMapping,
                             public Steinberg::Vst::IUnitInfo,
                             public nks::INKS1Plugin {
public:
    // The number of MIDI events one block can carry. eventList_ is sized by this constant at
    // compile time, and nextEvent stops handing out slots at this limit, so extra events in a busy
    // block are dropped rather than overflowing.
    static constexpr Steinberg::int32 kEventCapacity = 10000;
    // A sample count for the scratch buffers, separate from the host's maximum block size held in
    // processSetup_.
    static constexpr Steinberg::int32 kScratchSamples = 4096;
    // The channel lists handed to processReplacing hold this many pointers per direction.
    static constexpr Steinberg::int32 kMaxChannelsPerDirection = 16;
    // "Internal MIDI" parameters per channel: controllers 0..127, channel pressure, pitch bend.
    static constexpr Steinberg::int32 kControllersPerChannel = 130;
    // MIDI channels 1 to 16, counted from zero in parameter arithmetic.
    static constexpr Steinberg::int32 kMidiChannels = 16;
    // 130 × 16 = 2080 parameters that carry MIDI controllers, pressure and pitch bend, placed
    // after the plug-in's own N parameters.
    static constexpr Steinberg::int32 kInternalMidiCount = kControllersPerChannel * kMidiChannels;

    // The process-wide loader, or another one (tests give a loader of their own).
    GenericVst3Processor();
    // The loader is held by reference in loader_, so it must outlive this processor.
    explicit GenericVst3Processor(Vst2LibraryLoader& loader);
    ~GenericVst3Processor() override;

    // Its own class name for FObject's type checks; asked for base classes, "FObject" too.
    static Steinberg::FClassID getFClassID() { return "QELGenericVst3Processor"; }
    Steinberg::FClassID isA() const override { return getFClassID(); }
    // Passes false, so isA matches only this class's own ID and never a base class name.
    bool isA(Steinberg::FClassID s) const override { return isTypeOf(s, false); }
    bool isTypeOf(Steinberg::FClassID s, bool askBaseClass = true) const override
    {
        // With askBaseClass true, an ID that is not this class's is passed on to FObject, which
        // checks its own chain.
        return classIDsEqual(s, getFClassID()) || (askBaseClass && FObject::isTypeOf(s, true));
    }
    // Routes addRef and release from every inherited interface to FObject's single counter, so the
    // object dies once, whichever face the host released last.
    REFCOUNT_METHODS(FObject)
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;

    // IPluginBase, shared by the component and controller faces.
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    // Pairs with initialize, which is shared by the component and controller faces, so it runs for
    // both roles.
    Steinberg::tresult PLUGIN_API terminate() override;

    // IComponent
    Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
    // Part of IComponent; the setting affects only how the host drives processing.
    Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
    Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
    Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo,
                                                 Steinberg::Vst::RoutingInfo& outInfo) override;
    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                              Steinberg::int32 index, Steinberg::TBool state) override;
    // Turning processing on or off is separate from setProcessing, which the host calls while the
    // component is active.
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    // IComponent's and IEditController's state operations share their signatures: the component's
    // state carries everything, the controller keeps none.
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    // Writes the same stream that setState reads back through readState.
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

    // IAudioProcessor
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                    Steinberg::Vst::SpeakerArrangement& arr) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    // Runs on the audio thread and does its work in processBlock.
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // IProcessContextRequirements
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override;

    // IEditController
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    // The count covers the plug-in's N parameters plus the MIDI and program or bypass entries that
    // buildParameterTable adds to parameters_.
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                        Steinberg::Vst::ParamValue valueNormalized,
                                                        Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                                        Steinberg::Vst::ParamValue& valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue plainValue) override;
    // Values come from parameters_, the container that buildParameterTable fills.
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) override;
    // The handler is stored as a raw pointer and given out by componentHandler() to the host
    // callback.
    Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    // A view created here becomes currentView_ until forgetView is called for it.
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    // IMidiMapping
    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                              Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                              Steinberg::Vst::ParamID& id) override;

    // IUnitInfo
    Steinberg::int32 PLUGIN_API getUnitCount() override;
    Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
    Steinberg::int32 PLUGIN_API getProgramListCount() override;
    Steinberg::tresult PLUGIN_API getProgramListInfo(Steinberg::int32 listIndex,
                                                     Steinberg::Vst::ProgramListInfo& info) override;
    Steinberg::tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                 Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                 Steinberg::Vst::CString attributeId,
                                                 Steinberg::Vst::String128 attributeValue) override;
    Steinberg::tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID listId,
                                                       Steinberg::int32 programIndex) override;
    Steinberg::tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID listId,
                                                      Steinberg::int32 programIndex, Steinberg::int16 midiPitch,
                                                      Steinberg::Vst::String128 name) override;
    Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override;
    // Stores the unit in selectedUnit_, which getSelectedUnit returns; it starts at 0.
    Steinberg::tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID unitId) override;
    Steinberg::tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                               Steinberg::int32 busIndex, Steinberg::int32 channel,
                                               Steinberg::Vst::UnitID& unitId) override;
    Steinberg::tresult PLUGIN_API setUnitProgramData(Steinberg::int32 listOrUnitId, Steinberg::int32 programIndex,
                                                     Steinberg::IBStream* data) override;

    // nks::INKS1Plugin
    intptr_t PLUGIN_API vendorSpecific(Steinberg::int32 index, intptr_t value, void* pointer, float opt) override;

    // What the wrapper's host callback reads and uses.
    vst::AEffect* plugin() const { return plugin_; }
    const std::string& hostName() const { return hostName_; }
    nks::INKS1Host* nksHost() const { return nksHost_; }
    Steinberg::Vst::IComponentHandler* componentHandler() const { return componentHandler_; }
    // Returns a pointer to a member, so the VST 2 side reads the very structure that
    // fillVstTimeInfo refreshes each block.
    vst::VstTimeInfo* timeInfo() { return &timeInfo_; }
    // Comes from processSetup_, which stays at the realtime default until setupProcessing replaces
    // it.
    Steinberg::int32 processMode() const { return processSetup_.processMode; }

    // The view made last by createView, until it is destroyed; the host callback resizes it.
    GenericVst3View* currentView() const { return currentView_.load(std::memory_order_acquire); }
    // Clears currentView_ for the given view so that the host callback stops resizing a destroyed
    // view.
    void forgetView(GenericVst3View* view);

    // The processor whose initialize is running on this thread, while the plug-in's entry runs.
    static GenericVst3Processor* initialisingOnThisThread();

    // Guarded descriptor lookups: an index outside the list is reported on stderr.
    std::string busName(Steinberg::Vst::BusDirection dir, Steinberg::int32 index) const;
    // Reads currentChannels from the matching descriptor list, the same guarded lookup that
    // busName uses.
    Steinberg::int32 busChannelCount(Steinberg::Vst::BusDirection dir, Steinberg::int32 index) const;

private:
    // All arguments after the opcode default to zero or null, so simple calls to the plug-in name
    // only the opcode.
    intptr_t dispatch(Steinberg::int32 opcode, Steinberg::int32 index = 0, intptr_t value = 0,
                      void* pointer = nullptr, float opt = 0.0f) const;
    // Asks the VST 2 plug-in whether it supports the given capability text.
    bool pluginCanDo(const char* text) const;
    // Fills the descriptors for one direction from what the plug-in reports; declareAudioBuses
    // covers both directions.
    void declareBusesFromPlugin(Steinberg::Vst::BusDirection dir);
    void declareAudioBuses();
    // withBypass decides whether a bypass entry is added, and bypassId_ records its id.
    void buildParameterTable(bool withBypass);
    // Maps a media type and a direction to one of the four bus lists below.
    Steinberg::Vst::BusList* busList(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir);
    std::vector<Vst3BusDescriptor>* descriptors(Steinberg::Vst::BusDirection dir);
    const std::vector<Vst3BusDescriptor>* descriptors(Steinberg::Vst::BusDirection dir) const;
    // The body of initialize; while it runs, initialisingOnThisThread can return this processor to
    // code that the plug-in entry calls.
    Steinberg::tresult initializeSteps(Steinberg::FUnknown* context);

    // Processing, on the audio thread.
    Steinberg::tresult processBlock(Steinberg::Vst::ProcessData& data);
    void fillVstTimeInfo(const Steinberg::Vst::ProcessData& data);
    // Takes note events from the host's input list and adds them to the event store through
    // nextEvent.
    void convertNoteEvents(const Steinberg::Vst::ProcessData& data);
    // Turns changes to the MIDI parameters into MIDI events in the same store, so their order
    // relative to notes has to be restored by sortEvents.
    void convertParameterChanges(const Steinberg::Vst::ProcessData& data);
    // Callers must check for null, which nextEvent returns once all kEventCapacity slots of the
    // block are taken.
    vst::VstMidiEvent* nextEvent(); // null once the store is full
    // A merge sort that uses sortScratch_ as its second list, so it needs no memory on the audio
    // thread.
    void sortEvents();
    void renderAudio(Steinberg::Vst::ProcessData& data);
    // Grows the scratch vectors to the given sample count before processing, so renderAudio never
    // allocates.
    void sizeScratchBuffers(std::size_t samples);

    // State.
    Steinberg::tresult readState(Steinberg::IBStream* state);
    // Takes the raw bytes of a VST 2 program or bank file, handed over by readState.
    Steinberg::tresult loadFxChunk(const unsigned char* data, std::size_t size);

    // A reference, so it cannot be reseated, and the loader must outlive this object.
    Vst2LibraryLoader& loader_;
    // Realtime, 32-bit float, a maximum block of 1024 and 44100 Hz until the host calls
    // setupProcessing.
    Steinberg::Vst::ProcessSetup processSetup_{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 1024, 44100.0};
    Steinberg::Vst::BusList audioInputs_{Steinberg::Vst::kAudio, Steinberg::Vst::kInput};
    Steinberg::Vst::BusList audioOutputs_{Steinberg::Vst::kAudio, Steinberg::Vst::kOutput};
    Steinberg::Vst::BusList eventInputs_{Steinberg::Vst::kEvent, Steinberg::Vst::kInput};
    Steinberg::Vst::BusList eventOutputs_{Steinberg::Vst::kEvent, Steinberg::Vst::kOutput};
    Steinberg::Vst::UnitID selectedUnit_ = 0;
    nks::INKS1Host* nksHost_ = nullptr;
    // Null until initialize has loaded the plug-in; every dispatch goes through it.
    vst::AEffect* plugin_ = nullptr;
    // Filled by fillVstTimeInfo on the audio thread and given to the plug-in through timeInfo().
    vst::VstTimeInfo timeInfo_{};
    // The block handed to the plug-in, with room for kEventCapacity pointers.
    std::unique_ptr<vst::VstEventsBlock<kEventCapacity>> eventList_;
    // Holds the events themselves; eventList_ points into this storage.
    std::unique_ptr<vst::VstMidiEvent[]> eventStore_;
    std::unique_ptr<vst::VstEvent*[]> sortScratch_; // the merge's second list, as long as the store
    std::string hostName_;
    // Atomic because currentView() may be read on a different thread from the one that calls
    // createView; it is loaded with acquire ordering.
    std::atomic<GenericVst3View*> currentView_{nullptr};
    std::vector<Vst3BusDescriptor> inputDescriptors_;
    std::vector<Vst3BusDescriptor> outputDescriptors_;
    // Scratch audio for channel pointers that have no host buffer behind them; it is grown by
    // sizeScratchBuffers.
    std::vector<float> monoOutputBuffer_;
    std::vector<float> discardBuffer_;
    std::vector<float> silenceBuffer_;
    // True when the plug-in reports itself as a synth.
    bool isSynth_ = false;
    bool receivesMidi_ = false;
    // The N MIDI parameters occupy ids N to N + 2079.
    Steinberg::int32 parameterCount_ = 0; // N: also the first "Internal MIDI" id
    // Stays -1 while there is no program change parameter.
    Steinberg::int32 programChangeId_ = -1;
    // Stays -1 unless buildParameterTable was called with withBypass set.
    Steinberg::int32 bypassId_ = -1;
    // The context given to initialize, held as a raw pointer.
    Steinberg::FUnknown* hostContext_ = nullptr;
    Steinberg::Vst::ParameterContainer parameters_;
    // Null until the host calls setComponentHandler.
    Steinberg::Vst::IComponentHandler* componentHandler_ = nullptr;
};

} // namespace qel
