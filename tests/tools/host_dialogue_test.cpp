// The built VST 2 library's dialogue with its host, driven through VSTPluginMain with a host
// callback of this file's own: can-do answers, names and pins, vendor requests, the recognition of
// the program's own hosts, the editor frame, and the NKS service and the scripts' library "host".
// The fixture controller's state text is a Lua probe, so the scripts answer through the chunks.
#include "platform/vst2/host_codes.h"
#include "platform/vst2/vst2_interface.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qel::tools {
namespace {

const std::string kPlugin = KORVEX_VST2_PLUGIN;
const std::string kVariant =
    KORVEX_SOURCE_DIR + "/tests/plugin_frame/fixtures/plugin_variants/host_dialogue";

constexpr int32_t kNksNotePressed = 0x4B490013;
constexpr int32_t kNksNoteColour = 0x4B490014;
constexpr int32_t kNksNoteName = 0x4B490015;
constexpr int32_t kNksNoteKind = 0x4B49001B;

struct HostSetup {
    bool hasProduct = true;
    std::string product = "Dialogue Test Host";
    std::string vendor = "Qelmark Tests";
    std::set<std::string> canDo{"sizeWindow"};
    bool acceptsSizeWindow = true;
    // Answers the private recognition of the program's own hosts, with this plug-in format.
    bool ownHost = false;
    std::string format;
};

// A vendor-specific request the plug-in sent, with the bytes of its payload.
struct VendorRequest {
    int32_t opcode;
    std::string payload;
};

// One plug-in instance of the built library under a host of this test. Instances may live side
// by side: the host callback finds each by its effect (the one being made by the one being made).
class FakeHost {
public:
    explicit FakeHost(HostSetup setup = {}) : setup_(std::move(setup))
    {
        setenv("KORVEX_PROGRAM_FILES", kVariant.c_str(), 1);
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
        library_ = dlopen(kPlugin.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library_) {
            ADD_FAILURE() << dlerror();
            return;
        }
        using Entry = vst::AEffect* (*)(vst::audioMasterCallback);
        auto entry = reinterpret_cast<Entry>(dlsym(library_, "VSTPluginMain"));
        {
            std::lock_guard<std::mutex> hold(hostsMutex_);
            constructing_ = this;
        }
        vst::AEffect* const effect = entry ? entry(&FakeHost::callback) : nullptr;
        {
            std::lock_guard<std::mutex> hold(hostsMutex_);
            constructing_ = nullptr;
            effect_ = effect;
            hosts_.push_back(this);
        }
        EXPECT_NE(effect_, nullptr);
    }
    ~FakeHost()
    {
        if (effect_)
            effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
        bool last = false;
        {
            std::lock_guard<std::mutex> hold(hostsMutex_);
            hosts_.erase(std::remove(hosts_.begin(), hosts_.end(), this), hosts_.end());
            last = hosts_.empty();
        }
        if (library_)
            dlclose(library_);
        if (last)
            unsetenv("KORVEX_PROGRAM_FILES");
    }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
    }
    intptr_t canDo(const char* text) { return dispatch(vst::effCanDo, 0, 0, const_cast<char*>(text)); }

    // Runs code in the controller's Lua state (as a restored state) and answers what it returned.
    std::string probe(const std::string& code)
    {
        dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(code.size()), const_cast<char*>(code.data()));
        void* data = nullptr;
        const intptr_t size = dispatch(vst::effGetChunk, 0, 0, &data);
        return size > 0 && data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : "";
    }
    // Runs the probe until its answer is accepted (a limit only guards against a hang); whether it
    // was. Each run restores a state, so the probe runs every 10 ms rather than every millisecond.
    bool waitForProbe(const std::string& code, const std::function<bool(const std::string& answer)>& accepted)
    {
        return test::waitFor([&] { return accepted(probe(code)); }, test::kHangGuardMilliseconds, 10);
    }
    // Waits for the probe to answer expected; answers its last answer.
    std::string awaitProbe(const std::string& code, const std::string& expected)
    {
        std::string answer;
        waitForProbe(code, [&](const std::string& latest) {
            answer = latest;
            return answer == expected;
        });
        return answer;
    }
    // Called with each vendor request the plug-in sends, on the thread that sends it, after it
    // was noted.
    void onVendorRequest(std::function<void(const VendorRequest&)> watch)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        vendorWatch_ = std::move(watch);
    }

    std::vector<VendorRequest> vendorRequests()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return vendorRequests_;
    }
    void clearRequests()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        vendorRequests_.clear();
        sizeWindowCalls_.clear();
    }
    std::vector<std::pair<int32_t, intptr_t>> sizeWindowCalls()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return sizeWindowCalls_;
    }
    vst::AEffect* effect() const { return effect_; }

