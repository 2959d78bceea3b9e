// The Lua component: its state, lock and registry keys, size negotiation, the script's timer on
// an injected clock, the closing callbacks, and the fonts, bitmaps and text widths of its states.
#include "gui/gui_system.h"
#include "gui/lua_component.h"
#include "gui/lua_gui_types.h"
#include "product_common/lua_binding.h"
#include "product_common/lua_calls.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

double fakeNow = 0.0;
double fakeClock()
{
    return fakeNow;
}

// Every test runs on the fake clock. SetUp installs it before acquiring the GUI system and before
// any component exists, so each timer reads fakeNow from construction on. TearDown goes in
// reverse: it destroys the components while the GUI system is still held, then releases the system
// and restores the default clock with nullptr.
class LuaComponentTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Reset for every test, so time never carries over from an earlier test; within a test it
        // only moves forward.
        fakeNow = 1000.0;
        LuaComponent::setClock(&fakeClock);
        acquireGuiSystem();
    }
    void TearDown() override
    {
        components_.clear();
        releaseGuiSystem();
        LuaComponent::setClock(nullptr);
    }

    // A main component of its own state; the script text is its startup chunk.
    LuaComponent* make(const std::string& script, int width = 300, int height = 200)
    {
        // A null state and a null lock make the component create its own Lua state. The fixture
        // owns the component, so the returned pointer stays valid only until components_ is
        // cleared.
        components_.push_back(
            std::make_unique<LuaComponent>(nullptr, nullptr, script.c_str(), width, height, 1.0f, nullptr, false, nullptr));
        return components_.back().get();
    }

    static std::string run(lua_State* L, const std::string& chunk)
    {
        runLuaString(L, chunk.c_str(), 1);
        const char* text = lua_tostring(L, -1);
        // lua_tostring gives null for anything that is neither a string nor a number, so a nil
        // answers "nil" and a table or boolean answers "?". Chunks that check booleans therefore
        // wrap them in tostring.
        std::string answer = text ? text : (lua_isnil(L, -1) ? "nil" : "?");
        lua_pop(L, 1);
        return answer;
    }

    std::vector<std::unique_ptr<LuaComponent>> components_;
};

