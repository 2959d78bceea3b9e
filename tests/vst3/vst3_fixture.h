// What the VST 3 wrapper's tests share: the fake VST 2 plug-in installed under a program-files
// prefix of the test's own, a host context, a component handler and an NKS host that record.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fake_vst2/fake_vst2_control.h"
#include "platform/vst2/host_codes.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "vst3/generic_vst3_processor.h"
#include "vst3/nks_interfaces.h"

namespace qel::test {

// A program-files prefix of this process (its name holds the process id).
std::string scratchPrefix(const std::string& name);
// Copies the fake plug-in to <prefix>/Qelmark/Korvex 2/bin64/Korvex 2 Shared.bin; answers that path.
std::string installFakePlugin(const std::string& prefix);
// The control record of the fake loaded from that path; null when it is not loaded.
FakeVst2Control* fakeControlAt(const std::string& installedPath);
// The fake behind the process-wide loader (the prefix the test environment installed).
FakeVst2Control& fakeControl();
const std::string& processPrefix();

// The subset's host application, with a name of the test's choice and, when given, an NKS host.
class TestHostContext : public Steinberg::Vst::HostApplication {
public:
    explicit TestHostContext(std::u16string name = u"Test Host", nks::INKS1Host* nksHost = nullptr)
        : name_(std::move(name)), nksHost_(nksHost)
    {
    }
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID id, void** obj) override;
    // The subset's host application counts no references; this one is freed by its last release.
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references_; }
    Steinberg::uint32 PLUGIN_API release() override
    {
        const Steinberg::uint32 left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::u16string name_;
    nks::INKS1Host* nksHost_;
    std::atomic<Steinberg::uint32> references_{1};
};

struct HandlerCall {
    std::string what; // "begin", "perform", "end", "restart"
    Steinberg::int32 id;
    double value;
    bool operator==(const HandlerCall&) const = default;
};

class RecordingComponentHandler : public Steinberg::Vst::IComponentHandler {
public:
    std::vector<HandlerCall> calls;
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID id, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return --references; }
    Steinberg::uint32 references = 1;
};

class FakeNksHost : public nks::INKS1Host {
public:
    struct Call {
        Steinberg::int32 code;
        Steinberg::int32 index;
        void* pointer;
        float value;
    };
    std::vector<Call> calls;
    intptr_t answer = 7;
    intptr_t PLUGIN_API hostCallback(Steinberg::int32 code, Steinberg::int32 index, void* pointer, float value) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID id, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return --references; }
    Steinberg::uint32 references = 1;
};

// A host's event list for one block; filled before processing, so reading it allocates nothing.
class TestEventList : public Steinberg::Vst::IEventList {
public:
    std::vector<Steinberg::Vst::Event> events;
    Steinberg::int32 PLUGIN_API getEventCount() override { return static_cast<Steinberg::int32>(events.size()); }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

Steinberg::Vst::Event noteOn(Steinberg::int32 offset, Steinberg::int16 channel, Steinberg::int16 pitch, float velocity,
                             Steinberg::int32 length = 0, Steinberg::uint16 flags = 0);
Steinberg::Vst::Event noteOff(Steinberg::int32 offset, Steinberg::int16 channel, Steinberg::int16 pitch);

class TestValueQueue : public Steinberg::Vst::IParamValueQueue {
public:
    explicit TestValueQueue(Steinberg::Vst::ParamID id) : id_(id) {}
    std::vector<std::pair<Steinberg::int32, double>> points;
    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id_; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return static_cast<Steinberg::int32>(points.size()); }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    Steinberg::Vst::ParamID id_;
};

class TestParameterChanges : public Steinberg::Vst::IParameterChanges {
public:
    std::vector<std::unique_ptr<TestValueQueue>> queues;
    // Appends a queue for the id with one point.
    void add(Steinberg::Vst::ParamID id, Steinberg::int32 offset, double value);
    Steinberg::int32 PLUGIN_API getParameterCount() override { return static_cast<Steinberg::int32>(queues.size()); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

// One processor of the process-wide loader, initialised on a fresh fake (its answers set first by
// the test) and terminated and released at the end.
class ProcessorFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Creates and initialises the processor; answers initialize's result.
    Steinberg::tresult start(Steinberg::FUnknown* context = nullptr);
    FakeVst2Instance& instance(); // the fake instance of this processor

    FakeVst2Control& control = fakeControl();
    GenericVst3Processor* processor = nullptr;
    TestHostContext* defaultContext = nullptr;
};

} // namespace qel::test
