// The plug-in object built through VSTPluginMain with the test host's callback: what it declares,
// how it recognises its host, the prelude of its Lua states, and the parameters at the host
// boundary with the fixture scripts of tests/plugin_frame/fixtures/plugin_product.
#include "plugin_frame/generic_vst_plugin_legacy.h"

#include "platform/c_locale.h"
#include "platform/vst2/host_codes.h"
#include "product_common/lua_calls.h"
#include "plugin_frame/lua_host_library.h"
#include "product_common/lua_state.h"
#include "product_common/qel_dsp_interface.h"
#include "product_common/qel_synth_controller.h"
#include "product_common/qel_vst_parameter_controller.h"
#include "support/realtime_watch.h"
#include "vst2_host/vst2_test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

namespace qel {
namespace {

// KORVEX_TEST_DIR is defined by the build, and every fixture product lives under it.
const std::string kFixtures = KORVEX_TEST_DIR + "/fixtures";
const std::string kPluginProduct = kFixtures + "/plugin_product";

// Points the program-files folder at a fixture product for the life of the object.
class ProductFolder {
public:
    // The build-directory variable is removed so only the program-files variable steers loading.
    // Neither variable's earlier value is restored.
    explicit ProductFolder(const std::string& folder)
    {
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
        setenv("KORVEX_PROGRAM_FILES", folder.c_str(), 1);
    }
    ~ProductFolder() { unsetenv("KORVEX_PROGRAM_FILES"); }
};

// A plug-in instance built by the test host through the real entry.
struct Instance {
    // Members are built in declaration order, folder before host, so the environment is set before
    // create runs VSTPluginMain. Destruction runs in reverse, so host is torn down before the
    // folder variable is unset.
    explicit Instance(tools::HostSetup setup = {}, const std::string& product = kPluginProduct)
        : folder(product), host(std::move(setup))
    {
        std::string error;
        EXPECT_TRUE(host.create(&VSTPluginMain, &error)) << error;
    }
    GenericVSTPluginLegacy& plugin() const
    {
        // The AEffect's object field holds the plug-in as its AudioEffect base, so a dynamic_cast
        // is needed to reach GenericVSTPluginLegacy.
        auto* effect = static_cast<vst::AudioEffect*>(host.effect()->object);
        return *dynamic_cast<GenericVSTPluginLegacy*>(effect);
    }
    vst::AEffect* effect() const { return host.effect(); }