TEST_F(LuaComponentTest, SizeNegotiationAsksTheScriptOnlyWhenASizeIsMissing)
{
    struct Case {
        const char* name;
        int width, height;
        const char* script;
        float baseWidth, baseHeight, scale;
        const char* asked;
    };
    // getInitialWindowSize is only asked when both sizes are 0. A single zero side falls back to
    // 200 without asking, and so does a 0 the script returns. A script error leaves 200 x 200, and
    // a scale of 0 or below is replaced by 1.
    const Case cases[] = {
        {"0 x 0 asks", 0, 0, "return 640, 480", 640, 480, 1.0f, "size"},
        {"0 x 500 keeps 200 x 500", 0, 500, "return 640, 480", 200, 500, 1.0f, "nothing"},
        {"(0, 300) keeps the width", 0, 0, "return 0, 300", 200, 300, 1.0f, "size"},
        {"a scale above 0 applies", 0, 0, "return 100, 50", 100, 50, 1.5f, "size"},
        {"a scale of -2 applies 1", 0, 0, "return 100, 50", 100, 50, 1.0f, "size"},
        {"an error stops negotiating", 0, 0, "error('no size')", 200, 200, 1.0f, "size"},
        {"a given size asks nothing", 300, 120, "return 640, 480", 300, 120, 1.0f, "nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the case named for scale 1.5 gets a positive factor; every other case answers -2,
        // which is why those cases expect 1.
        const std::string scale = std::string(c.name) == "a scale above 0 applies" ? "1.5" : "-2";
        LuaComponent* component = make("asked = 'nothing' callbacks = {} function callbacks.getInitialWindowSize() "
                                       "asked = 'size' "
                                       + std::string(c.script) + " end function callbacks.getScaleFactor() return "
                                       + scale + " end",
                                       c.width, c.height);
        EXPECT_EQ(component->baseWidth(), c.baseWidth);
        EXPECT_EQ(component->baseHeight(), c.baseHeight);
        // The component's own width and height stay at the base size even when the scale is 1.5.
        EXPECT_EQ(component->getWidth(), static_cast<int>(c.baseWidth));
        EXPECT_EQ(component->getHeight(), static_cast<int>(c.baseHeight));
        EXPECT_EQ(component->scale(), c.scale);
        EXPECT_EQ(run(component->luaState(), "return asked"), c.asked);
        // Each case gets a fresh component and state, so the asked flag and the negotiated size
        // never leak between cases.
        components_.clear();
    }
}

TEST_F(LuaComponentTest, TheTimerCatchesUpAtMostThreeCallsAndKeepsItsPhase)
{
    struct Case {
        const char* name;
        double late; // after the previous onTimer call
        int calls;
        double nextDue; // after the event
    };
    // 33.33 ms, the interval of a 30 Hz timer in the milliseconds fakeNow counts.
    const double interval = 1000.0 / 30.0;
    // Worked numbers: 120 ms late gives three calls, and the next is due 100 - 120 + 33.33 = 13.33
    // ms later, on the 133.33 ms slot. 150 ms late gives four calls (133.33 ms), and the remaining
    // 16.67 ms is carried, so the next is due 33.33 - 16.67 = 16.67 ms later. At 32.33 ms nothing
    // is due and the next call comes 1 ms later.
    const Case cases[] = {
        {"on time", interval, 1, interval},
        {"too early", interval - 1.0, 0, 1.0},
        {"120 ms late: three calls", 120.0, 3, 3 * interval - 120.0 + interval},
        {"150 ms late: four calls, 16.7 ms carried", 150.0, 4, interval - (150.0 - 4 * interval)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // fakeNow keeps growing from case to case; each case measures its lateness from the moment
        // its component is made.
        const double start = fakeNow;
        LuaComponent* component = make("ticks = 0 callbacks = {} function callbacks.onTimer() ticks = ticks + 1 end");
        fakeNow = start + c.late;
        component->timerCallback();
        EXPECT_EQ(run(component->luaState(), "return ticks"), std::to_string(c.calls));
        // The probes go 0.01 ms before and 0.01 ms after the carried due time, so an off-by-one
        // tick shows up in either direction.
        if (c.calls > 0) {
            // The next call comes exactly when the carried phase says, not a tick earlier.
            fakeNow += c.nextDue - 0.01;
            component->timerCallback();
            EXPECT_EQ(run(component->luaState(), "return ticks"), std::to_string(c.calls));
            fakeNow += 0.02;
            component->timerCallback();
            EXPECT_EQ(run(component->luaState(), "return ticks"), std::to_string(c.calls + 1));
        }
        components_.clear();
    }
}

// Calls timerCallback from inside onTimer, with the component passed as the closure's
// light-userdata upvalue, to test nested timer events.
int tickAgain(lua_State* L)
{
    auto* component = static_cast<LuaComponent*>(lua_touserdata(L, lua_upvalueindex(1)));
    component->timerCallback();
    return 0;
}

TEST_F(LuaComponentTest, ALateOnTimerIsCalledAndOnTimerIsNeverReentered)
{
    LuaComponent* component = make("ticks = 0 callbacks = {}");
    lua_State* L = component->luaState();
    // This first event finds no onTimer, so it only moves the timer's phase on; the recursive
    // callback is installed afterwards.
    fakeNow += 110.0;
    component->timerCallback();
    run(L, "function callbacks.onTimer() ticks = ticks + 1 tickAgain() end");
    lua_pushlightuserdata(L, component);
    lua_pushcclosure(L, &tickAgain, 1);
    // The global is registered after onTimer is defined, which works because Lua looks tickAgain
    // up when onTimer runs.
    lua_setglobal(L, "tickAgain");
    fakeNow += 110.0;
    // 110 / 33.33 = 3.3 intervals, which gives three calls; each nested timerCallback returns
    // without calling onTimer, so ticks stays 3.
    component->timerCallback();
    // 110 ms: three calls, none of them nested although each asked for another timer event.
    EXPECT_EQ(run(L, "return ticks"), "3");
}

TEST_F(LuaComponentTest, TheFirstComponentOfAStateIsItsMainOneAndInstallsTheInterface)
{
    LuaComponent* main = make("callbacks = {} created = {} deleted = {} closes = 0 modal = 0 "
                              "function callbacks.onComponentCreated(c) created[#created + 1] = c end "
                              "function callbacks.onComponentDeleted(c) deleted[#deleted + 1] = c end "
                              "function callbacks.willClose() closes = closes + 1 end "
                              "function callbacks.cm2CloseModalWindows() modal = modal + 1 end");
    lua_State* L = main->luaState();
    // The registry flag marks that the platform interface is already installed on this state.
    EXPECT_EQ(run(L, "return tostring(debug.getregistry().LuaComponentInitialized)"), "true");
    lua_getfield(L, LUA_REGISTRYINDEX, kLuaMainComponentKey);
    EXPECT_EQ(lua_touserdata(L, -1), main);
    lua_getfield(L, LUA_REGISTRYINDEX, kLuaCurrentComponentKey);
    EXPECT_EQ(lua_touserdata(L, -1), main);
    lua_getfield(L, LUA_REGISTRYINDEX, "GlobalLuaLock");
    // The main component's lock is also published in the registry, under GlobalLuaLock.
    EXPECT_EQ(lua_touserdata(L, -1), static_cast<void*>(main->luaLock()));
    lua_pop(L, 3);
    EXPECT_EQ(run(L, "return type(platformGUI.getTextWidth) .. type(platformGUI.PlatformImage)"), "functiontable");
    EXPECT_EQ(run(L, "return #created"), "1");
    EXPECT_EQ(getMainLuaComponent(L, false), main);
    EXPECT_EQ(getCurrentLuaComponent(L, false), main);

    // A second component on the state installs nothing, loads nothing and runs no timer.
    run(L, "platformGUI.marker = 1 loaded = 0");
    // The second component is handed no lock, yet it ends up sharing the main component's lock.
    // Its startup chunk runs once, while the marker set on platformGUI survives untouched.
    auto second = std::make_unique<LuaComponent>(nullptr, nullptr, "loaded = loaded + 1", 0, 0, 1.0f, L, false, nullptr);
    EXPECT_EQ(second->luaLock(), main->luaLock());
    EXPECT_EQ(run(L, "return platformGUI.marker"), "1");
    EXPECT_EQ(run(L, "return loaded"), "1"); // its startup chunk runs, nothing else
    EXPECT_FALSE(second->isTimerRunning());
    EXPECT_TRUE(main->isTimerRunning());
    EXPECT_EQ(run(L, "return #created"), "2");
    EXPECT_EQ(getMainLuaComponent(L, false), main);
    // The address is kept before reset, so isDeleted can be asked about it after the object is
    // freed.
    void* secondAddress = second.get();
    second.reset();
    EXPECT_TRUE(LuaComponent::isDeleted(secondAddress));
    // Deleting a component that is not the main one calls only onComponentDeleted; neither
    // willClose nor cm2CloseModalWindows runs.
    EXPECT_EQ(run(L, "return #deleted .. ' ' .. closes .. ' ' .. modal"), "1 0 0");
    EXPECT_EQ(run(L, "return tostring(deleted[1] == created[2])"), "true");
}

// With true, these helpers raise a Lua error when the state has no component, so the test only
// calls them under lua_pcall.
int askMain(lua_State* L)
{
    getMainLuaComponent(L, true);
    return 0;
}

int askCurrent(lua_State* L)
{
    getCurrentLuaComponent(L, true);
    return 0;
}

TEST_F(LuaComponentTest, AfterTheMainComponentIsGoneTheStateHasNone)
{
    // An external state outlives its main component: the life-cycle order and the registry after it.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // An external state needs a lock from the caller, which must outlive the component.
    Lock* lock = createLock();
    runLuaString(L, "log = {} callbacks = {} "
                    "function callbacks.onComponentDeleted() log[#log + 1] = 'deleted' end "
                    "function callbacks.willClose() log[#log + 1] = 'willClose' end "
                    "function callbacks.willCloseGUI() log[#log + 1] = 'willCloseGUI' end "
                    "function callbacks.cm2CloseModalWindows() log[#log + 1] = 'modal' end",
                 0);
    auto main = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 100, 100, 1.0f, L, false, lock);
    main.reset();
    // For an external state, cm2CloseModalWindows runs twice and willCloseGUI runs, but willClose
    // does not.
    EXPECT_EQ(run(L, "return table.concat(log, ' ')"), "deleted modal willCloseGUI modal");
    lua_getfield(L, LUA_REGISTRYINDEX, kLuaMainComponentKey);
    EXPECT_TRUE(lua_islightuserdata(L, -1));
    // After the main component is gone, the key still holds a light userdata, but it is null.
    EXPECT_EQ(lua_touserdata(L, -1), nullptr);
    lua_pop(L, 1);
    lua_pushcfunction(L, &askMain);
    ASSERT_NE(lua_pcall(L, 0, 0, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1), "No main component is associated to this Lua state.");
    lua_pop(L, 1);
    // The state is closed before the lock it used is destroyed.
    lua_close(L);
    destroyLock(lock);

    // A state that never had a component.
    lua_State* bare = luaL_newstate();
    EXPECT_EQ(getCurrentLuaComponent(bare, false), nullptr);
    EXPECT_EQ(getMainLuaComponent(bare, false), nullptr);
    lua_pushcfunction(bare, &askCurrent);
    ASSERT_NE(lua_pcall(bare, 0, 0, 0), 0);
    EXPECT_STREQ(lua_tostring(bare, -1), "No GUI is associated to this Lua state.");
    lua_close(bare);
}

TEST_F(LuaComponentTest, DestroyingAMainComponentOfItsOwnStateRunsTheClosingCallbacksInOrder)
{
    // The log goes to a file because the component's own state closes along with it; the pid keeps
    // runs in parallel from sharing the file.
    const std::string log = std::string(testing::TempDir()) + "closing_order_" + std::to_string(getpid()) + ".txt";
    LuaComponent* component = make("callbacks = {} local path = '" + log + "' "
                                   "local function note(what) local f = io.open(path, 'a') f:write(what, '\\n') f:close() end "
                                   "os.remove(path) "
                                   "function callbacks.onComponentDeleted() note('deleted') end "
                                   "function callbacks.willClose() note('willClose') end "
                                   "function callbacks.willCloseGUI() note('willCloseGUI') end "
                                   "function callbacks.cm2CloseModalWindows() note('modal') end");
    (void)component;
    // Clearing components_ destroys the component and its own state, which runs the closing
    // callbacks.
    components_.clear();
    FILE* file = std::fopen(log.c_str(), "r");
    ASSERT_NE(file, nullptr);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, file))
        text += buffer;
    std::fclose(file);
    // With its own state, the order is willClose then two modal closes, and willCloseGUI is not
    // called at all.
    EXPECT_EQ(text, "deleted\nwillClose\nmodal\nmodal\n");
}