private:
    static FakeHost* hostOf(vst::AEffect* effect)
    {
        std::lock_guard<std::mutex> hold(hostsMutex_);
        for (FakeHost* host : hosts_)
            if (effect && host->effect_ == effect)
                return host;
        return constructing_;
    }

    static intptr_t callback(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float)
    {
        FakeHost* host = hostOf(effect);
        if (!host)
            return 0;
        const HostSetup& setup = host->setup_;
        auto writeText = [ptr](const std::string& text) {
            vst::vstStrncpy(static_cast<char*>(ptr), text.c_str(), 63);
            return intptr_t{1};
        };
        switch (opcode) {
        case vst::audioMasterVersion:
            return vst::kVstVersion;
        case vst::audioMasterGetProductString:
            return setup.hasProduct ? writeText(setup.product) : 0;
        case vst::audioMasterGetVendorString:
            return writeText(setup.vendor);
        case vst::audioMasterCanDo:
            return ptr && setup.canDo.count(static_cast<const char*>(ptr)) ? 1 : 0;
        case vst::audioMasterSizeWindow: {
            std::lock_guard<std::mutex> hold(host->mutex_);
            host->sizeWindowCalls_.emplace_back(index, value);
            return setup.acceptsSizeWindow ? 1 : 0;
        }
        case vst::audioMasterVendorSpecific:
            if (index == vst::kOwnHostQuery)
                return setup.ownHost ? vst::kOwnHostReply : 0;
            if (index == vst::kPluginFormatQuery) {
                if (!setup.ownHost || setup.format.empty())
                    return 0;
                return writeText(setup.format);
            }
            {
                const VendorRequest request{
                    index, ptr ? std::string(static_cast<const char*>(ptr), static_cast<std::size_t>(value)) : ""};
                std::function<void(const VendorRequest&)> watch;
                {
                    std::lock_guard<std::mutex> hold(host->mutex_);
                    host->vendorRequests_.push_back(request);
                    watch = host->vendorWatch_;
                }
                if (watch)
                    watch(request);
            }
            return 1;
        default:
            return 0;
        }
    }

    static inline std::mutex hostsMutex_;
    static inline std::vector<FakeHost*> hosts_;
    static inline FakeHost* constructing_ = nullptr;
    HostSetup setup_;
    void* library_ = nullptr;
    vst::AEffect* effect_ = nullptr;
    std::mutex mutex_;
    std::vector<VendorRequest> vendorRequests_;
    std::vector<std::pair<int32_t, intptr_t>> sizeWindowCalls_;
    std::function<void(const VendorRequest&)> vendorWatch_;
};

std::string bytes(std::initializer_list<int> values)
{
    std::string text;
    for (int v : values)
        text += static_cast<char>(v);
    return text;
}

