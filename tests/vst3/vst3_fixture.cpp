// What the VST 3 wrapper's tests share: the fake plug-in under a prefix of the test's own, the
// recording host objects, and a test environment that installs the fake before any test runs.
#include "vst3_fixture.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace qel::test {

namespace fs = std::filesystem;
using namespace Steinberg;

// Sets up what the VST 3 wrapper tests share. A global test environment creates a per-process
// scratch prefix once, copies the fake plug-in into it and points the program-files variable at
// it. fakeControl lazily opens the fake to reach its control record. The rest implements the
// header's recording host objects: a host context that can also hand out an NKS host, a component
// handler and an NKS host that log every call, and event and parameter lists a test fills before
// processing. ProcessorFixture resets the fake's record before each test and tears down the
// processor it starts.
std::string scratchPrefix(const std::string& name)
{
    const char* scratch = std::getenv("TEST_TMPDIR");
    // TEST_TMPDIR is used when set, otherwise /tmp/. The process id keeps parallel test processes
    // apart, as in vst3-program-files-4242, and any leftover folder of that name is removed first.
    const fs::path prefix = fs::path(scratch ? scratch : "/tmp/") / (name + "-" + std::to_string(getpid()));
    fs::remove_all(prefix);
    fs::create_directories(prefix);
    return prefix.string();
}

std::string installFakePlugin(const std::string& prefix)
{
    const fs::path folder = fs::path(prefix) / "Qelmark" / "Korvex 2" / "bin64";
    fs::create_directories(folder);
    const fs::path target = folder / "Korvex 2 Shared.bin";
    // Any copy already at the target is replaced.
    fs::copy_file(KORVEX_FAKE_VST2, target, fs::copy_options::overwrite_existing);
    return target.string();
}