    ProductFolder folder;
    tools::Vst2TestHost host;
};

// The text form of a Lua expression evaluated in a state under its lock.
std::string evaluate(const LuaContext& context, const std::string& expression)
{
    // Wrapping the expression in parentheses inside tostring yields exactly one string, so
    // values[0] is its text. A nil result reads as "nil".
    const LuaResult result = runLuaChunkLocked(context, ("return tostring((" + expression + "))").c_str());
    // A Lua error and a chunk that returned nothing both map to the same marker, which no test
    // expects as a real value.
    return result.error || result.values.empty() ? "<error>" : result.values[0].text;
}

// Returns the four Lua states an instance owns: the from-normal converter, the to-normal
// converter, the display state and the controller's state.
std::vector<LuaContext> allStates(const Instance& instance)
{
    GenericVSTPluginLegacy& plugin = instance.plugin();
    return {plugin.fromNormalContext(), plugin.toNormalContext(), plugin.displayContext(),
            plugin.synthController()->luaContext()};
}

TEST(GenericVstPluginTest, DeclaresASynthWithTwoOutputsAndTheScriptsParameters)
{
    Instance instance;
    const vst::AEffect* effect = instance.effect();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->magic, vst::kEffectMagic);
    // Five parameters and one program, taken from the fixture product.
    EXPECT_EQ(effect->numParams, 5);
    EXPECT_EQ(effect->numPrograms, 1);
    EXPECT_EQ(effect->numInputs, 0);
    EXPECT_EQ(effect->numOutputs, 2);
    EXPECT_EQ(effect->uniqueID, vst::fourCharCode('Q', 'K', 'v', '2'));
    EXPECT_EQ(effect->flags, vst::effFlagsIsSynth | vst::effFlagsCanReplacing | vst::effFlagsProgramChunks
                                 | vst::effFlagsHasEditor);
    // Prefilled with other text, so the check shows the name was actually written.
    char name[64] = "junk";
    instance.host.dispatch(vst::effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "Default");
}

TEST(GenericVstPluginTest, ConstructionRunsTheScriptsOfEveryState)
{
    Instance instance;
    GenericVSTPluginLegacy& plugin = instance.plugin();
    for (const LuaContext& converter : {plugin.fromNormalContext(), plugin.toNormalContext()}) {
        EXPECT_EQ(evaluate(converter, "converterInitialized"), "true");
        // next(package.preload) is nil only when the preload table is empty.
        EXPECT_EQ(evaluate(converter, "next(package.preload)"), "nil");
    }
    const LuaContext display = plugin.displayContext();
    EXPECT_EQ(evaluate(display, "appParams[5].parameter"), "5");
    EXPECT_EQ(evaluate(display, "params.robotoFormatting"), "true");
    EXPECT_EQ(evaluate(display, "type(util.clamp)"), "function");
    EXPECT_EQ(evaluate(display, "next(package.preload)"), "nil");

    // The controller's state knows the instance and the library "host", and initialised once.
    const LuaContext synth = plugin.synthController()->luaContext();
    EXPECT_EQ(evaluate(synth, "initializeCalls"), "1");
    EXPECT_EQ(evaluate(synth, "type(host.resizeWindow)"), "function");
    // Request 1003 is the GUI state's own: the controller's script has synth.specialRequest.
    EXPECT_EQ(evaluate(synth, "type(host.specialRequest)"), "nil");
    // The registry is read through the raw C API, so the state's lock is taken and released by
    // hand. EXPECT does not return, so leaveLock is always reached.
    enterLock(synth.lock);
    lua_getfield(synth.state, LUA_REGISTRYINDEX, kHostInstanceKey);
    // The registry slot must hold the address of the very object the host created.
    EXPECT_EQ(lua_touserdata(synth.state, -1), static_cast<void*>(&plugin));
    lua_pop(synth.state, 1);
    leaveLock(synth.lock);
}

TEST(GenericVstPluginTest, HostTextsReachEveryStateAsTheyWereWithoutChangingTheCode)
{
    // Quotes, backslashes and control bytes would end the literal or add a line of code.
    const std::string product = "Bob's \"Studio\" \\ 7\n os.exit() \x01\x7F\xC3\xA9";
    // Every state must read back the same bytes, which holds only if the prelude escapes each
    // special byte rather than passing it into the code.
    tools::HostSetup setup;
    setup.productString = product;
    Instance instance(setup);
    for (const LuaContext& context : allStates(instance)) {
        EXPECT_EQ(evaluate(context, "plugInHostName"), product);
        EXPECT_EQ(evaluate(context, "plugInFormat"), "VST2");
    }
    // The raw product bytes are kept on the C++ side as well.
    EXPECT_EQ(instance.plugin().hostProduct(), product);
}

TEST(GenericVstPluginTest, HostPreludeEscapesAndSkipsTheNameWithoutAProduct)
{
    // With no product the prelude sets no host name, which is why the silent-host case below reads
    // plugInHostName as "nil".
    EXPECT_EQ(buildHostPrelude(nullptr), "plugInFormat='VST2'\n");
    EXPECT_EQ(buildHostPrelude("Bob's"), "plugInHostName='Bob\\'s'\nplugInFormat='VST2'\n");
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"plain Host 1.0", "plain Host 1.0"},
        {"a'b\"c\\d", "a\\'b\\\"c\\\\d"},
        // Three digits, so that a digit after the byte stays a digit.
        {std::string("line\n1\r\t", 8), "line\\0101\\013\\009"},
        {std::string("nul\0end", 7), "nul\\000end"},
        {"\x7F", "\\127"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    // Example: "\x7F" becomes a backslash followed by 127, Lua's decimal escape. Bytes from 0x80
    // up pass through unchanged, so UTF-8 text stays readable.
    for (const auto& c : cases) {
        EXPECT_EQ(luaQuotedText(c.text), c.quoted) << c.quoted;
        // And Lua reads the literal back as the same bytes.
        lua_State* L = newLuaState(nullptr);
        // The quoted text is placed between single quotes and run, the same way the prelude uses
        // it.
        ASSERT_EQ(luaL_dostring(L, ("return '" + c.quoted + "'").c_str()), 0);
        size_t length = 0;
        const char* back = lua_tolstring(L, -1, &length);
        EXPECT_EQ(std::string(back, length), c.text);
        closeLuaState(L);
    }
}

TEST(GenericVstPluginTest, RecognisesItsHost)
{
    // Without a product or vendor answer from the host, both host values fall back to "Unknown".
    const struct {
        const char* name;
        bool hasProduct;
        bool hasVendor;
        std::string vendor;
        bool ownHost;
        std::string format;
        // Expected:
        std::string hostVendor;
        std::string hostProduct;
        bool longNames;
        std::string pluginFormat;
        std::string preludeHostName;
    } cases[] = {
        {"ordinary host", true, true, "Qelmark Tests", false, "VST3", "Qelmark Tests", "Korvex Test Host", false, "",
         "Korvex Test Host"},
        {"silent host", false, false, "", false, "", "Unknown", "Unknown", false, "", "nil"},
        {"long-name vendor", true, true, "VORNE", false, "", "VORNE", "Korvex Test Host", true, "",
         "Korvex Test Host"},
        {"own host of the VST 3 wrapper", true, true, "Qelmark", true, "VST3", "Qelmark", "Korvex Test Host", false,
         "VST3", "Korvex Test Host"},
        {"own host without a format", true, true, "Qelmark", true, "", "Qelmark", "Korvex Test Host", false, "",
         "Korvex Test Host"},
    };
    // Only the long-name vendor case turns on long parameter names. pluginFormat is taken from the
    // host only when ownHost is set: the ordinary host's "VST3" is ignored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tools::HostSetup setup;
        setup.hasProductString = c.hasProduct;
        setup.hasVendorString = c.hasVendor;
        setup.vendorString = c.vendor;
        setup.ownHost = c.ownHost;
        setup.pluginFormat = c.format;
        Instance instance(setup);
        const GenericVSTPluginLegacy& plugin = instance.plugin();
        EXPECT_EQ(plugin.hostVendor(), c.hostVendor);
        EXPECT_EQ(plugin.hostProduct(), c.hostProduct);
        EXPECT_EQ(plugin.longParameterNames(), c.longNames);
        EXPECT_EQ(plugin.ownHost(), c.ownHost);
        EXPECT_EQ(plugin.pluginFormat(), c.pluginFormat);
        EXPECT_EQ(evaluate(plugin.fromNormalContext(), "plugInHostName"), c.preludeHostName);
        EXPECT_EQ(evaluate(plugin.fromNormalContext(), "plugInFormat"), "VST2");
        // None of these products is the standalone host's, so the process-wide flag stays 0.
        EXPECT_EQ(runningInStandalone.load(), 0);
    }
}

