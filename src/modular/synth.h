// Synth: the frame that owns one module graph, hands it its services and runs it block by
// block in chunks of at most 512 samples. Building the graph is a subclass's business.
#pragma once

#include "modular/parameter_message.h"

#include <iosfwd>
#include <string>

namespace qel {

class AudioInSource;
class QelGuiQueueWriter;
class QelSynthQueue;
struct BufferPool;
struct CModule;
struct CSyncInputPort;
struct MidiInputState;
struct ModuleLink;
struct ModuleRegistry;

constexpr int kSynthChunkSize = 512;
constexpr int kOutputModeDefault = 2;

class Synth {
public:
    Synth();
    virtual ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    virtual bool init(void* reserved1, void* reserved2, QelGuiQueueWriter* hostWriter, QelSynthQueue* messageQueue,
                      int sampleRate, MidiInputState* midiInputState, CSyncInputPort* syncSource, int unused,
                      int reservedFlag);
    virtual void teardown();
    virtual int processDefault(MidiInputState* midi, float** outputs, int n, AudioInSource* inputSource);
    virtual int process(MidiInputState* midi, float** outputs, int n, AudioInSource* inputSource, int outputMode);
    virtual void beforeBlock(MidiInputState* midi, float** outputs, int n) {}
    virtual void afterBlock(MidiInputState* midi, float** outputs, int n) {}
    virtual void beforeChunk(MidiInputState* midi, float** outputs, int n) {}
    virtual void afterChunk(MidiInputState* midi, float** outputs, int n) {}
    virtual void republishParameters();
    virtual CModule* moduleById(int id);
    virtual int loadState(int moduleId, std::istream& in, bool resetAfter);
    virtual int saveState(int moduleId, std::ostream& out);
    virtual int loadStateAlt(int moduleId, std::istream& in, int extra);
    virtual int saveStateAlt(int moduleId, std::ostream& out, int extra);
    virtual void reset();
    virtual void reservedHook1() {}
    virtual void handleMidiControllers(MidiInputState* midi);
    virtual void setLearnMinimumToCurrent();
    virtual void setLearnMaximumToCurrent();
    virtual bool hasLearnLinks();
    virtual CModule* learnTargetModule();
    virtual int learnTargetParameter();
    virtual float getParameterValue(int moduleId, int parameterId);
    virtual void setParameterPosition(int moduleId, int parameterId, float position);
    virtual void setParameterPositionInt(int moduleId, int parameterId, int position);
    virtual void setParameterValue(int moduleId, int parameterId, float value);
    virtual void setParameterText(int moduleId, int parameterId, const char* text);
    virtual void reservedHook2() {}
    virtual bool build() = 0;
    virtual bool skipChunk(int n) { return false; }

    // Applies the links of list (channel index + 1) for a controller; true when one had a record.
    bool applyLearnLinks(int channelIndex, int controller, int value);
    // The owner's side of learning (between blocks). Arming takes one reference on each of the
    // channel states 0..15, which the learning step or the unlearning step gives back.
    void armLearn(MidiInputState* midi, int moduleId, int parameterId);
    void armUnlearn(MidiInputState* midi, int moduleId, int parameterId);
    // Passes the transport source on to every record of the run list that asks for kind 8.
    void attachSyncSourceToModules(CSyncInputPort* source);

    ModuleRegistry* registry() const noexcept { return registry_; }
    BufferPool* bufferPool() const noexcept { return bufferPool_; }
    ModuleLink* runList() const noexcept { return runList_; }
    int sampleRate() const noexcept { return sampleRate_; }
    int chunkSize() const noexcept { return chunkSize_; }
    bool fromHost() const noexcept { return fromHost_ != 0; }
    bool timeSaverOn() const noexcept { return timeSaverOn_ != 0; }
    void setMidiLinksEnabled(bool on) noexcept { midiLinksEnabled_ = on ? 1 : 0; }
    void setRepublishFlag(bool on) noexcept { republishFlag_ = on ? 1 : 0; }
    QelGuiQueueWriter* hostWriter() const noexcept { return hostWriter_; }

protected:
    void dispatch(ParameterMessage& message);
    // Builds the run list in pre-order (a record, its children, its following siblings).
    bool buildRunList(CModule* root);
    void freeServiceLists();

    uint8_t fromHost_ = 0;
    uint8_t learnPending_ = 0;
    uint8_t unlearnPending_ = 0;
    int32_t learnTargetModuleId_ = 0;
    int32_t learnTargetParameterId_ = 0;
    int32_t sampleRate_ = 44100;
    int32_t chunkSize_ = 1024;
    uint8_t midiLinksEnabled_ = 1;
    ModuleLink* runList_ = nullptr;
    QelGuiQueueWriter* hostWriter_ = nullptr;
    QelSynthQueue* messageQueue_ = nullptr;
    ModuleRegistry* registry_ = nullptr;
    ModuleLink* midiModules_ = nullptr;
    ModuleLink* outputModules_ = nullptr;
    ModuleLink* inputModules_ = nullptr;
    BufferPool* bufferPool_ = nullptr;
    uint8_t republishFlag_ = 1;
    ParameterMessage textMessage_;
    std::string text_;
    uint8_t timeSaverOn_ = 0;
    MidiInputState* midiInputState_ = nullptr;
    CSyncInputPort* syncSource_ = nullptr;
    void* reserved1_ = nullptr;
    void* reserved2_ = nullptr;
    int reservedFlag_ = 0;
};

} // namespace qel
