// What the VST 3 wrapper's tests share: the fake VST 2 plug-in installed under a program-files
// prefix of the test's own, a host context, a component handler and an NKS host that record.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_vst2/fake_vst2_control.h"
#include "platform/vst2/host_codes.h"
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

private:
    std::u16string name_;
    nks::INKS1Host* nksHost_;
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