// The flag is set only by an exact product match and is never cleared when an instance goes. A
// later instance with a different product therefore still sees 1.
TEST(GenericVstPluginTest, TheStandaloneHostSetsTheProcessWideFlagForGood)
{
    tools::HostSetup standalone;
    standalone.productString = "QEL Universal Host";
    {
        Instance instance(standalone);
        EXPECT_EQ(runningInStandalone.load(), 1);
        EXPECT_EQ(evaluate(instance.plugin().synthController()->luaContext(), "QEL_IS_STANDALONE"), "true");
    }
    tools::HostSetup other;
    other.productString = "QEL Universal Host 2"; // not the exact text
    {
        Instance instance(other);
        EXPECT_EQ(runningInStandalone.load(), 1);
    }
    // EXPECT does not return, so this reset runs even when a check above fails.
    runningInStandalone.store(0); // for the tests that follow in this process
}

TEST(GenericVstPluginTest, NamesPropertiesAndAutomationComeFromTheParameterInformation)
{
    std::string longName;
    for (int i = 0; i < 7; ++i)
        longName += "Wave shape "; // 77 characters, as the fixture builds it
    // Each pass builds a fresh instance; only the vendor string decides long or short names.
    for (const bool longNames : {false, true}) {
        tools::HostSetup setup;
        setup.vendorString = longNames ? "VORNE" : "Other";
        Instance instance(setup);
        tools::Vst2TestHost& host = instance.host;
        // For parameter 4, the short name is cut to 8 characters and "Osc: " plus 77 characters is
        // cut to 64. A label of 77 characters comes back as its first 63.
        const struct {
            int index;
            std::string shortName;
            std::string longName;
            bool automatable;
            bool hasProperties;
            std::string label;
            int32_t flags;
        } cases[] = {
            {0, "Cutoff", "Filter: Cutoff", true, true, "Cutoff", 0},
            {1, "ToneSwch", "Tone: Tone Switch", true, true, "Tone Switch", vst::kVstParameterIsSwitch},
            // Ten values of information: not automatable.
            {2, "Drift", "Osc: Drift", false, true, "Drift", 0},
            // The information call failed: empty names, not automatable, properties still answered.
            {3, "", ": ", false, true, "", 0},
            // Cut to 8, to 64, and to 63 characters and the terminator in the label field; a
            // switch flag needs exactly two labels.
            {4, "WaveShap", ("Osc: " + longName).substr(0, 64), true, true, longName.substr(0, 63), 0},
            // Outside the parameters.
            {5, "", "", true, false, "", 0},
            {-1, "", "", true, false, "", 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "parameter " << c.index << (longNames ? " long names" : ""));
            EXPECT_EQ(host.parameterName(c.index), longNames ? c.longName : c.shortName);
            // Indexes -1 and 5 still answer automatable, the same default used when the product
            // has no parameters at all.
            EXPECT_EQ(host.dispatch(vst::effCanBeAutomated, c.index) != 0, c.automatable);
            vst::VstParameterProperties properties{};
            // 0x55 in every byte marks the fields the plug-in leaves alone, so stepInteger must
            // still read 0x55555555 afterwards.
            std::memset(&properties, 0x55, sizeof(properties));
            const bool answered = host.dispatch(vst::effGetParameterProperties, c.index, 0, &properties) != 0;
            EXPECT_EQ(answered, c.hasProperties);
            if (answered) {
                // strnlen keeps the read inside the field even if no terminator was written.
                EXPECT_EQ(std::string(properties.label, strnlen(properties.label, sizeof(properties.label))),
                          c.label);
                EXPECT_EQ(properties.flags, c.flags);
                EXPECT_EQ(properties.stepInteger, 0x55555555) << "no other field is written";
            }
        }
        // The plug-in answers no unit label, so the host's buffer keeps its own text.
        char label[16] = "unchanged";
        host.dispatch(vst::effGetParamLabel, 0, 0, label);
        EXPECT_STREQ(label, "unchanged");
    }
}