TEST_F(LuaComponentTest, MisusedLockArgumentsAreReportedAndConstructionGoesOn)
{
    Lock* stray = createLock();
    testing::internal::CaptureStderr();
    // An own state with a lock is reported once on stderr; the component ignores the given lock
    // and uses another, so the test keeps ownership of stray and destroys it itself.
    auto own = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 10, 10, 1.0f, nullptr, false, stray);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: LuaComponent created with no external Lua state, but a Lua lock was provided.\n");
    EXPECT_NE(own->luaLock(), stray);
    EXPECT_NE(own->luaState(), nullptr);
    own.reset();
    destroyLock(stray);

    lua_State* L = luaL_newstate();
    testing::internal::CaptureStderr();
    // An external state that is flagged but has no lock is reported, and the component goes on
    // with no lock at all.
    auto lockless = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 10, 10, 1.0f, L, true, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: LuaComponent created with an external Lua state, but no lock was provided.\n");
    EXPECT_EQ(lockless->luaLock(), nullptr);
    lockless.reset();
    lua_close(L);
}

TEST_F(LuaComponentTest, AFailingDataPathCostsItsFolderNotTheComponent)
{
    testing::internal::CaptureStderr();
    // The Fonts folder raises an error and the Bitmaps folder answers a table. Each is reported on
    // one stderr line, exactly two in all, and the component is still built.
    LuaComponent* component = make("callbacks = {} function callbacks.getDataPath(kind) "
                                   "if kind == 'Fonts' then error('no fonts here') end return {} end");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(component->luaState(), nullptr);
    EXPECT_NE(said.find("callbacks.getDataPath('Fonts') failed"), std::string::npos) << said;
    EXPECT_NE(said.find("no fonts here"), std::string::npos) << said;
    EXPECT_NE(said.find("callbacks.getDataPath('Bitmaps') answered no text"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
}

TEST_F(LuaComponentTest, FontsBitmapsAndTextWidthsAsScriptsSeeThem)
{
    LuaComponent* component = make("");
    lua_State* L = component->luaState();
    auto font = std::make_unique<LuaComponentFont>();
    font->font = juce::Font(13.5f);
    // The width is measured before the font is moved into Lua, while the test still holds it.
    const float width = font->font.getStringWidthFloat("Korvex");
    pushLuaFont(L, std::move(font));
    lua_setglobal(L, "font");
    auto* image = new juce::Image(juce::Image::ARGB, 40, 30, true);
    // The raw image is handed to the Lua bitmap, which frees it when collected.
    pushLuaBitmap(L, image);
    lua_setglobal(L, "bitmap");
    pushLuaBitmap(L, new juce::Image());
    lua_setglobal(L, "empty");

    struct Case {
        const char* chunk;
        std::string answer;
    };
    // LineHeight answers a whole number, 14 for a 13.5 font. getTextWidth answers 0 when the text
    // is not a string or the font is not a font object. getMultiTextWidth answers one width per
    // string, 0 for an empty string, and an empty table when given a bad font or text that is not
    // a table. SetScaling(0.5) halves the reported size, 40 x 30 becoming 20 x 15. Calling a
    // bitmap method on a font fails.
    const Case cases[] = {
        {"return font:LineHeight()", "14"},
        {"return font:ExactHeight()", "13.5"},
        {"return platformGUI.getTextWidth{text = 12, font = font}", "0"},
        {"return platformGUI.getTextWidth{text = 'x', font = 'font'}", "0"},
        {"local w = platformGUI.getMultiTextWidth{font = font, text = {'a', 'Korvex', ''}} "
         "return #w .. ' ' .. tostring(w[3] == 0)",
         "3 true"},
        {"return #platformGUI.getMultiTextWidth{font = 1, text = {'a'}}", "0"},
        {"return #platformGUI.getMultiTextWidth{font = font, text = 'a'}", "0"},
        {"return bitmap:Width() .. ' ' .. bitmap:Height() .. ' ' .. bitmap:Scaling()", "40 30 1"},
        {"bitmap:SetScaling(0.5) return bitmap:Width() .. ' ' .. bitmap:Height() .. ' ' .. bitmap:Scaling()",
         "20 15 0.5"},
        {"return empty:Width() .. ' ' .. empty:Height() .. ' ' .. empty:Scaling()", "0 0 1"},
        {"return tostring(pcall(bitmap.Width, font))", "false"},
        {"platformGUI.showAudioAndMidiSetup() return 'no standalone, nothing happens'", "no standalone, nothing happens"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(L, c.chunk), c.answer) << c.chunk;
    EXPECT_FLOAT_EQ(std::stof(run(L, "return platformGUI.getTextWidth{text = 'Korvex', font = font}")), width);
    juce::Font kerned(13.5f);
    kerned.setExtraKerningFactor(0.25f);
    // The script's kerning call must give the same width as a JUCE font with the same factor.
    run(L, "font:SetExtraKerningFactor(0.25)");
    EXPECT_FLOAT_EQ(std::stof(run(L, "return platformGUI.getTextWidth{text = 'Korvex', font = font}")),
                    kerned.getStringWidthFloat("Korvex"));

    // A collected bitmap frees its image, a collected font its record.
    run(L, "bitmap = nil empty = nil font = nil collectgarbage() collectgarbage()");
}

TEST_F(LuaComponentTest, PlatformImageReportsItsScaledSize)
{
    LuaComponent* component = make("");
    lua_State* L = component->luaState();
    juce::Image image(juce::Image::ARGB, 64, 32, true);
    // The image's scaling property divides the size reported to Lua, so 64 x 32 at 0.5 reads as 32
    // x 16. An empty image reads 0 x 0.
    image.getProperties()->set("scaling", 0.5f);
    lua::pushObject(L, &image);
    lua_setglobal(L, "image");
    juce::Image none;
    lua::pushObject(L, &none);
    lua_setglobal(L, "none");
    // Width and Height are read here as fields, not called as methods.
    EXPECT_EQ(run(L, "return image.Width .. ' ' .. image.Height"), "32 16");
    EXPECT_EQ(run(L, "return none.Width .. ' ' .. none.Height"), "0 0");
}

} // namespace
} // namespace qel
