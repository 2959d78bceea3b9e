// StandardModule: the base class of object-oriented modules, which live inside a CModule record
// and are driven through forwarding callbacks (see adapters.h).
#pragma once

#include "modular/module.h"

#include <cstdarg>
#include <iosfwd>
#include <vector>

namespace qel {

struct LinearRamp;
struct MidiEventList;

// Cursor over the extra arguments of an attachService call: each taker reads the arguments it
// expects, in order.
class ServiceArguments {
public:
    // Keeps a pointer to the caller's va_list, so the cursor is usable only while that variadic
    // call is running.
    explicit ServiceArguments(va_list* arguments) noexcept : arguments_(arguments) {}
    template <class T>
    T next() noexcept
    {
        // Each call consumes one argument. T must be the type after default argument promotion:
        // double rather than float, int rather than char or short.
        return va_arg(*arguments_, T);
    }

private:
    va_list* arguments_;
};

// Only a virtual destructor, so a module object can be deleted through this type.
class ModuleInterface {
public:
    virtual ~ModuleInterface() = default;
};

class StandardModule : public ModuleInterface {
public:
    // The largest chunk a block callback gets; the gate split's table is sized for it.
    static constexpr int kMaxChunk = 512;

    StandardModule() = default;
    ~StandardModule() override = default;
    StandardModule(const StandardModule&) = delete;
    StandardModule& operator=(const StandardModule&) = delete;

    virtual void readPortCounts(std::istream& in, int& inputs, int& outputs);
    virtual void setUp(std::istream& in) {}
    virtual void release() {}
    // The one pure virtual. Under the gate split, n is the segment's length and the port buffers
    // already start at the segment.
    virtual void process(int n) = 0;
    virtual void parameterChanged(int parameterId, int cause) {}
    virtual void afterLoad() {}
    virtual void reset();
    // 0 declines; by default every kind is declined, and attachService refuses every attachment.
    virtual int acceptsService(int kind) { return 0; }
    virtual bool attachService(int kind, ServiceArguments& arguments) { return false; }
    virtual void spare() {}
    virtual int notify(const char* text, int argument) { return 0; }
    // Runs instead of process during sleep calls once setSleepProcessing(true) is in effect; by
    // default it does nothing.
    virtual void processAsleep(int n) {}

    // Ports count from 1, as setAllPortsCarryEvents walks them; the sample buffers are shifted by
    // segmentOffset.
    float* inputBuffer(int n) const noexcept;
    float* outputBuffer(int n) const noexcept;
    MidiEventList* inputEvents(int n) const noexcept;
    MidiEventList* outputEvents(int n) const noexcept;
    bool isInputConnected(int n) const noexcept;
    bool isOutputConnected(int n) const noexcept;
    void setInputCarriesEvents(int n) noexcept;
    void setOutputCarriesEvents(int n) noexcept;
    void setAllPortsCarryEvents() noexcept;
    // Besides adding the parameter to the record, this collects the parameter's smoothing ramps,
    // which reset later snaps to their targets.
    void registerParameter(Parameter* parameter, uint32_t flags = 0);
    void sendParameterToHost(Parameter* parameter);
    void setStateVersion(int version) noexcept;
    int getStateVersion() const noexcept;
    void setSleepProcessing(bool on) noexcept;
    void processWithGateSplit(int n, bool normal);

    CModule* record() const noexcept { return record_; }
    int sampleRate() const noexcept { return sampleRate_; }
    // Equals the number of ramps collected by registerParameter.
    int rampCount() const noexcept { return rampCount_; }
    int gateInput() const noexcept { return gateInput_; }
    // Nonzero only while processWithGateSplit is between segments of a block.
    int segmentOffset() const noexcept { return segmentOffset_; }
    bool sleepProcessing() const noexcept { return sleepProcessing_; }

    // Set by the adapter factory before setUp.
    void bindRecord(CModule* record, int sampleRate) noexcept
    {
        record_ = record;
        sampleRate_ = sampleRate;
        // Starts with sleep processing off, so sleep calls run process until setSleepProcessing
        // turns it on.
        sleepProcessing_ = false;
    }
    LoadCallback savedLoadState() const noexcept { return savedLoadState_; }
    void setSavedLoadState(LoadCallback callback) noexcept { savedLoadState_ = callback; }

protected:
    // 0 turns the gate split off; any other value names the input port read as the gate.
    void setGateInput(int port) noexcept { gateInput_ = port; }

private:
    CModule* record_ = nullptr;
    // Default used until bindRecord gives the real rate.
    int sampleRate_ = 44100;
    // Smoothing states handed out by the registered parameters, in registration order.
    std::vector<LinearRamp*> ramps_;
    int rampCount_ = 0;
    LoadCallback savedLoadState_ = nullptr;
    bool sleepProcessing_ = false;
    int gateInput_ = 0;
    // Start of the current gate segment within the block, added to every sample-buffer pointer.
    int segmentOffset_ = 0;
};

} // namespace qel