TEST(GenericVstPluginTest, DisplaysValueLabelsOrTheScriptsFormat)
{
    Instance instance;
    GenericVSTPluginLegacy& plugin = instance.plugin();
    const struct {
        int index;
        float plain;
        std::string display;
    } cases[] = {
        {1, 1.0f, "Off"},     {1, 2.0f, "On"},       {1, 2.9f, "On"},        {1, 0.0f, ""},
        {1, 3.0f, ""}, // beyond the labels
        {4, 1.0f, "Sgeza"},   // the two bytes of one UTF-8 character among the first 7 are dropped
        {4, 3.0f, "Triangl"}, // 7 bytes of a label at most
        {0, 1.0f, "1.00"},    {0, 123456.5f, "123456.5"}, // the script's text, cut to 8
        {2, -0.25f, "-0.25"},
    };
    // setValue takes the plain value. Parameter 1 shows "On" for 2.0 and 2.9, so the plain value
    // is rounded down to pick a label. Plain values 0 and 3 have no label and show nothing.
    for (const auto& c : cases) {
        plugin.setValue(static_cast<uint64_t>(c.index), c.plain);
        EXPECT_EQ(instance.host.parameterDisplay(c.index), c.display) << c.index << " " << c.plain;
    }
    // Index 5 is one past the last of the five parameters.
    EXPECT_EQ(instance.host.parameterDisplay(5), "");

    // A failing display chunk gives an empty text and prints the error.
    runLuaChunkLocked(plugin.displayContext(), "params.formatAscii = function() error('broken') end");
    // This error goes to standard output, whereas the fromNormal failures below are printed to
    // standard error.
    testing::internal::CaptureStdout();
    EXPECT_EQ(instance.host.parameterDisplay(0), "");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: "), std::string::npos);
}

TEST(GenericVstPluginTest, ConvertsThroughTheScriptsAndAnswersTheHostsOwnValue)
{
    Instance instance;
    GenericVSTPluginLegacy& plugin = instance.plugin();
    tools::Vst2TestHost& host = instance.host;

    // Linear over 0..2: 0.25 of the range gives 0.5.
    host.setParameter(0, 0.25f); // 0..2
    EXPECT_FLOAT_EQ(plugin.value(0), 0.5f);
    EXPECT_EQ(host.getParameter(0), 0.25f);
    // Logarithmic: 20 * (20000/20)^0.5 = 20 * sqrt(1000) ≈ 632.4555.
    host.setParameter(2, 0.5f); // 20..20000, logarithmic
    EXPECT_NEAR(plugin.value(2), 632.4555f, 1e-3f);
    EXPECT_EQ(host.getParameter(2), 0.5f) << "the host's own value, not a round trip";
    EXPECT_EQ(host.parameterDisplay(2), "632.46");

    // Another writer's value converts once, then comes from the cache.
    runLuaChunkLocked(plugin.toNormalContext(), "toNormalCalls = 0; local f = callbacks.toNormal\n"
                                                "callbacks.toNormal = function(...) toNormalCalls = toNormalCalls + 1"
                                                " return f(...) end");
    // 1.5 on 0..2 normalises to 0.75. The second read must come from the cached value without
    // calling toNormal again.
    plugin.setValue(0, 1.5f);
    EXPECT_FLOAT_EQ(host.getParameter(0), 0.75f);
    EXPECT_FLOAT_EQ(host.getParameter(0), 0.75f);
    EXPECT_EQ(evaluate(plugin.toNormalContext(), "toNormalCalls"), "1");

    // What toNormal answers is held to 0..1; anything but a number is 0.
    const struct {
        const char* answer;
        float normalised;
    } answers[] = {{"1.7", 1.0f}, {"-3", 0.0f}, {"'0.5'", 0.0f}, {"0/0", 0.0f}, {"nil", 0.0f}, {"0.125", 0.125f}};
    // Each case sets a new plain value (11, 12, and so on), so the cache cannot answer and the
    // replaced toNormal runs every time.
    float plain = 10.0f;
    // The string '0.5' is not treated as a number. 0/0 gives NaN, which also ends up as 0.
    for (const auto& a : answers) {
        runLuaChunkLocked(plugin.toNormalContext(),
                          ("callbacks.toNormal = function() return " + std::string(a.answer) + " end").c_str());
        plugin.setValue(2, plain += 1.0f);
        EXPECT_EQ(host.getParameter(2), a.normalised) << a.answer;
    }
}

TEST(GenericVstPluginTest, ValuesOutsideTheRangeAnswerWhatThePlainValueMeans)
{
    Instance instance;
    GenericVSTPluginLegacy& plugin = instance.plugin();
    tools::Vst2TestHost& host = instance.host;
    const float inf = std::numeric_limits<float>::infinity();
    // Each bad value follows a valid 0.25, so whatever plain value the plug-in keeps afterwards is
    // what the answer is compared against.
    for (const float hostile : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, -1.0f, 2.0f, 1e30f}) {
        host.setParameter(0, 0.25f);
        host.setParameter(0, hostile);
        const float answer = host.getParameter(0);
        ASSERT_GE(answer, 0.0f) << hostile;
        ASSERT_LE(answer, 1.0f) << hostile;
        // The fixture's first parameter runs linearly over 0..2.
        const float plain = plugin.value(0);
        // The answer is plain/2 clamped to 0..1, or 0 when the plain value is NaN.
        EXPECT_FLOAT_EQ(answer, std::isnan(plain) ? 0.0f : std::clamp(plain / 2.0f, 0.0f, 1.0f)) << hostile;
    }
}

