// The product synth: the product record, bus lists, creation from the product's scripts and
// release.
#include <lua.hpp>
#include "modular/module.h"
#include "params/parameter.h"
#include "product_common/lua_synth_interface.h"
#include "product_common/old_school_synth_wrapper.h"
#include "product_custom/lua_synth_module.h"
#include "product_custom/old_school_lua_synth_definitions.h"
#include "product_scripts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qel {
namespace {

using test::ProductScripts;

// Checks the product constants and makeBusList. Stereo buses come before mono ones: the first
// stereo bus takes the bare name and later ones a channel range, while mono buses are named by
// their channel after the stereo channels. For example, 2 stereo and 1 mono give "Output", "Output
// 3/4" and "Output 5", and zero of each gives an empty list.
TEST(ProductSynth, RecordAndBusLists)
{
    EXPECT_STREQ(product::kProductName, "Korvex 2");
    EXPECT_STREQ(product::kSupportScriptPath, "$(PROGRAMFILES(X86))\\Qelmark\\Korvex 2\\support.lua");
    EXPECT_STREQ(product::kMakerName, "Qelmark");
    EXPECT_EQ(product::kVendorVersion, 0x00020305);
    EXPECT_STREQ(product::kVstProductString, "Korvex2");
    EXPECT_STREQ(product::kEdition, "");
    EXPECT_FALSE(product::kAudioInput);
    // The prelude is compared as one whole string, so any change in spacing, order or search paths
    // fails here.
    EXPECT_EQ(std::string(product::kLuaPrelude),
              "USED_TO_SUPPORT_32_BIT=true; PRODUCT_DIRECTORY=[[korvex_2]] STANDARD_VERSION=true  "
              "PLUG_IN_TOPOLOGY=[[synth]] PLUG_IN_TOPOLOGY_NAME=[[Synth]]  LUA_SRC_SOURCE_PATHS='src/lua_common/"
              "?.lua;src/lua_1/synth/?.lua;src/lua_1/shared/?.lua;src/lua_1/gui/?.lua;src/lua_1/?.lua;'; ");

    struct Row {
        int stereo;
        int mono;
        BusList expected;
    } rows[] = {
        {2, 1, {{"Output", 2, 2}, {"Output 3/4", 2, 2}, {"Output 5", 1, 1}}},
        {0, 2, {{"Output 1", 1, 1}, {"Output 2", 1, 1}}},
        {3, 0, {{"Output", 2, 2}, {"Output 3/4", 2, 2}, {"Output 5/6", 2, 2}}},
        {1, 0, {{"Output", 2, 2}}},
        {0, 0, {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(makeBusList("Output", row.stereo, row.mono), row.expected) << row.stereo << " " << row.mono;
    EXPECT_TRUE(productInputBuses().empty());
    EXPECT_EQ(productOutputBuses(), (BusList{{"Output", 2, 2}}));
}

// Member order matters here. scripts is built before synth, so the environment points at the
// fixtures when createProductSynth runs. The destructor body releases the synth before scripts
// unsets the environment.
struct ProductRig {
    ProductScripts scripts;
    QelDSPInterface* synth = createProductSynth();
    ~ProductRig() { ReleaseSynth(synth); }

    // dynamic_cast gives null when the synth is another kind of engine; the test asserts non-null
    // before using these.
    OldSchoolSynthWrapper* wrapper() const { return dynamic_cast<OldSchoolSynthWrapper*>(synth); }
    LuaSynthInterface* interface() const { return dynamic_cast<LuaSynthInterface*>(synth->getWrappedInterface()); }
    CModule* module(const char* name) const { return interface()->synth()->moduleByName(name); }
    // Wraps the expression in "return tostring(...)" so any Lua value comes back as text. If
    // loading or running fails, the message left on the stack is returned with an "error: "
    // prefix.
    std::string eval(const std::string& code) const
    {
        lua_State* L = wrapper()->luaState();
        const int top = lua_gettop(L);
        std::string text;
        if (luaL_loadstring(L, ("return tostring(" + code + ")").c_str()) == 0 && lua_pcall(L, 0, 1, 0) == 0)
            text = lua_tostring(L, -1);
        else
            text = std::string("error: ") + lua_tostring(L, -1);
        // Restores the stack top so neither the result nor an error message builds up on the
        // shared state across calls.
        lua_settop(L, top);
        return text;
    }
};

TEST(ProductSynth, ParametersMapThroughTheConversionScript)
{
    ProductRig rig;
    ASSERT_NE(rig.wrapper(), nullptr);
    ASSERT_NE(rig.interface(), nullptr);
    ASSERT_NE(rig.interface()->synth(), nullptr);
    EXPECT_EQ(rig.interface()->synth()->sampleRate(), 44100);
    EXPECT_TRUE(rig.interface()->ownsRepository());
    // The creator and destroyer must be the module's own functions, compared by address.
    EXPECT_EQ(rig.interface()->subSynthCreator("LuaSynthModule"), &createLuaSynthModule);
    EXPECT_EQ(rig.interface()->subSynthDestroyer("LuaSynthModule"), &destroyLuaSynthModule);

    // The state: its prelude, the support script, and the conversion script made for "korvex_2_params".
    struct Row {
        const char* code;
        const char* value;
    } rows[] = {
        {"PRODUCT_DIRECTORY", "korvex_2"}, {"PLUG_IN_TOPOLOGY_NAME", "Synth"}, {"USED_TO_SUPPORT_32_BIT", "true"},
        {"SUPPORT_LOADED", "true"},        {"createdWith", "korvex_2_params"},  {"type(multiParameterConverter)", "table"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(rig.eval(row.code), row.value) << row.code;

    // Only one of the two parameters is exported, yet index 1 still takes values through
    // setParameter and getParameter.
    EXPECT_EQ(rig.synth->getParameterCount(), 2);
    EXPECT_EQ(rig.synth->getExportedParameterCount(), 1);
    // Parameter 1 is the gain in its units; parameter 2 the Lua module's value 3.
    rig.synth->setParameter(0, 0.25f);
    const ParameterEntry* gain = findParameterByName(rig.module("amp"), "Gain");
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->parameter->getDisplayValue(), 0.25f);
    rig.synth->setParameter(1, 0.75f);
    // The value reaches the Lua module's values table unchanged and reads back the same through
    // getParameter.
    EXPECT_EQ(rig.eval("values[3]"), "0.75");
    EXPECT_EQ(rig.synth->getParameter(1), 0.75f);

    // The required outputs resolve names to ids: the Lua module's value 5, and a missing module.
    ASSERT_EQ(rig.synth->getOutputFloatCount(), 2);
    EXPECT_EQ(rig.wrapper()->outputModuleId(0), rig.module("tone")->id);
    EXPECT_EQ(rig.wrapper()->outputParameterId(0), 5);
    EXPECT_EQ(rig.synth->getOutputFloat(0), 0.25f);
    // A name that resolves to no module leaves id 0, and that output reads 0.
    EXPECT_EQ(rig.wrapper()->outputModuleId(1), 0);
    EXPECT_EQ(rig.synth->getOutputFloat(1), 0.0f);

    // A new rate rebuilds the graph; the parameters still reach it.
    rig.synth->setSampleRate(48000.0f);
    EXPECT_EQ(rig.interface()->synth()->sampleRate(), 48000);
    rig.synth->setParameter(1, 0.5f);
    EXPECT_EQ(rig.synth->getParameter(1), 0.5f);
    // release runs here and ReleaseSynth runs again in the rig's destructor, so the engine is
    // released twice.
    rig.synth->release();
}

TEST(ProductSynth, WithoutItsScriptsTheSynthIsStillMadeAndEmpty)
{
    {
        // With no scripts in the folder, loading reports the failure on stderr, yet a synth is
        // still returned with no parameters or outputs.
        ProductScripts none("/nonexistent/korvex/folder");
        testing::internal::CaptureStderr();
        QelDSPInterface* synth = createProductSynth();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to load any of these:"), std::string::npos);
        ASSERT_NE(synth, nullptr);
        auto* interface = dynamic_cast<LuaSynthInterface*>(synth->getWrappedInterface());
        ASSERT_NE(interface, nullptr);
        EXPECT_EQ(synth->getParameterCount(), 0);
        EXPECT_EQ(synth->getOutputFloatCount(), 0);
        // Without scripts the inner graph may not exist, so the module lookup is guarded.
        if (interface->synth()) {
            EXPECT_EQ(interface->synth()->moduleByName("amp"), nullptr);
        }
        ReleaseSynth(synth);
    }
}

// A do-nothing engine that counts its destructions, so the test can see which engines ReleaseSynth
// deletes.
struct Bare final : QelDSPInterface {
    // Static and shared by every instance and test, so the test compares against a count taken
    // beforehand, not against zero.
    static inline int deleted = 0;
    QelDSPInterface* wrapped = nullptr;
    ~Bare() override { ++deleted; }
    bool initialize(float) override { return true; }
    void release() override {}
    int getParameterCount() override { return 0; }
    float getParameter(int) override { return 0.0f; }
    void setParameter(int, float) override {}
    void setSampleRate(float) override {}
    bool process(MidiEventList*, MidiEventList*, float**, float**, int, int, int, const HostTransport*) override
    {
        return true;
    }
    QelDSPInterface* getWrappedInterface() override { return wrapped; }
    int32_t doSpecialRequest(int32_t, void*, uint64_t*) override { return 0; }
};

TEST(ProductSynth, ReleaseSynthOfNullAndOfAnotherEngine)
{
    // A null synth is passed in with nothing for the test to observe.
    ReleaseSynth(nullptr);
    const int before = Bare::deleted;
    auto* outer = new Bare;
    outer->wrapped = new Bare;
    testing::internal::CaptureStderr();
    // For an engine that is not a wrapper, ReleaseSynth prints the exact message and still deletes
    // both the outer engine and the one it wraps, which is why the count goes up by 2.
    ReleaseSynth(outer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "../../../src/product_custom/old_school_lua_synth_definitions - ReleaseSynth: Something went wrong. "
              "Expected synth to be an OldSchoolSynthWrapper.\n");
    EXPECT_EQ(Bare::deleted, before + 2);
}

TEST(ProductSynth, ReleaseSynthOfAStillInitialisedEngine)
{
    // The wrapper releases its engine before the interface goes: nothing touches freed memory.
    ProductScripts scripts;
    QelDSPInterface* synth = createProductSynth();
    ASSERT_NE(synth->getWrappedInterface(), nullptr);
    // Released straight after creation, while the wrapped engine is still initialised.
    ReleaseSynth(synth);
}

} // namespace
} // namespace qel