TEST(HostDialogueTest, AnswersEveryCanDo)
{
    FakeHost host;
    const struct {
        const char* text;
        intptr_t answer;
    } cases[] = {
        {"receiveVstEvent", 1},  {"receiveVstEvents", 1}, {"receiveVstMidiEvent", 1}, {"receiveVstMidiEvents", 1},
        {"receiveVstTimeInfo", 1}, {"bypass", 0},         {"useCocoa", 1},            {"NKSCallbacks", 1},
        {"hasCockosViewAsConfig", static_cast<intptr_t>(0xbeef0000u)},
        {"qelIsRunningOnVST3Wrapper", 1},
        {"sendVstEvents", 0},    {"receiveVstEvents ", 0}, {"", 0},                   {"qelIOConfig", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host.canDo(c.text), c.answer) << '"' << c.text << '"';
    EXPECT_EQ(host.dispatch(vst::effCanDo, 0, 0, nullptr), 0);
}

TEST(HostDialogueTest, NamesVendorVersionAndPins)
{
    FakeHost host;
    const struct {
        int32_t opcode;
        std::string text;
    } texts[] = {
        {vst::effGetEffectName, "Korvex 2"}, {vst::effGetProductString, "Korvex 2"}, {vst::effGetVendorString, "Qelmark"}};
    for (const auto& t : texts) {
        char field[80];
        std::memset(field, 'x', sizeof(field));
        EXPECT_EQ(host.dispatch(t.opcode, 0, 0, field), 1);
        EXPECT_EQ(std::string(field), t.text);
    }
    EXPECT_EQ(host.dispatch(vst::effGetVendorVersion), 0x00020305);
    EXPECT_EQ(host.dispatch(vst::effGetNumMidiInputChannels), 1);
    EXPECT_EQ(host.dispatch(vst::effSetBypass, 0, 1), 0);

    for (int32_t index : {0, 1}) {
        vst::VstPinProperties pin{};
        std::memset(&pin, 0x55, sizeof(pin));
        ASSERT_EQ(host.dispatch(vst::effGetOutputProperties, index, 0, &pin), 1);
        EXPECT_STREQ(pin.label, index == 0 ? "Korvex 2 1" : "Korvex 2 2");
        EXPECT_EQ(pin.flags, vst::kVstPinIsActive | vst::kVstPinIsStereo);
        EXPECT_EQ(pin.arrangementType, 0x55555555) << "no other field is written";
    }
    vst::VstPinProperties pin{};
    EXPECT_EQ(host.dispatch(vst::effGetOutputProperties, 2, 0, &pin), 0);
    EXPECT_EQ(host.dispatch(vst::effGetOutputProperties, -1, 0, &pin), 0);
    EXPECT_EQ(host.dispatch(vst::effGetInputProperties, 0, 0, &pin), 0);
}

TEST(HostDialogueTest, VendorRequestsWriteWithinTheFieldAndAlwaysTerminate)
{
    FakeHost host;
    auto request = [&host](int32_t opcode, intptr_t index, char* field, float option) {
        return host.dispatch(vst::effVendorSpecific, opcode, index, field, option);
    };
    // The product string: a 16-byte field, padded with zeros.
    char field[48];
    std::memset(field, 'x', sizeof(field));
    EXPECT_EQ(request(vst::kVendorProductString, 0, field, 0.0f), 1);
    EXPECT_EQ(std::string(field, 17), std::string("Korvex2") + std::string(9, '\0') + "x");
    EXPECT_EQ(request(vst::kVendorProductString, 0, nullptr, 0.0f), 0);

    // Long parameter names: group " - " full name, in a buffer of option bytes.
    const std::string longName = "Osc - " + std::string("Wave shape Wave shape Wave shape Wave shape Wave shape ")
                               + "Wave shape Wave shape ";
    const struct {
        intptr_t index;
        float option;
        bool answered;
        std::string written; // then untouched ('x')
    } cases[] = {
        {0, 32.0f, true, "Filter - Cutoff" + std::string(16, '\0')},
        {0, 32.9f, true, "Filter - Cutoff" + std::string(16, '\0')},
        // option - 1 bytes are written; a text that fills them gives its last byte to the terminator.
        {0, 8.0f, true, std::string("Filter") + '\0'},
        {0, 16.0f, true, std::string("Filter - Cutof") + '\0'},
        {0, 2.0f, true, std::string(1, '\0')},
        {1, 20.0f, true, "Tone - Tone Switch" + std::string(1, '\0')},
        {3, 8.0f, true, std::string(" - ") + std::string(4, '\0')}, // its information failed
        {4, 40.0f, true, longName.substr(0, 38) + '\0'},
        // No room for a terminated text.
        {0, 1.9f, false, ""},
        {0, 0.5f, false, ""},
        {0, 0.0f, false, ""},
        {0, -4.0f, false, ""},
        {5, 32.0f, false, ""},
        {-1, 32.0f, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "parameter " << c.index << " option " << c.option);
        std::memset(field, 'x', sizeof(field));
        EXPECT_EQ(request(vst::kVendorLongParameterName, c.index, field, c.option), c.answered ? 1 : 0);
        EXPECT_EQ(std::string(field, c.written.size() + 1), c.written + "x");
    }
    EXPECT_EQ(request(vst::kVendorLongParameterName, 0, nullptr, 32.0f), 0);

    // The NKS host queries fill the host's result record; without a record they answer 0.
    const struct {
        int32_t opcode;
        intptr_t answer;
        std::string record; // first 10 bytes
    } queries[] = {
        {0x4E49001C, 1, bytes({1, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'})},
        {0x4E490020, 1, bytes({1, 0, 0, 0, 0, 0, 0, 0, 'x', 'x'})},
        {0x4E69001C, 1, bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 'x'})},
        {0x4E690020, 1, bytes({8, 0, 0, 0, 0, 0, 0, 0, 1, 'x'})},
        {0x6E690020, 1, std::string(10, 'x')},
        {0x12345678, 0, std::string(10, 'x')},
    };
    for (const auto& q : queries) {
        SCOPED_TRACE(testing::Message() << std::hex << q.opcode);
        std::memset(field, 'x', sizeof(field));
        EXPECT_EQ(request(q.opcode, 0, field, 0.0f), q.answer);
        EXPECT_EQ(std::string(field, 10), q.record);
        EXPECT_EQ(request(q.opcode, 0, nullptr, 0.0f), q.opcode == 0x6E690020 ? 1 : 0);
    }
}

TEST(HostDialogueTest, TheStandaloneHostIsKnownToTheScriptsForTheRestOfTheProcess)
{
    // Keeps the library loaded between the instances: the flag belongs to the process.
    void* pin = dlopen(kPlugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(pin, nullptr);
    {
        FakeHost host;
        EXPECT_EQ(host.probe("return QEL_IS_STANDALONE"), "false");
    }
    {
        HostSetup setup;
        setup.product = "QEL Universal Host";
        FakeHost host(setup);
        EXPECT_EQ(host.probe("return tostring(QEL_IS_STANDALONE) .. ' ' .. plugInHostName"),
                  "true QEL Universal Host");
    }
    {
        FakeHost host;
        EXPECT_EQ(host.probe("return QEL_IS_STANDALONE"), "true");
    }
    dlclose(pin);
}

TEST(HostDialogueTest, InsideTheVst3WrapperResizingAlwaysSucceeds)
{
    const std::string resize = "return host.resizeWindow(300, 200)";
    {
        // A refusing host: the editor keeps the size the host shows.
        HostSetup setup;
        setup.acceptsSizeWindow = false;
        FakeHost host(setup);
        testing::internal::CaptureStderr();
        EXPECT_EQ(host.probe(resize), "false");
        testing::internal::GetCapturedStderr();
        vst::ERect* rect = nullptr;
        ASSERT_EQ(host.dispatch(vst::effEditGetRect, 0, 0, &rect), 1);
        EXPECT_EQ(rect->right, 960);
        EXPECT_EQ(rect->bottom, 600);

        // The wrapper's can-do: from then on the editor takes the size whatever the host says.
        EXPECT_EQ(host.canDo("qelIsRunningOnVST3Wrapper"), 1);
        EXPECT_EQ(host.probe(resize), "true");
        ASSERT_EQ(host.dispatch(vst::effEditGetRect, 0, 0, &rect), 1);
        EXPECT_EQ(rect->right, 300);
        EXPECT_EQ(rect->bottom, 200);
        const auto calls = host.sizeWindowCalls();
        ASSERT_EQ(calls.size(), 2u) << "the host is asked every time";
        EXPECT_EQ(calls[1], (std::pair<int32_t, intptr_t>(300, 200)));
    }
    const struct {
        const char* name;
        bool ownHost;
        std::string format;
        std::string vendor;
        std::string product;
        std::string resized;
    } hosts[] = {
        {"own host, wrapper format", true, "VST3", "Qelmark Tests", "Dialogue Test Host", "true"},
        {"own host, no format", true, "", "Qelmark Tests", "Dialogue Test Host", "false"},
        {"Brindle vendor", false, "", "Brindle Audio", "Dialogue Test Host", "true"},
        {"Brindle product", false, "", "Qelmark Tests", "Brindle Live", "true"},
    };
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.name);
        HostSetup setup;
        setup.acceptsSizeWindow = false;
        setup.ownHost = h.ownHost;
        setup.format = h.format;
        setup.vendor = h.vendor;
        setup.product = h.product;
        FakeHost host(setup);
        testing::internal::CaptureStderr();
        EXPECT_EQ(host.probe(resize), h.resized);
        testing::internal::GetCapturedStderr();
    }
}

TEST(HostDialogueTest, HostWithoutSizeWindowIsToldAndArgumentsAreChecked)
{
    HostSetup setup;
    setup.canDo = {};
    FakeHost host(setup);
    testing::internal::CaptureStderr();
    EXPECT_EQ(host.probe("return host.resizeWindow(320, 240)"), "true");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Host does not support sizeWindow, trying anyway.\n");
    const std::string answer = host.probe("return host.resizeWindow('wide', 240)");
    EXPECT_NE(answer.find("bad argument #1 to 'resizeWindow'"), std::string::npos) << answer;
}

TEST(HostDialogueTest, WithoutAnXServerTheEditorFailsCleanlyAndThePluginGoesOn)
{
    // The screen is measured once per process, at the instance's construction.
    unsetenv("DISPLAY");
    FakeHost host;
    EXPECT_NE(host.effect()->flags & vst::effFlagsHasEditor, 0);
    vst::ERect* rect = nullptr;
    ASSERT_EQ(host.dispatch(vst::effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->right, 960); // 640 x 1.5, unscaled by a screen there is none of
    EXPECT_EQ(rect->bottom, 600);
    testing::internal::CaptureStderr();
    int window = 0;
    EXPECT_EQ(host.dispatch(vst::effEditOpen, 0, 0, &window), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot open"), std::string::npos) << said;
    EXPECT_NE(said.find("no X server"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    host.dispatch(vst::effEditIdle);
    host.dispatch(vst::effEditClose);
    vst::VstKeyCode none{};
    EXPECT_EQ(host.dispatch(vst::effEditKeyDown, none.character, none.virt), 0);
    // The instance still answers and renders.
    EXPECT_EQ(host.probe("return 6 * 7"), "42");
    host.dispatch(vst::effMainsChanged, 0, 1);
    std::vector<float> left(256, 1.0f), right(256, 1.0f);
    float* outputs[] = {left.data(), right.data()};
    host.effect()->processReplacing(host.effect(), nullptr, outputs, 256);
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
    host.dispatch(vst::effMainsChanged, 0, 0);
}

// A second instance under an NKS host whose main-thread callback asks for the next one each time,
// so that every tick of its timer runs it. The process has one timer thread, which serves the
// timers of all instances one tick at a time in the order they are due; every NKS timer has the
// same period. After the clock's callback ran four more times, at least three of its ticks were
// taken after the call, the last one due more than a period after it: every other instance's
// timer, due within a period, had a tick served in between.
class NksClock {
public:
    NksClock() : host_(setup())
    {
        host_.dispatch(vst::effOpen);
        EXPECT_EQ(host_.probe("heartbeat = true host.requestNKSMainThreadCallback() return 'ticking'"), "ticking");
    }
    testing::AssertionResult passTicks()
    {
        const int from = callbacks(host_.probe(kCallbacks));
        if (host_.waitForProbe(kCallbacks, [&](const std::string& answer) { return callbacks(answer) >= from + 4; }))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << test::notWithinGuard("four ticks of the clock instance");
    }

private:
    static HostSetup setup()
    {
        HostSetup setup;
        setup.canDo = {"NIMKPIVendorSpecificCallbacks"};
        return setup;
    }
    static constexpr const char* kCallbacks = "return nksCallbacks";
    static int callbacks(const std::string& answer) { return std::atoi(answer.c_str()); }

    FakeHost host_;
};

// A list of 128 note entries in Lua, built by a function of the note (0-based) that returns the
// entry's Lua text.
std::string noteList(const std::string& entryOfNote, int count = 128)
{
    return "local list = {} for note = 0, " + std::to_string(count - 1) + " do list[note + 1] = " + entryOfNote
         + " end ";
}

TEST(HostDialogueTest, AnNksHostGetsNoteInformationAndMainThreadCallbacks)
{
    HostSetup setup;
    setup.canDo = {"sizeWindow", "NIMKPIVendorSpecificCallbacks"};
    FakeHost host(setup);
    EXPECT_EQ(host.probe("return host.supportsNKS()"), "false") << "not before the host opens the plug-in";
    host.dispatch(vst::effOpen);
    EXPECT_EQ(host.probe("return tostring(host.supportsNKS()) .. ' ' .. enableNKSCalls"), "true 1");

    // Note information: colour, key kind and name of every note, in note order.
    host.clearRequests();
    const std::string entries =
        "(note == 0 and {'Red', 'Default', 'C-1'}) or (note == 1 and {'Inactive', 'Control', string.rep('n', 200)})"
        " or (note == 2 and {'Turquois', 'Default'}) or (note == 3 and {'Fuchsia', 'Control', 42})"
        " or {'Default', 'Default', 'x'}";
    EXPECT_EQ(host.probe(noteList(entries) + "host.setNKSNoteInfo(list) return 'sent'"), "sent");
    std::vector<VendorRequest> sent = host.vendorRequests();
    ASSERT_EQ(sent.size(), 3u * 128u);
    const struct {
        std::size_t request;
        int32_t opcode;
        std::string payload;
    } expected[] = {
        {0, kNksNoteColour, bytes({0, 0})},
        {1, kNksNoteKind, bytes({0, 0})},
        {2, kNksNoteName, bytes({0}) + "C-1" + std::string(126, '\0')},
        {3, kNksNoteColour, bytes({1, 17})},
        {4, kNksNoteKind, bytes({1, 1})},
        {5, kNksNoteName, bytes({1}) + std::string(128, 'n') + std::string(1, '\0')},
        {6, kNksNoteColour, bytes({2, 8})},
        {8, kNksNoteName, bytes({2}) + std::string(129, '\0')},
        {9, kNksNoteColour, bytes({3, 15})},
        {11, kNksNoteName, bytes({3}) + "42" + std::string(127, '\0')},
        {381, kNksNoteColour, bytes({127, 16})},
        {383, kNksNoteName, bytes({127}) + "x" + std::string(128, '\0')},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.request);
        EXPECT_EQ(sent[e.request].opcode, e.opcode);
        EXPECT_EQ(sent[e.request].payload, e.payload);
    }

    // Wrong lists raise the script's errors; nothing goes out for the entries after a bad one.
    const struct {
        std::string code;
        std::string error;
        std::size_t requests;
    } wrong[] = {
        {"host.setNKSNoteInfo('all red')", "expected table as first argument of setNKSNoteInfo", 0},
        {noteList("{'Red', 'Default', ''}", 127) + "host.setNKSNoteInfo(list)",
         "note color list must have 128 entries in setNKSNoteInfo", 0},
        {noteList("note == 5 and {'Crimson', 'Default'} or {'Red', 'Default'}") + "host.setNKSNoteInfo(list)",
         "invalid option", 15},
        {noteList("note == 2 and {'Red', 'Pedal'} or {'Red', 'Default'}") + "host.setNKSNoteInfo(list)",
         "invalid option", 7},
    };
    for (const auto& w : wrong) {
        host.clearRequests();
        const std::string answer = host.probe(w.code);
        EXPECT_NE(answer.find(w.error), std::string::npos) << answer;
        EXPECT_EQ(host.vendorRequests().size(), w.requests) << w.error;
    }

    // Pressed keys: the note's low byte.
    host.clearRequests();
    host.probe("host.setNKSNotePressed(60, true) host.setNKSNotePressed(300, false)");
    sent = host.vendorRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].opcode, kNksNotePressed);
    EXPECT_EQ(sent[0].payload, bytes({60, 1}));
    EXPECT_EQ(sent[1].payload, bytes({44, 0}));

    // A request runs the callback once, at a tick; requests made while it runs (three here), when
    // no tick can come between them, run it once more at a following tick. Later ticks run nothing.
    NksClock clock;
    EXPECT_EQ(host.probe("host.requestNKSMainThreadCallback() return nksCallbacks"), "0");
    EXPECT_EQ(host.awaitProbe("return nksCallbacks", "1"), "1") << test::neverCame("the callback");
    ASSERT_TRUE(clock.passTicks());
    EXPECT_EQ(host.probe("return nksCallbacks"), "1");
    host.probe("requestsDuringCallback = 3 host.requestNKSMainThreadCallback()");
    EXPECT_EQ(host.awaitProbe("return nksCallbacks", "3"), "3") << test::neverCame("two more callbacks");
    ASSERT_TRUE(clock.passTicks());
    EXPECT_EQ(host.probe("return nksCallbacks"), "3");
}

TEST(HostDialogueTest, WithoutNksTheNksFunctionsDoNothing)
{
    FakeHost host; // does not answer the NKS can-do
    host.dispatch(vst::effOpen);
    host.clearRequests();
    EXPECT_EQ(host.probe(noteList("{'Red', 'Default'}", 127) + "host.setNKSNoteInfo(list) "
                         "host.setNKSNoteInfo(nil) host.setNKSNotePressed(60, true) "
                         "for i = 1, 3 do host.requestNKSMainThreadCallback() end "
                         "return tostring(host.supportsNKS()) .. ' ' .. enableNKSCalls"),
              "false 0");
    NksClock clock; // an instance of a host that does answer it
    ASSERT_TRUE(clock.passTicks());
    EXPECT_EQ(host.probe("return nksCallbacks"), "0");
    EXPECT_TRUE(host.vendorRequests().empty());
}

TEST(HostDialogueTest, ClosingAnNksInstanceWhileItsTimerRunsIsClean)
{
    HostSetup setup;
    setup.canDo = {"NIMKPIVendorSpecificCallbacks"};
    for (int round = 0; round < 3; ++round) {
        // The callback, which keeps asking for the next one, is held where it presses its marker key
        // until the close has begun: the close meets a running tick and a request waiting for the
        // next. The timer stops before the controller goes.
        std::atomic<bool> ticking{false}, closing{false};
        FakeHost host(setup);
        host.onVendorRequest([&](const VendorRequest& request) {
            if (request.opcode != kNksNotePressed)
                return;
            ticking = true;
            test::waitFor([&] { return closing.load(); });
        });
        host.dispatch(vst::effOpen);
        host.probe("heartbeat = true pressDuringCallback = true host.requestNKSMainThreadCallback()");
        ASSERT_TRUE(test::waitFor([&] { return ticking.load(); })) << test::notWithinGuard("a tick");
        closing = true;
    }
}

} // namespace
} // namespace qel::tools