TEST(GenericVstPluginTest, AFailingFromNormalKeepsThePlainValueAndSaysSo)
{
    Instance instance;
    GenericVSTPluginLegacy& plugin = instance.plugin();
    tools::Vst2TestHost& host = instance.host;
    host.setParameter(0, 0.5f);
    // 0.5 of 0..2 gives the plain value 1.0 that each failure below must leave in place.
    ASSERT_FLOAT_EQ(plugin.value(0), 1.0f);

    const struct {
        const char* body;
        const char* printed;
    } failures[] = {
        {"error('out of range')", "out of range"},
        {"return nil", "no number"},
        {"return 'many'", "no number"},
    };
    // Each failing fromNormal prints one line naming its cause. The plain value stays 1.0 while
    // the host's 0.9 is still what it reads back.
    for (const auto& f : failures) {
        runLuaChunkLocked(plugin.fromNormalContext(),
                          ("callbacks.fromNormal = function() " + std::string(f.body) + " end").c_str());
        testing::internal::CaptureStderr();
        host.setParameter(0, 0.9f);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_FLOAT_EQ(plugin.value(0), 1.0f) << f.body;
        EXPECT_NE(printed.find(f.printed), std::string::npos) << printed;
        // Exactly one newline: a single message per failing set.
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        EXPECT_EQ(host.getParameter(0), 0.9f) << "the host still gets its own value back";
    }

    // Without the function the value stays, silently, and the host's value is still kept.
    runLuaChunkLocked(plugin.fromNormalContext(), "callbacks.fromNormal = nil");
    testing::internal::CaptureStderr();
    host.setParameter(0, 0.1f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FLOAT_EQ(plugin.value(0), 1.0f);
    EXPECT_EQ(host.getParameter(0), 0.1f);
}

TEST(GenericVstPluginTest, ViewSizeFromTheScriptsOrTheDefaults)
{
    {
        Instance instance;
        const GenericVSTPluginLegacy& plugin = instance.plugin();
        // The rect is the script's size times the scale: 640 * 1.5 = 960 and 400 * 1.5 = 600.
        EXPECT_EQ(plugin.viewWidth(), 640);
        EXPECT_EQ(plugin.viewHeight(), 400);
        EXPECT_EQ(plugin.viewScale(), 1.5f);
        EXPECT_EQ(plugin.viewRect().right, 960);
        EXPECT_EQ(plugin.viewRect().bottom, 600);
        EXPECT_EQ(plugin.viewRect().top, 0);
        EXPECT_EQ(plugin.viewRect().left, 0);
    }
    {
        // This product's scripts give no view size, so the defaults apply: 200 by 200 at scale 1.
        Instance instance({}, kFixtures + "/plugin_variants/default_view");
        const GenericVSTPluginLegacy& plugin = instance.plugin();
        EXPECT_EQ(plugin.viewWidth(), 200);
        EXPECT_EQ(plugin.viewHeight(), 200);
        EXPECT_EQ(plugin.viewScale(), 1.0f);
        EXPECT_EQ(plugin.viewRect().right, 200);
        EXPECT_EQ(plugin.viewRect().bottom, 200);
    }
}

TEST(GenericVstPluginTest, WithoutParametersEveryQueryAnswersItsDefault)
{
    Instance instance({}, kFixtures + "/plugin_variants/no_parameters");
    tools::Vst2TestHost& host = instance.host;
    EXPECT_EQ(instance.effect()->numParams, 0);
    EXPECT_EQ(host.parameterName(0), "");
    EXPECT_EQ(host.parameterDisplay(0), "");
    EXPECT_EQ(host.getParameter(0), 0.0f);
    // Automation answers yes even with no parameters at all.
    EXPECT_EQ(host.dispatch(vst::effCanBeAutomated, 0), 1);
    vst::VstParameterProperties properties{};
    EXPECT_EQ(host.dispatch(vst::effGetParameterProperties, 0, 0, &properties), 0);
}

// 24 characters are kept. back is filled with 'x' so STREQ also proves a terminator was written
// after them.
TEST(GenericVstPluginTest, ProgramNameKeepsTwentyFourCharacters)
{
    Instance instance;
    char name[64] = "A program name that is longer than the field";
    instance.host.dispatch(vst::effSetProgramName, 0, 0, name);
    char back[64];
    std::memset(back, 'x', sizeof(back));
    instance.host.dispatch(vst::effGetProgramName, 0, 0, back);
    EXPECT_STREQ(back, "A program name that is l");
}

TEST(GenericVstPluginTest, ClosingTellsTheScriptOnceAndLeavesTheHostNothingToCall)
{
    // The file is removed first so a file left by an earlier run cannot satisfy the check.
    const std::string log = testing::TempDir() + "korvex_close_log.txt";
    std::remove(log.c_str());
    Instance instance;
    // arg[1] in the chunk is the first extra value passed, here the log path.
    runLuaChunkLocked(instance.plugin().synthController()->luaContext(), "closeLog = arg[1]",
                      LuaValue::ofString(log), LuaValue::nil());
    instance.host.close();
    EXPECT_EQ(instance.host.effect(), nullptr);
    std::ifstream file(log);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // One line means the script's close hook ran once during host.close().
    EXPECT_EQ(text, "closed\n");
    std::remove(log.c_str());
}

// A chunk asked of the host interface, as bytes.
std::string chunkOf(tools::Vst2TestHost& host, void** data = nullptr)
{
    // Starts at a non-null address, so an empty result proves the plug-in wrote the pointer
    // itself. A zero size or a null pointer both give an empty string.
    void* bytes = reinterpret_cast<void*>(0x1);
    const intptr_t size = host.dispatch(vst::effGetChunk, 0, 0, &bytes);
    if (data)
        *data = bytes;
    return size > 0 && bytes ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size)) : "";
}