FakeVst2Control* fakeControlAt(const std::string& installedPath)
{
    // RTLD_NOLOAD only opens a library that is already loaded, so this answers null rather than
    // loading the fake.
    void* handle = dlopen(installedPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    auto control = reinterpret_cast<FakeVst2Control* (*)()>(dlsym(handle, "fakeVst2Control"));
    dlclose(handle); // only the reference NOLOAD added
    // A missing control symbol also gives null.
    return control ? control() : nullptr;
}

namespace {

// Set once by the environment before any test runs.
std::string gPrefix;
std::string gInstalled;

class FakeInstallation : public ::testing::Environment {
public:
    void SetUp() override
    {
        gPrefix = scratchPrefix("vst3-program-files");
        gInstalled = installFakePlugin(gPrefix);
        // The last argument 1 replaces any value the variable already had, so the process-wide
        // loader looks under this test's prefix.
        setenv("KORVEX_PROGRAM_FILES", gPrefix.c_str(), 1);
    }
};

// Registering during static initialisation makes the test runner call SetUp before the first test;
// the runner takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new FakeInstallation);

} // namespace

const std::string& processPrefix()
{
    return gPrefix;
}

FakeVst2Control& fakeControl()
{
    // The process-wide loader loads on the first initialize; the test needs the record before.
    static FakeVst2Control* control = [] {
        // RTLD_LOCAL keeps the fake's symbols out of the global scope. The handle is never closed,
        // so the record stays valid for the life of the process.
        void* handle = dlopen(gInstalled.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            throw std::runtime_error(std::string("the fake plug-in does not load: ") + dlerror());
        return reinterpret_cast<FakeVst2Control* (*)()>(dlsym(handle, "fakeVst2Control"))();
    }();
    return *control;
}

tresult PLUGIN_API TestHostContext::getName(Vst::String128 name)
{
    std::size_t i = 0;
    // At most 127 units are copied so that the terminator fits the 128-unit field; a 200-unit name
    // is cut to 127.
    for (; i < name_.size() && i < 127; ++i)
        name[i] = name_[i];
    name[i] = 0;
    return kResultOk;
}

tresult PLUGIN_API TestHostContext::queryInterface(const TUID id, void** obj)
{
    // The NKS host is offered only when one was given, and it gains a reference for the caller to
    // release; any other id goes to the base class.
    if (nksHost_ && FUnknownPrivate::iidEqual(id, nks::INKS1Host::iid)) {
        nksHost_->addRef();
        *obj = nksHost_;
        return kResultOk;
    }
    return HostApplication::queryInterface(id, obj);
}

tresult PLUGIN_API RecordingComponentHandler::beginEdit(Vst::ParamID id)
{
    // Edit calls are logged in order with their ids; begin and end log a value of 0.0.
    calls.push_back({"begin", static_cast<int32>(id), 0.0});
    return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::performEdit(Vst::ParamID id, Vst::ParamValue value)
{
    calls.push_back({"perform", static_cast<int32>(id), value});
    return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::endEdit(Vst::ParamID id)
{
    calls.push_back({"end", static_cast<int32>(id), 0.0});
    return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::restartComponent(int32 flags)
{
    // The flags are logged in the id slot.
    calls.push_back({"restart", flags, 0.0});
    return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::queryInterface(const TUID id, void** obj)
{
    if (FUnknownPrivate::iidEqual(id, FUnknown::iid) || FUnknownPrivate::iidEqual(id, Vst::IComponentHandler::iid)) {
        addRef();
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

intptr_t PLUGIN_API FakeNksHost::hostCallback(int32 code, int32 index, void* pointer, float value)
{
    // Every callback is logged and answered with answer, which is 7 unless the test changes it.
    calls.push_back({code, index, pointer, value});
    return answer;
}

tresult PLUGIN_API FakeNksHost::queryInterface(const TUID id, void** obj)
{
    if (FUnknownPrivate::iidEqual(id, FUnknown::iid) || FUnknownPrivate::iidEqual(id, nks::INKS1Host::iid)) {
        addRef();
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API TestEventList::getEvent(int32 index, Vst::Event& e)
{
    // An index out of range answers kInvalidArgument and leaves e untouched.
    if (index < 0 || index >= getEventCount())
        return kInvalidArgument;
    e = events[static_cast<std::size_t>(index)];
    return kResultOk;
}

tresult PLUGIN_API TestEventList::addEvent(Vst::Event& e)
{
    events.push_back(e);
    return kResultOk;
}

tresult PLUGIN_API TestEventList::queryInterface(const TUID, void** obj)
{
    *obj = nullptr;
    return kNoInterface;
}

Vst::Event noteOn(int32 offset, int16 channel, int16 pitch, float velocity, int32 length, uint16 flags)
{
    Vst::Event e = {};
    e.sampleOffset = offset;
    e.flags = flags;
    e.type = Vst::Event::kNoteOnEvent;
    // The fields follow the SDK's note-on order: channel, pitch, tuning 0, velocity, length, and a
    // note id of -1.
    e.noteOn = {channel, pitch, 0.0f, velocity, length, -1};
    return e;
}

Vst::Event noteOff(int32 offset, int16 channel, int16 pitch)
{
    Vst::Event e = {};
    e.sampleOffset = offset;
    e.type = Vst::Event::kNoteOffEvent;
    // Note-off order: channel, pitch, velocity 0.5, note id -1, tuning 0.
    e.noteOff = {channel, pitch, 0.5f, -1, 0.0f};
    return e;
}

tresult PLUGIN_API TestValueQueue::getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    // An index out of range answers kResultFalse here, not the event list's kInvalidArgument.
    if (index < 0 || index >= getPointCount())
        return kResultFalse;
    sampleOffset = points[static_cast<std::size_t>(index)].first;
    value = points[static_cast<std::size_t>(index)].second;
    return kResultOk;
}

tresult PLUGIN_API TestValueQueue::addPoint(int32 sampleOffset, Vst::ParamValue value, int32& index)
{
    // The count before appending is the new point's index.
    index = getPointCount();
    points.emplace_back(sampleOffset, value);
    return kResultOk;
}

tresult PLUGIN_API TestValueQueue::queryInterface(const TUID, void** obj)
{
    *obj = nullptr;
    return kNoInterface;
}

void TestParameterChanges::add(Vst::ParamID id, int32 offset, double value)
{
    // Each call makes a new queue even for an id already present, so two adds of one id give two
    // queues.
    queues.push_back(std::make_unique<TestValueQueue>(id));
    queues.back()->points.emplace_back(offset, value);
}

Vst::IParamValueQueue* PLUGIN_API TestParameterChanges::getParameterData(int32 index)
{
    return index >= 0 && index < getParameterCount() ? queues[static_cast<std::size_t>(index)].get() : nullptr;
}

Vst::IParamValueQueue* PLUGIN_API TestParameterChanges::addParameterData(const Vst::ParamID& id, int32& index)
{
    index = getParameterCount();
    queues.push_back(std::make_unique<TestValueQueue>(id));
    return queues.back().get();
}

tresult PLUGIN_API TestParameterChanges::queryInterface(const TUID, void** obj)
{
    *obj = nullptr;
    return kNoInterface;
}

void ProcessorFixture::SetUp()
{
    // Resets the fake's record so that answers set by an earlier test do not carry over.
    resetFakeVst2Control(control);
}

void ProcessorFixture::TearDown()
{
    // Only a processor that start created is terminated and released, whatever initialize
    // answered.
    if (processor) {
        processor->terminate();
        processor->release();
    }
    if (defaultContext)
        defaultContext->release();
}

tresult ProcessorFixture::start(FUnknown* context)
{
    if (!context) {
        // One default context per test, created when first needed; a context the caller passes is
        // used as given and is not released here.
        if (!defaultContext)
            defaultContext = new TestHostContext();
        context = defaultContext;
    }
    processor = new GenericVst3Processor();
    return processor->initialize(context);
}

FakeVst2Instance& ProcessorFixture::instance()
{
    // Reads the processor's plug-in handle as the fake's instance; it is meaningful only once
    // initialize has loaded the plug-in.
    return *reinterpret_cast<FakeVst2Instance*>(processor->plugin());
}

} // namespace qel::test