TEST(GenericVstPluginTest, ChunksCarryTheScriptsStateByteForByte)
{
    Instance instance;
    tools::Vst2TestHost& host = instance.host;
    const LuaContext synth = instance.plugin().synthController()->luaContext();
    EXPECT_EQ(chunkOf(host), "fresh state");

    // 23 bytes including zero bytes, CR LF and 0xFF. The explicit length keeps the zeros a C
    // string would stop at.
    const std::string binary("\0state\r\n\xFF\0with zeros\0\x01\x02", 23);
    // The state is changed first, so the later chunk can match only if setChunk restored it.
    ASSERT_EQ(runLuaChunkLocked(synth, "state = 'other'").error, false);
    EXPECT_EQ(host.dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(binary.size()), const_cast<char*>(binary.data())),
              static_cast<intptr_t>(binary.size()));
    EXPECT_EQ(evaluate(synth, "restoreCalls"), "1");
    EXPECT_EQ(evaluate(synth, "#state"), "23");
    EXPECT_EQ(chunkOf(host), binary);

    // Each request hands out a buffer of its own; the previous one goes.
    void* first = nullptr;
    void* second = nullptr;
    // first is only compared, never read, because the second request releases it.
    chunkOf(host, &first);
    chunkOf(host, &second);
    EXPECT_NE(first, second);

    // Nothing to restore is refused; a script without state gives no chunk.
    EXPECT_EQ(host.dispatch(vst::effSetChunk, 0, 0, const_cast<char*>("ignored")), 0);
    EXPECT_EQ(host.dispatch(vst::effSetChunk, 0, 10, nullptr), 0);
    EXPECT_EQ(host.dispatch(vst::effSetChunk, 0, 10, const_cast<char*>("0123456789")), 10);
    EXPECT_EQ(evaluate(synth, "restoreCalls .. ' ' .. state"), "2 0123456789");
    runLuaChunkLocked(synth, "state = nil");
    void* none = reinterpret_cast<void*>(0x1);
    // With no state the plug-in answers 0 and also nulls the caller's pointer, which started at 1.
    EXPECT_EQ(host.dispatch(vst::effGetChunk, 0, 0, &none), 0);
    EXPECT_EQ(none, nullptr);
}

TEST(GenericVstPluginTest, AStateTheScriptsRefuseIsNotTakenAndTheOldOneStays)
{
    Instance instance;
    tools::Vst2TestHost& host = instance.host;
    const LuaContext synth = instance.plugin().synthController()->luaContext();
    // The fixture's restoreState is wrapped so that texts starting with "bad" raise a Lua error.
    // That error must make setChunk answer 0.
    ASSERT_EQ(runLuaChunkLocked(synth, "local restore = callbacks.restoreState\n"
                                       "callbacks.restoreState = function(text)\n"
                                       "  if text:sub(1, 3) == 'bad' then error('not a Korvex 2 state') end\n"
                                       "  restore(text)\n"
                                       "end")
                  .error,
              false);
    const std::string good = "kept";
    EXPECT_EQ(host.dispatch(vst::effSetChunk, 0, 4, const_cast<char*>(good.data())), 4);
    EXPECT_EQ(host.dispatch(vst::effSetChunk, 0, 7, const_cast<char*>("bad one")), 0);
    EXPECT_EQ(chunkOf(host), good);
}

TEST(GenericVstPluginTest, SuspendAndResumeAtANewRateKeepTheState)
{
    Instance instance;
    tools::Vst2TestHost& host = instance.host;
    const LuaContext synth = instance.plugin().synthController()->luaContext();
    // The rate set while suspended takes effect when mains is switched on. After the second
    // switch-on at 48000 the script's state must still be there.
    host.dispatch(vst::effSetSampleRate, 0, 0, nullptr, 96000.0f);
    host.dispatch(vst::effMainsChanged, 0, 1);
    EXPECT_EQ(evaluate(synth, "synth.getSamplingRate()"), "96000");
    runLuaChunkLocked(synth, "state = 'kept across the rebuild'");
    host.dispatch(vst::effMainsChanged, 0, 0);
    EXPECT_EQ(evaluate(synth, "synth.isSynthRunning()"), "false");
    host.dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    host.dispatch(vst::effMainsChanged, 0, 1);
    EXPECT_EQ(evaluate(synth, "synth.getSamplingRate()"), "48000");
    EXPECT_EQ(evaluate(synth, "synth.isSynthRunning()"), "true");
    EXPECT_EQ(chunkOf(host), "kept across the rebuild");
    // Checked against every request recorded since the instance was made.
    EXPECT_FALSE(host.requestsWithOpcode(vst::audioMasterWantMidi).empty()) << "an instrument asks for MIDI";
}

vst::VstMidiEvent midiEvent(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2)
{
    vst::VstMidiEvent event{};
    event.type = vst::kVstMidiType;
    event.byteSize = sizeof(event);
    event.deltaFrames = deltaFrames;
    event.midiData[0] = static_cast<char>(status);
    event.midiData[1] = static_cast<char>(data1);
    event.midiData[2] = static_cast<char>(data2);
    return event;
}

// Writes each event as time:status data1 data2 followed by a space, with the status as two hex
// digits.
std::string listed(const MidiEventList& list)
{
    std::string text;
    for (std::size_t i = 0; i < list.count; ++i) {
        const MidiEvent* e = list.at(i);
        text += cFormat("%u:%02x %d %d ", e->time, e->status, e->data1, e->data2);
    }
    return text;
}

TEST(GenericVstPluginTest, HostEventsWaitInTimeOrderForTheirPiece)
{
    Instance instance;
    GenericVSTPluginLegacy& plugin = instance.plugin();
    tools::Vst2TestHost& host = instance.host;
    // A null event list is accepted and answered 1.
    EXPECT_EQ(host.dispatch(vst::effProcessEvents, 0, 0, nullptr), 1);

    // Sent out of order; equal times keep the order they came in. A note-on of velocity 0 is a
    // note-off of velocity 64, a negative offset plays at the start, other event kinds are ignored.
    std::vector<vst::VstMidiEvent> events = {
        midiEvent(1400, 0x90, 64, 90), midiEvent(700, 0x90, 62, 0),  midiEvent(5, 0xB0, 1, 10),
        midiEvent(700, 0x80, 61, 30),  midiEvent(-20, 0x90, 60, 100), midiEvent(5, 0xB0, 1, 20),
    };
    vst::VstMidiEvent sysex = midiEvent(3, 0xF0, 0, 0);
    sysex.type = vst::kVstSysExType;
    events.push_back(sysex);
    host.processBlock(nullptr, nullptr, 0, events);
    // The note-on at -20 moves to 0. The note-on at 700 with velocity 0 becomes "80 62 64" and
    // stays ahead of the other event at 700 because it arrived first. The sysex is dropped.
    EXPECT_EQ(listed(plugin.midiEvents()), "0:90 60 100 5:b0 1 10 5:b0 1 20 700:80 62 64 700:80 61 30 1400:90 64 90 ");

    // A block of 1300 frames takes the events before its end; the later one moves up.
    host.dispatch(vst::effMainsChanged, 0, 1);
    std::vector<float> left(1300), right(1300);
    // Events at 0 to 700 fall inside the 1300 frames and are consumed. The one at 1400 stays
    // behind, shifted by 1300 to 100.
    host.processBlock(left.data(), right.data(), 1300);
    EXPECT_EQ(listed(plugin.midiEvents()), "100:90 64 90 ");

    // A burst beyond the list's first thousand events is kept whole.
    std::vector<vst::VstMidiEvent> burst;
    // Times run from 2999 down to 0, the reverse of arrival order, so the list has to reorder
    // them. With the one event left over it holds 3001.
    for (int i = 0; i < 3000; ++i)
        burst.push_back(midiEvent(2999 - i, 0x90, static_cast<uint8_t>(i % 128), 1));
    host.processBlock(nullptr, nullptr, 0, burst);
    EXPECT_EQ(plugin.midiEvents().count, 3001u);
    bool ordered = true;
    for (std::size_t i = 1; i < plugin.midiEvents().count; ++i)
        ordered = ordered && plugin.midiEvents().at(i - 1)->time <= plugin.midiEvents().at(i)->time;
    EXPECT_TRUE(ordered);
}

TEST(GenericVstPluginTest, EventsAtEveryOffsetReachTheControllerInTheirBlockAndInOrder)
{
    tools::HostSetup setup;
    setup.givesTimeInfo = true;
    setup.tempo = 133.0;
    Instance instance(setup);
    tools::Vst2TestHost& host = instance.host;
    QelSynthController& controller = *instance.plugin().synthController();
    host.dispatch(vst::effMainsChanged, 0, 1);
    constexpr int kBlock = 1000; // pieces of 512 and 488
    std::vector<float> left(kBlock), right(kBlock);
    int misplaced = 0;
    // For each offset k, a change to k%100+1 at frame k arrives before a change to 0 at frame 0.
    // Slot 7 ends with the first value only if both pieces apply events in time order.
    for (int k = 0; k < kBlock; ++k) {
        // The later event comes first: only time order leaves its value in the controller's slot.
        const auto value = static_cast<uint8_t>(k % 100 + 1);
        std::vector<vst::VstMidiEvent> events{midiEvent(k, 0xB0, 7, value)};
        if (k > 0)
            events.push_back(midiEvent(0, 0xB0, 7, 0));
        host.processBlock(left.data(), right.data(), kBlock, events);
        misplaced += controller.slots.get(7) != value;
    }
    EXPECT_EQ(misplaced, 0);
    // After whole blocks, no event is left waiting.
    EXPECT_EQ(instance.plugin().midiEvents().count, 0u);

    // A note-on of velocity 0 arrives as a note-off of velocity 64.
    host.processBlock(left.data(), right.data(), 64, {midiEvent(10, 0x90, 60, 0)});
    EXPECT_EQ(controller.slots.get(152), 64.0f);
    // The host's transport reaches the controller with every piece.
    EXPECT_EQ(controller.slots.get(136), 1.0f);
    EXPECT_EQ(controller.slots.get(137), 133.0f);
}

TEST(GenericVstPluginTest, TheAudioEntriesNeitherAllocateNorLock)
{
    tools::HostSetup setup;
    setup.givesTimeInfo = true;
    Instance instance(setup);
    tools::Vst2TestHost& host = instance.host;
    host.dispatch(vst::effMainsChanged, 0, 1);
    std::vector<float> left(1300), right(1300);
    const std::vector<vst::VstMidiEvent> events{midiEvent(700, 0x90, 60, 100), midiEvent(3, 0xB0, 1, 64),
                                                midiEvent(1200, 0x80, 60, 0)};
    // The host's own bookkeeping (its list of requests, the event header) happens before the watch.
    host.processBlock(left.data(), right.data(), 1300, events);
    // Three of four slots are filled once, before the watch starts, so the loop itself builds
    // nothing.
    vst::VstEventsBlock<4> list;
    list.numEvents = 3;
    for (int i = 0; i < 3; ++i)
        list.events[i] = reinterpret_cast<vst::VstEvent*>(const_cast<vst::VstMidiEvent*>(&events[i]));
    // Turning off request recording keeps the host's own list growth out of the watch window.
    host.setup().recordsRequests = false;
    float* outputs[2] = {left.data(), right.data()};
    vst::AEffect* effect = instance.effect();
    test::RealtimeWatch watch;
    // Twenty blocks of 1300 frames with three events each go straight through the AEffect entries,
    // bypassing the test host's helpers.
    for (int block = 0; block < 20; ++block) {
        effect->dispatcher(effect, vst::effProcessEvents, 0, 0, list.asVstEvents(), 0.0f);
        effect->processReplacing(effect, nullptr, outputs, 1300);
    }
    const test::RealtimeCounts counts = watch.counts();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
}

TEST(GenericVstPluginTest, HostAutomationReachesTheEngineWithTheNextPiece)
{
    Instance instance;
    tools::Vst2TestHost& host = instance.host;
    host.dispatch(vst::effMainsChanged, 0, 1);
    std::vector<float> left(64), right(64);
    host.processBlock(left.data(), right.data(), 64);
    host.setParameter(0, 0.25f); // plain 0.5
    host.setParameter(2, 1.0f);  // plain 20000
    // The engine picks up host values only in the next block, hence this second block before the
    // checks. 1.0 on the log range gives 20 * 1000 = 20000.
    host.processBlock(left.data(), right.data(), 64);
    EXPECT_FLOAT_EQ(instance.plugin().productSynth()->getParameter(0), 0.5f);
    EXPECT_FLOAT_EQ(instance.plugin().productSynth()->getParameter(2), 20000.0f);
}

TEST(GenericVstPluginTest, HostLibraryReachesTheHost)
{
    tools::HostSetup setup;
    setup.acceptsSizeWindow = false;
    setup.vendorString = "Brindle Audio";
    Instance instance(setup);
    const LuaContext synth = instance.plugin().synthController()->luaContext();
    // Clears the requests made during construction, so only those the script triggers below are
    // counted.
    instance.host.clearRequests();
    EXPECT_EQ(evaluate(synth, "host.updateParameters()"), "nil");
    // updateParameters returns nothing, so evaluate reads "nil", and it sends exactly one display
    // update.
    EXPECT_EQ(instance.host.requestsWithOpcode(vst::audioMasterUpdateDisplay).size(), 1u);
    EXPECT_EQ(evaluate(synth, "host.supportsNKS()"), "false");
    // A vendor named Brindle resizes even when the host refuses, and the editor keeps the new
    // size; the request reaches the host.
    EXPECT_EQ(evaluate(synth, "host.resizeWindow(300, 200)"), "true");
    vst::ERect* rect = nullptr;
    ASSERT_EQ(instance.host.dispatch(vst::effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right, 300);
    EXPECT_EQ(rect->bottom, 200);
    const auto sized = instance.host.requestsWithOpcode(vst::audioMasterSizeWindow);
    ASSERT_EQ(sized.size(), 1u);
    EXPECT_EQ(sized[0].index, 300);
    EXPECT_EQ(sized[0].value, 200);
    // A non-number width raises a Lua argument error. pcall catches it, and select(2, ...) takes
    // the message for matching.
    EXPECT_EQ(evaluate(synth, "select(2, pcall(host.resizeWindow, 'wide', 2)):match('bad argument') ~= nil"),
              "true");
}

} // namespace
} // namespace qel
