// A Lua component's in-place text fields as a script uses them: keys typed through the X server
// (xdotool) and through JUCE's own key events, the callback sequences they give, the ways a field
// ends, its focus, and the platformGUI functions that steer and read the field.
#include "gui/gui_system.h"
#include "gui/lua_component.h"
#include "gui/lua_gui_types.h"
#include "gui/platform_gui.h"
#include "gui/private_xvfb.h"
#include "gui/shown_component.h"
#include "product_common/lua_calls.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qel {
namespace {

// Records every text-field callback and the component's key callback as one line each; a
// callback named in failing raises an error after recording, one named in react runs afterwards.
const char* const kScript = R"(
log = {}
local function text(v)
  if type(v) == 'string' then return (v:gsub('\n', '\\n')) end
  return tostring(v)
end
local function record(name)
  return function(...)
    local parts = {name}
    for i = 1, select('#', ...) do parts[#parts + 1] = text((select(i, ...))) end
    log[#log + 1] = table.concat(parts, ' ')
    if failing == name then error(name .. ' failed') end
    if react and react[name] then react[name](...) end
  end
end
fieldCallbacks = {}
for _, name in ipairs({'endEdit', 'textChanged', 'textSizeChanged', 'tabPressed', 'visibleAreaChanged'}) do
  fieldCallbacks[name] = record(name)
end
callbacks = {onKeyPressed = function(character, name) log[#log + 1] = 'key ' .. tostring(name) end}
function takeLog(withAreas)
  local lines = {}
  for _, line in ipairs(log) do
    if withAreas or not line:find('^visibleAreaChanged') then lines[#lines + 1] = line end
  end
  log = {}
  return table.concat(lines, '\n')
end
)";

// A key as xdotool names it, and the same key as JUCE's event.
struct Key {
    // The word given to xdotool's key command, such as "shift+Tab".
    std::string xdotool;
    // The same key as JUCE's key code, modifiers and character.
    juce::KeyPress press;
};

// Return, Escape, Tab, shift+Tab and space are named; Escape carries character 0. Any other name
// is a letter whose first character is both key code and character, so "c" gives code 'c' with
// character 'c'.
Key key(const std::string& name)
{
    const juce::ModifierKeys none;
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);
    if (name == "Return")
        return {name, juce::KeyPress(juce::KeyPress::returnKey, none, '\r')};
    if (name == "Escape")
        return {name, juce::KeyPress(juce::KeyPress::escapeKey, none, 0)};
    if (name == "Tab")
        return {name, juce::KeyPress(juce::KeyPress::tabKey, none, '\t')};
    if (name == "shift+Tab")
        return {name, juce::KeyPress(juce::KeyPress::tabKey, shift, '\t')};
    if (name == "space")
        return {name, juce::KeyPress(juce::KeyPress::spaceKey, none, ' ')};
    // A lower-case letter.
    return {name, juce::KeyPress(name[0], none, static_cast<juce::juce_wchar>(name[0]))};
}

// Turns names into Keys in order, for play and the case tables.
std::vector<Key> keys(std::initializer_list<const char*> names)
{
    std::vector<Key> all;
    for (const char* name : names)
        all.push_back(key(name));
    return all;
}

// Splits at each newline; "" gives an empty vector, which is how an empty log compares equal to
// {}.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> all;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        all.push_back(line);
    return all;
}

// Each test runs with the component shown and kScript loaded, so log, fieldCallbacks, callbacks
// and takeLog exist in L.
class TextFieldTest : public test::ShownComponentTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(showComponent(kScript, {600, 400}, "the test's steps"));
    }
    void TearDown() override
    {
        hideComponent();
    }

    // The chunk's results as text separated by spaces ("" for none), or the error it raised
    // (without the chunk's position).
    std::string run(const std::string& chunk)
    {
        // pcall keeps an error from leaving the chunk, pack counts the results so a nil among them
        // is kept, gsub strips the "[string ...]:N: " prefix, and tostring joins the rest: "return
        // 1, nil" answers "1 nil", error('x') answers "error: x".
        const std::string wrapped = "local function pack(...) return {n = select('#', ...), ...} end "
                                    "local results = pack(pcall(function() " + chunk
                                    + " end)) "
                                      "if not results[1] then return 'error: ' .. "
                                      "(tostring(results[2]):gsub('^%[string .-%]:%d+: ', '')) end "
                                      "local parts = {} for i = 2, results.n do parts[#parts + 1] = "
                                      "tostring(results[i]) end return table.concat(parts, ' ')";
        // The wrapper always returns exactly one value, the answer string.
        runLuaString(L, wrapped.c_str(), 1);
        const char* text = lua_tostring(L, -1);
        // A non-string result reads as "nil".
        std::string answer = text ? text : "nil";
        lua_pop(L, 1);
        return answer;
    }

    // Without withAreas the Lua takeLog drops visibleAreaChanged lines, which scrolling can add to
    // almost any key; the log is emptied either way.
    std::vector<std::string> takeLog(bool withAreas = false) { return lines(run("return takeLog(" + std::string(withAreas ? "true" : "false") + ")")); }

    // Plays the keys through the X server (until the toolkit has handled them) or as JUCE's events
    // to the window's peer, and lets the editor's posted notifications arrive. The Lua stack is as it was before.
    void play(const std::vector<Key>& keys, bool withXdotool)
    {
        const int top = lua_gettop(L);
        if (withXdotool) {
            // For keys c and d this builds "xdotool key c sleep 0.05 key d sleep 0.05".
            std::string command = "xdotool";
            for (const Key& k : keys)
                command += " key " + k.xdotool + " sleep 0.05";
            xdotool(command);
            awaitInput();
        } else {
            for (const Key& k : keys) {
                // The peer's handleKeyPress hands the key on as the window would, to the component
                // that has the focus.
                holder_->getPeer()->handleKeyPress(k.press);
                pump(30);
            }
            // A longer pump after the last key lets the editor's posted notifications arrive.
            pump(100);
        }
        EXPECT_EQ(lua_gettop(L), top) << "the handlers left values on the stack";
    }
};

// One row: a field opened with its flags, maximum length and text, the keys typed, the callbacks
// seen, and whether the field is still open afterwards.
struct KeyCase {
    const char* name;
    // Flags as the tables use them: 1 multi-line, 2 selects the whole text at opening, 4
    // read-only, 8 passes Return or Escape on to the component after endEdit; 9 is 8 with 1.
    int flags;
    // 0 sets no limit.
    int maxLength;
    const char* text;
    std::vector<Key> keys;
    // Log lines in order, with visibleAreaChanged lines dropped.
    std::vector<std::string> callbacks;
    bool staysOpen;
};

const std::vector<KeyCase>& singleLineCases()
{
    // Typing c gives textChanged twice, once from the insertion and once from JUCE's notification,
    // with textSizeChanged between; d leaves the size 196 by 14 and so gives no size line. With
    // flag 1, Return inserts a newline at the start, "\nab", and the height goes from 14 to 28. A
    // read-only field hands c on, and the component's key callback logs its name, C.
    static const std::vector<KeyCase> table = {
        {"a character calls textChanged from the insertion and from JUCE's notification; the size is "
         "reported when it changed only",
         0, 0, "ab", keys({"c", "d"}),
         {"textChanged abc", "textSizeChanged 196 14", "textChanged abc", "textChanged abcd", "textChanged abcd"}, true},
        {"Tab and shift+Tab go to tabPressed and keep the field", 0, 0, "ab", keys({"Tab", "shift+Tab"}),
         {"tabPressed false", "tabPressed true"}, true},
        {"Return accepts the text", 0, 0, "ab", keys({"Return"}), {"endEdit ab true false"}, false},
        {"Escape cancels it", 0, 0, "ab", keys({"Escape"}), {"endEdit nil false true"}, false},
        {"with flags 8 the component then sees return", 8, 0, "ab", keys({"Return"}),
         {"endEdit ab true false", "key return"}, false},
        {"with flags 8 the component then sees escape", 8, 0, "ab", keys({"Escape"}),
         {"endEdit nil false true", "key escape"}, false},
        {"flags 1: Return starts a new line (a multi-line field opens with the caret at the start)", 1, 0, "ab",
         keys({"Return"}), {"textChanged \\nab", "textSizeChanged 201 28", "textChanged \\nab"}, true},
        {"flags 4: a read-only field takes no typing and hands the key on", 4, 0, "ab", keys({"c"}), {"key C"}, true},
    };
    return table;
}

TEST_F(TextFieldTest, KeysInTheSingleLineFieldGiveTheirCallbacks)
{
    // Every row runs twice, with keys from the X server and as JUCE events, and must give the same
    // callbacks both ways.
    for (const bool withXdotool : {true, false}) {
        SCOPED_TRACE(withXdotool ? "xdotool" : "JUCE's key events");
        for (const KeyCase& c : singleLineCases()) {
            SCOPED_TRACE(c.name);
            // Flags and maxLength go into the call as numbers after the callbacks table.
            run("platformGUI.showTextField(20, 30, 200, 20, 'owner', '" + std::string(c.text) + "', fieldCallbacks, "
                + std::to_string(c.flags) + ", " + std::to_string(c.maxLength) + ")");
            pump(50);
            ASSERT_NE(component_->textField(), nullptr);
            // false asks about the field itself, not a child of it.
            ASSERT_TRUE(component_->textField()->hasKeyboardFocus(false));
            // Drops whatever the opening logged, so only the keys' callbacks are compared.
            takeLog();
            play(c.keys, withXdotool);
            EXPECT_EQ(takeLog(), c.callbacks);
            EXPECT_EQ(component_->textField() != nullptr, c.staysOpen);
            if (c.staysOpen) {
                EXPECT_TRUE(component_->textField()->hasKeyboardFocus(false)) << "the field keeps the focus";
                EXPECT_EQ(run("return platformGUI.getTextFieldOwner()"), "owner");
                // An open field is cancelled so the next row opens a fresh one.
                run("platformGUI.cancelTextField()");
            } else {
                EXPECT_EQ(run("return platformGUI.getTextFieldOwner()"), "nil");
                EXPECT_TRUE(component_->hasKeyboardFocus(false)) << "the component has the focus back";
            }
            pump(50);
            // Neither path may call anything after the keys, so cancelling and ending give no late
            // callbacks.
            EXPECT_EQ(takeLog(), std::vector<std::string>{}) << "cancelTextField calls nothing";
        }
    }
}

TEST_F(TextFieldTest, TheSingleLineFieldEndsOnceAndAsTheScriptAsked)
{
    // Opened without flags, as a single-line field.
    const std::string open = "platformGUI.showTextField(20, 30, 200, 20, 'owner', 'ab', fieldCallbacks) ";
    struct Case {
        const char* name;
        std::string chunk;
        std::vector<std::string> callbacks;
        const char* owner; // afterwards
        const char* text;  // of the open field afterwards, nil when none is open
    };
    // stopTextField gives endEdit with the text, false, false; cancel gives nothing; a second
    // field ends the first with endEdit and stays; a field opened from endEdit stays; stop from
    // endEdit does not call endEdit again; an error in endEdit still closes the field; without a
    // callbacks table nothing opens; a number becomes the text and other values an empty text.
    const Case cases[] = {
        {"stopTextField: the text, neither accepted nor cancelled", open + "platformGUI.stopTextField()",
         {"endEdit ab false false"}, "nil", "nil"},
        {"cancelTextField calls nothing", open + "platformGUI.cancelTextField()", {}, "nil", "nil"},
        {"cancelTextField without a field calls nothing", "platformGUI.cancelTextField()", {}, "nil", "nil"},
        {"a second field ends the first one first",
         open + "platformGUI.showTextField(20, 30, 200, 20, 'second', 'cd', fieldCallbacks)",
         {"endEdit ab false false"}, "second", "cd"},
        {"a field opened from endEdit stays open and the old one ends once",
         open + "react = {endEdit = function() react = nil "
                "platformGUI.showTextField(20, 60, 200, 20, 'next', 'cd', fieldCallbacks) end} "
                "platformGUI.stopTextField()",
         {"endEdit ab false false"}, "next", "cd"},
        {"stopTextField from endEdit ends it once",
         open + "react = {endEdit = function() platformGUI.stopTextField() end} platformGUI.stopTextField() react = nil",
         {"endEdit ab false false"}, "nil", "nil"},
        {"an error in endEdit still closes the field",
         open + "failing = 'endEdit' platformGUI.stopTextField() failing = nil", {"endEdit ab false false"}, "nil", "nil"},
        {"six arguments open nothing", "platformGUI.showTextField(20, 30, 200, 20, 'owner', 'ab')", {}, "nil", "nil"},
        {"a number is taken as the text", "platformGUI.showTextField(20, 30, 200, 20, 'owner', 12.5, fieldCallbacks)",
         {}, "owner", "12.5"},
        {"another value leaves it empty", "platformGUI.showTextField(20, 30, 200, 20, 'owner', {}, fieldCallbacks)", {},
         "owner", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every chunk answers "", including the one whose endEdit fails, so that error does not
        // reach the chunk that stopped the field.
        EXPECT_EQ(run(c.chunk), "");
        pump(50);
        EXPECT_EQ(takeLog(), c.callbacks);
        EXPECT_EQ(run("return platformGUI.getTextFieldOwner()"), c.owner);
        // getTextFieldText answers nothing when no field is open, so or 'nil' turns that into
        // "nil".
        EXPECT_EQ(run("return platformGUI.getTextFieldText() or 'nil'"), c.text);
        // Any field left open is cancelled and its log dropped before the next row.
        run("platformGUI.cancelTextField()");
        takeLog();
    }
}

TEST_F(TextFieldTest, TheTextSizeIsReportedWhenItChangesAndNotAfterAnError)
{
    // big is kept for two font changes; the size it gives is 196 by 30.
    run("platformGUI.showTextField(20, 30, 200, 20, 'owner', 'ab', fieldCallbacks) big = platformGUI.createFont(1, 0, 30)");
    takeLog();
    // A larger font makes the line taller: the size goes out after the text.
    run("platformGUI.setTextFieldFont(big)");
    const std::vector<std::string> bigger = takeLog();
    ASSERT_EQ(bigger.size(), 2u);
    EXPECT_EQ(bigger[0], "textChanged ab");
    EXPECT_EQ(bigger[1], "textSizeChanged 196 30");
    run("platformGUI.setTextFieldFont(big)");
    // The same font again still calls textChanged, but the size equals the last one reported and
    // is not sent.
    EXPECT_EQ(takeLog(), std::vector<std::string>{"textChanged ab"}) << "the same size is not reported again";
    // After an error in textChanged the size waits for the next change.
    run("failing = 'textChanged' platformGUI.setTextFieldFont(platformGUI.createFont(1, 0, 15))");
    EXPECT_EQ(takeLog(), std::vector<std::string>{"textChanged ab"});
    run("failing = nil platformGUI.setTextFieldFont(platformGUI.createFont(1, 0, 15))");
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"textChanged ab", "textSizeChanged 196 15"}));
}

TEST_F(TextFieldTest, AClickElsewhereLeavesTheFocusInTheOpenField)
{
    // The same check runs for a single-line field and a multi-line one opened with flag 1.
    for (const char* open : {"platformGUI.showTextField(20, 30, 200, 20, 'owner', 'ab', fieldCallbacks)",
                             "platformGUI.showMultiLineTextField(20, 30, 200, 60, 'owner', 'ab', fieldCallbacks, 1)"}) {
        SCOPED_TRACE(open);
        run(open);
        pump(50);
        juce::TextEditor* field = component_->textField();
        // Only one kind is open; the multi-line accessor answers an owning pointer, hence get().
        if (!field)
            field = component_->multiLineTextField().get();
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(field->hasKeyboardFocus(false));
        // The click is well away from the field at 20, 30.
        click(400, 200);
        pump(100);
        EXPECT_TRUE(field->hasKeyboardFocus(false));
        // Typing still goes to the field.
        play(keys({"x"}), true);
        // (A multi-line field opens with the caret at the start, a single-line one at the end.)
        EXPECT_EQ(run("return platformGUI.getTextFieldText() or platformGUI.getMultiLineTextFieldText()"),
                  component_->textField() ? "abx" : "xab");
        // Cancelling the kind that is not open does nothing, so both are cancelled every time and
        // the component has the focus back.
        run("platformGUI.cancelTextField() platformGUI.cancelMultiLineTextField()");
        EXPECT_TRUE(component_->hasKeyboardFocus(false));
        takeLog();
    }
}

TEST_F(TextFieldTest, AFieldClosedByItsOwnCallbackDuringAKeyPressGoesQuietly)
{
    // The editor is still inside JUCE's key handling when textChanged or tabPressed ends it.
    struct Case {
        const char* open;
        const char* react;
        const char* key;
        std::vector<std::string> callbacks;
    };
    // Stopping from textChanged gives one textChanged, then endEdit; JUCE's own notification
    // brings no second textChanged because the field is gone. Cancelling from tabPressed gives no
    // endEdit.
    const Case cases[] = {
        {"showTextField", "textChanged = function() platformGUI.stopTextField() end", "c",
         {"textChanged abc", "endEdit abc false false"}},
        {"showTextField", "tabPressed = function() platformGUI.cancelTextField() end", "Tab", {"tabPressed false"}},
        {"showMultiLineTextField", "textChanged = function() platformGUI.stopMultiLineTextField() end", "c",
         {"textChanged abc", "endEdit abc false false"}},
        {"showMultiLineTextField", "tabPressed = function() platformGUI.cancelMultiLineTextField() end", "shift+Tab",
         {"tabPressed true"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.open) + " " + c.react);
        // Both restore calls put the caret at 2, the end of "ab", whichever kind is open, so c
        // gives "abc"; the call for the kind not open does nothing.
        run(std::string("platformGUI.") + c.open + "(20, 30, 200, 20, 'owner', 'ab', fieldCallbacks) "
            "platformGUI.restoreTextFieldEditState(0, 0, 2) platformGUI.restoreMultiLineTextFieldEditState(0, 0, 2)");
        pump(50);
        takeLog();
        // react is set after the field is open, so only the key's callbacks react.
        run(std::string("react = {") + c.react + "}");
        // JUCE events are used so the field is closed while its key handling is still under way.
        play(keys({c.key}), false);
        run("react = nil");
        EXPECT_EQ(takeLog(), c.callbacks);
        // Neither field remains and the component has the focus back.
        EXPECT_EQ(component_->textField(), nullptr);
        EXPECT_EQ(component_->multiLineTextField(), nullptr);
        EXPECT_TRUE(component_->hasKeyboardFocus(false));
    }
}

// The lines note records, cleared at the start of the test that uses it.
std::vector<std::string> notes;

// C function for a separate Lua state: joins its arguments with spaces, booleans as true or false,
// strings as their text and any other value by its type name, so ("ab", false, false) gives "ab
// false false" and a number gives "number".
int note(lua_State* L)
{
    std::string line;
    for (int i = 1; i <= lua_gettop(L); ++i) {
        const int type = lua_type(L, i);
        line += i > 1 ? " " : "";
        line += type == LUA_TBOOLEAN ? (lua_toboolean(L, i) ? "true" : "false")
                : type == LUA_TSTRING ? lua_tostring(L, i)
                                      : lua_typename(L, type);
    }
    notes.push_back(line);
    return 0;
}

TEST_F(TextFieldTest, DestroyingTheComponentEndsItsOpenField)
{
    notes.clear();
    // A component that is not shown and has its own Lua state, built from the chunk "callbacks =
    // {}"; the test owns it.
    auto owning = std::make_unique<LuaComponent>(nullptr, nullptr, "callbacks = {}", 300, 200, 1.0f, nullptr, false, nullptr);
    // Makes note a global of that state, where the endEdit below calls it.
    lua_register(owning->luaState(), "note", &note);
    runLuaString(owning->luaState(),
                 "platformGUI.showTextField(10, 10, 100, 20, 'owner', 'ab', {endEdit = function(...) note(...) end})", 0);
    ASSERT_NE(owning->textField(), nullptr);
    // Destroying the component ends its open field once, with endEdit given the text, false,
    // false.
    owning.reset();
    EXPECT_EQ(notes, std::vector<std::string>{"ab false false"});
}

const std::vector<KeyCase>& multiLineCases()
{
    // A multi-line field without flag 1 ends on Return like a single-line one; Escape cancels with
    // either flag, and 9 passes Escape on. With maxLength 5, e goes in at the start, "eabcd", and
    // f is refused, yet textChanged still comes twice with the unchanged text; maxLength 0 lets a
    // sixth character in, "fabcde".
    static const std::vector<KeyCase> table = {
        {"flags 1: Return starts a new line and the field stays open (the caret opens at the start)", 1, 0, "ab",
         keys({"Return"}), {"textChanged \\nab", "textSizeChanged 201 28", "textChanged \\nab"}, true},
        {"flags 0: Return ends the field", 0, 0, "ab", keys({"Return"}), {"endEdit ab true false"}, false},
        {"flags 1: Escape cancels", 1, 0, "ab", keys({"Escape"}), {"endEdit nil false true"}, false},
        {"flags 0: Escape cancels", 0, 0, "ab", keys({"Escape"}), {"endEdit nil false true"}, false},
        {"flags 8: the component then sees return", 8, 0, "ab", keys({"Return"}),
         {"endEdit ab true false", "key return"}, false},
        {"flags 9: escape goes on, Return does not end the field", 9, 0, "ab", keys({"Escape"}),
         {"endEdit nil false true", "key escape"}, false},
        {"Tab and shift+Tab go to tabPressed", 1, 0, "ab", keys({"Tab", "shift+Tab"}),
         {"tabPressed false", "tabPressed true"}, true},
        {"maxLength 5 blocks a sixth character", 1, 5, "abcd", keys({"e", "f"}),
         {"textChanged eabcd", "textSizeChanged 201 14", "textChanged eabcd", "textChanged eabcd", "textChanged eabcd"},
         true},
        {"maxLength 0 limits nothing", 1, 0, "abcde", keys({"f"}),
         {"textChanged fabcde", "textSizeChanged 201 14", "textChanged fabcde"}, true},
    };
    return table;
}

TEST_F(TextFieldTest, KeysInTheMultiLineFieldGiveTheirCallbacks)
{
    // As for the single-line table, every row runs with both ways of typing.
    for (const bool withXdotool : {true, false}) {
        SCOPED_TRACE(withXdotool ? "xdotool" : "JUCE's key events");
        for (const KeyCase& c : multiLineCases()) {
            SCOPED_TRACE(c.name);
            // Opened 60 high, with the row's flags and maxLength after the callbacks.
            run("platformGUI.showMultiLineTextField(20, 30, 200, 60, 'owner', '" + std::string(c.text)
                + "', fieldCallbacks, " + std::to_string(c.flags) + ", " + std::to_string(c.maxLength) + ")");
            pump(50);
            ASSERT_NE(component_->multiLineTextField(), nullptr);
            ASSERT_TRUE(component_->multiLineTextField()->hasKeyboardFocus(false));
            takeLog();
            play(c.keys, withXdotool);
            EXPECT_EQ(takeLog(), c.callbacks);
            EXPECT_EQ(component_->multiLineTextField() != nullptr, c.staysOpen);
            if (c.staysOpen) {
                EXPECT_TRUE(component_->multiLineTextField()->hasKeyboardFocus(false));
                // An open field is cancelled so the next row opens a fresh one.
                run("platformGUI.cancelMultiLineTextField()");
            } else {
                EXPECT_EQ(run("return platformGUI.getMultiLineTextFieldOwner()"), "nil");
                EXPECT_TRUE(component_->hasKeyboardFocus(false));
            }
            pump(50);
            EXPECT_EQ(takeLog(), std::vector<std::string>{}) << "cancelMultiLineTextField calls nothing";
        }
    }
}

TEST_F(TextFieldTest, TypingThatWrapsReportsTheNewHeight)
{
    // A narrow field: the word wraps once it no longer fits.
    run("platformGUI.showMultiLineTextField(20, 30, 40, 60, 'owner', 'mmm', fieldCallbacks, 1)");
    pump(50);
    takeLog();
    play(keys({"m"}), true);
    std::vector<std::string> seen = takeLog();
    // While the text fits, each m gives exactly two identical textChanged lines; up to six more
    // m's are typed until a third line, the size report, appears.
    for (int typed = 0; typed < 6 && seen.size() == 2; ++typed) {
        EXPECT_EQ(seen[0], seen[1]) << "textChanged twice while the line holds";
        play(keys({"m"}), true);
        seen = takeLog();
    }
    ASSERT_EQ(seen.size(), 3u) << "the text never wrapped";
    // Compared as a prefix, since how many m's it took varies.
    EXPECT_EQ(seen[0].rfind("textChanged mmm", 0), 0u);
    // The height doubles to 28 on wrapping; the width reported is 41 for this 40-wide field, as
    // 200 gives 201 elsewhere.
    EXPECT_EQ(seen[1], "textSizeChanged 41 28");
    EXPECT_EQ(seen[2], seen[0]);
}

TEST_F(TextFieldTest, TheMultiLineFieldEndsOnceAndAsTheScriptAsked)
{
    const std::string open = "platformGUI.showMultiLineTextField(20, 30, 200, 60, 'owner', 'ab', fieldCallbacks, 1) ";
    struct Case {
        const char* name;
        std::string chunk;
        std::vector<std::string> callbacks;
        const char* owner;
        const char* text;
    };
    // The multi-line rows mirror the single-line ones; with six arguments nothing opens and the
    // call raises nothing.
    const Case cases[] = {
        {"stopMultiLineTextField: the text, neither accepted nor cancelled", open + "platformGUI.stopMultiLineTextField()",
         {"endEdit ab false false"}, "nil", "nil"},
        {"cancelMultiLineTextField calls nothing", open + "platformGUI.cancelMultiLineTextField()", {}, "nil", "nil"},
        {"a second field ends the first one first",
         open + "platformGUI.showMultiLineTextField(20, 30, 200, 60, 'second', 'cd', fieldCallbacks, 1)",
         {"endEdit ab false false"}, "second", "cd"},
        {"a field opened from endEdit stays open",
         open + "react = {endEdit = function() react = nil "
                "platformGUI.showMultiLineTextField(20, 30, 200, 60, 'next', 'cd', fieldCallbacks, 1) end} "
                "platformGUI.stopMultiLineTextField()",
         {"endEdit ab false false"}, "next", "cd"},
        {"six arguments open nothing and raise nothing", "platformGUI.showMultiLineTextField(20, 30, 200, 60, 'o', 'ab')",
         {}, "nil", "nil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.chunk), "");
        pump(50);
        EXPECT_EQ(takeLog(), c.callbacks);
        EXPECT_EQ(run("return platformGUI.getMultiLineTextFieldOwner()"), c.owner);
        EXPECT_EQ(run("return platformGUI.getMultiLineTextFieldText() or 'nil'"), c.text);
        run("platformGUI.cancelMultiLineTextField()");
        takeLog();
    }
}

TEST_F(TextFieldTest, ScrollingReportsTheVisibleArea)
{
    // Seven short lines, taller than the 60-pixel field, so it can scroll.
    run("platformGUI.showMultiLineTextField(20, 30, 200, 60, 'owner', '1\\n2\\n3\\n4\\n5\\n6\\n7', fieldCallbacks, 1)");
    pump(50);
    takeLog(true);
    // Each scroll reports the visible area as x, y, width and height: here 0, 30, 201 and 58.
    run("platformGUI.setMultiLineTextFieldScrollPosition(0, 30)");
    EXPECT_EQ(takeLog(true), std::vector<std::string>{"visibleAreaChanged 0 30 201 58"});
    // Setting the origin reports the area in the same way, now at 15.
    run("platformGUI.setMultiLineTextFieldOrigin(0, 15)");
    EXPECT_EQ(takeLog(true), std::vector<std::string>{"visibleAreaChanged 0 15 201 58"});
    // A caret point is in the text's own coordinates, wherever the view is scrolled.
    run("platformGUI.moveMultiLineTextFieldCaret(1, 2)");
    EXPECT_EQ(component_->multiLineTextField()->getCaretPosition(), 0);
    run("platformGUI.moveMultiLineTextFieldCaret(1, 47)");
    EXPECT_EQ(component_->multiLineTextField()->getCaretPosition(), 6);

    // An error in the callback is printed without a line break.
    run("failing = 'visibleAreaChanged'");
    // The error of this callback is printed to stdout rather than raised.
    testing::internal::CaptureStdout();
    run("platformGUI.setMultiLineTextFieldScrollPosition(0, 0)");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Error calling visibleAreaChanged: ", 0), 0u) << printed;
    // The last 25 characters are exactly "visibleAreaChanged failed", so nothing such as a newline
    // follows it; min keeps substr valid if the output is shorter.
    EXPECT_EQ(printed.substr(printed.size() - std::min<std::size_t>(printed.size(), 25)), "visibleAreaChanged failed");
    run("failing = nil platformGUI.cancelMultiLineTextField()");

    // JUCE's own scrolling is heard as well: typing at the end of a full line moves the view.
    run("platformGUI.showTextField(20, 30, 40, 20, 'owner', 'abcdefghij', fieldCallbacks)");
    pump(50);
    takeLog(true);
    const int scrolledBefore = component_->textField()->textViewport()->getViewPositionX();
    // JUCE events are used so the scroll comes from the editor's own handling, not from a
    // platformGUI call.
    play(keys({"w", "w"}), false);
    const juce::Viewport& view = *component_->textField()->textViewport();
    EXPECT_GT(view.getViewPositionX(), scrolledBefore);
    std::string lastArea = "none";
    // Only the last area line counts; it must match the viewport's final position and size, with y
    // 0.
    for (const std::string& line : takeLog(true))
        if (line.rfind("visibleAreaChanged ", 0) == 0)
            lastArea = line;
    EXPECT_EQ(lastArea, "visibleAreaChanged " + std::to_string(view.getViewPositionX()) + " 0 "
                            + std::to_string(view.getViewWidth()) + " " + std::to_string(view.getViewHeight()));
    run("platformGUI.cancelTextField()");

    // A single-line field moves its view only when it was opened multi-line.
    for (const int flags : {0, 1}) {
        SCOPED_TRACE(flags);
        run("platformGUI.showTextField(20, 30, 200, 60, 'owner', '1\\n2\\n3\\n4\\n5\\n6\\n7', fieldCallbacks, "
            + std::to_string(flags) + ")");
        pump(50);
        takeLog(true);
        const int before = component_->textField()->textViewport()->getViewPositionY();
        run("platformGUI.setTextFieldOrigin(0, 30)");
        EXPECT_EQ(takeLog(true).size(), flags == 1 ? 1u : 0u);
        EXPECT_EQ(component_->textField()->textViewport()->getViewPositionY(), flags == 1 ? 30 : before);
        run("platformGUI.cancelTextField()");
    }
}

TEST_F(TextFieldTest, AFontUserdataWithoutAFontChangesNothing)
{
    run("platformGUI.showMultiLineTextField(20, 30, 200, 60, 'owner', 'ab', fieldCallbacks, 1)");
    pump(50);
    takeLog();
    // A font userdata that holds no font, under the global name empty.
    pushLuaFont(L, nullptr);
    lua_setglobal(L, "empty");
    const float height = component_->multiLineTextField()->getFont().getHeight();
    testing::internal::CaptureStdout();
    // The font is the fifth argument; the call prints "Doesn't exist." to stdout, raises nothing,
    // calls nothing and keeps the old font height.
    EXPECT_EQ(run("platformGUI.setMultiLineTextFieldFont(nil, nil, nil, nil, empty)"), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Doesn't exist.\n");
    EXPECT_EQ(takeLog(), std::vector<std::string>{});
    EXPECT_EQ(component_->multiLineTextField()->getFont().getHeight(), height);

    // A real font goes to the text and reports it.
    run("platformGUI.setMultiLineTextFieldFont(nil, nil, nil, nil, platformGUI.createFont(1, 0, 30))");
    EXPECT_EQ(component_->multiLineTextField()->getFont().getHeight(), 30.0f);
    const std::vector<std::string> seen = takeLog();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "textChanged ab");
    EXPECT_EQ(seen[1], "textSizeChanged 201 30");
}

TEST_F(TextFieldTest, EditStatesAreSavedAndRestored)
{
    struct Case {
        const char* name;
        const char* open;
        const char* chunk;
        // As saveTextFieldEditState answers them, separated by spaces.
        const char* saved; // selection start, end and caret afterwards
    };
    // Restoring with start after end, as in 5, 2, 3, only moves the caret; a proper range is
    // selected after the caret moves, so the caret ends at the range's end; missing arguments are
    // 0. Indexes are clamped to the 11 characters of "hello world" and to 0, and a point left or
    // right of the text gives its start or end.
    const Case cases[] = {
        {"5, 2, 3 only moves the caret", "showTextField", "platformGUI.restoreTextFieldEditState(5, 2, 3)", "3 3 3"},
        {"a range is selected after the caret moved", "showTextField", "platformGUI.restoreTextFieldEditState(1, 4, 0)",
         "1 4 4"},
        {"no arguments: all 0", "showTextField", "platformGUI.restoreTextFieldEditState()", "0 0 0"},
        {"the caret index is clamped to the text", "showTextField", "platformGUI.setTextFieldCaretPosition(99)",
         "11 11 11"},
        {"below 0 is 0", "showTextField", "platformGUI.setTextFieldCaretPosition(-3)", "0 0 0"},
        {"select all", "showTextField", "platformGUI.selectAllTextField()", "0 11 11"},
        {"a point left of the text is its start", "showTextField", "platformGUI.moveTextFieldCaret(-5, 5)", "0 0 0"},
        {"a point right of it is its end", "showTextField", "platformGUI.moveTextFieldCaret(1000, 5)", "11 11 11"},
        {"multi-line 4, 2, 3 only moves the caret", "showMultiLineTextField",
         "platformGUI.restoreMultiLineTextFieldEditState(4, 2, 3)", "3 3 3"},
        {"multi-line range", "showMultiLineTextField", "platformGUI.restoreMultiLineTextFieldEditState(2, 5, 9)", "2 5 5"},
        {"multi-line caret clamped", "showMultiLineTextField", "platformGUI.setMultiLineTextFieldCaretPosition(40)",
         "11 11 11"},
        {"multi-line select all", "showMultiLineTextField", "platformGUI.selectAllMultiLineTextField()", "0 11 11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool multi = std::string(c.open) == "showMultiLineTextField";
        // Both kinds are opened with flag 1 and "hello world", 11 characters.
        run(std::string("platformGUI.") + c.open + "(20, 30, 200, 60, 'owner', 'hello world', fieldCallbacks, 1)");
        EXPECT_EQ(run(c.chunk), "");
        EXPECT_EQ(run(multi ? "return platformGUI.saveMultiLineTextFieldEditState()"
                            : "return platformGUI.saveTextFieldEditState()"),
                  c.saved);
        // Cancelling both closes whichever kind the row opened.
        run("platformGUI.cancelTextField() platformGUI.cancelMultiLineTextField()");
    }
    // With the 2 flag the whole text is selected at opening (the caret at its start, where JUCE
    // puts it when a selection grows backwards from the end).
    run("platformGUI.showTextField(20, 30, 200, 20, 'owner', 'hello', fieldCallbacks, 2)");
    EXPECT_EQ(run("return platformGUI.saveTextFieldEditState()"), "0 5 0");
    run("platformGUI.cancelTextField()");
    // Without a field there is nothing to save.
    EXPECT_EQ(run("return select('#', platformGUI.saveTextFieldEditState())"), "0");
    EXPECT_EQ(run("return select('#', platformGUI.saveMultiLineTextFieldEditState())"), "0");
}

TEST_F(TextFieldTest, OpeningEitherFieldReplacesWhatTheOtherStored)
{
    // A second callbacks table whose endEdit logs under another name, so the log shows whose
    // callbacks were called.
    run("other = {endEdit = function(t, a, c) log[#log + 1] = 'other endEdit ' .. tostring(t) end}");
    struct Case {
        const char* name;
        const char* first;  // opened with the other callbacks and flags 8
        const char* second; // opened with the recording callbacks and flags 0
        // Picks the editor of the field opened first, from the component.
        juce::TextEditor* (*firstField)(LuaComponent&);
    };
    const Case cases[] = {
        {"the multi-line field after the single-line one",
         "platformGUI.showTextField(20, 30, 200, 20, 'one', 'ab', other, 8)",
         "platformGUI.showMultiLineTextField(20, 100, 200, 60, 'two', 'cd', fieldCallbacks, 0)",
         [](LuaComponent& c) -> juce::TextEditor* { return c.textField(); }},
        {"the single-line field after the multi-line one",
         "platformGUI.showMultiLineTextField(20, 100, 200, 60, 'one', 'ab', other, 8)",
         "platformGUI.showTextField(20, 30, 200, 20, 'two', 'cd', fieldCallbacks, 0)",
         [](LuaComponent& c) -> juce::TextEditor* { return c.multiLineTextField().get(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.first);
        run(c.second);
        pump(100);
        // The second opening sets the owner read by both getters.
        EXPECT_EQ(run("return platformGUI.getTextFieldOwner()"), "two");
        EXPECT_EQ(run("return platformGUI.getMultiLineTextFieldOwner()"), "two");
        juce::TextEditor* first = c.firstField(*component_);
        // The first field's editor is still there.
        ASSERT_NE(first, nullptr);
        EXPECT_FALSE(first->hasKeyboardFocus(false)) << "the field opened last keeps the focus";
        takeLog();
        // Return in the first field: the second's callbacks hear it, and its flags pass no key on.
        first->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        pump(100);
        EXPECT_EQ(takeLog(), std::vector<std::string>{"endEdit ab true false"});
        run("platformGUI.cancelTextField() platformGUI.cancelMultiLineTextField()");
        takeLog();
    }
}

TEST_F(TextFieldTest, FunctionsAnswerTheirResultsOnlyAndStayQuietWithoutAField)
{
    struct Case {
        const char* call;
        // Number of values the call answers while both fields are open.
        int withField;
        // Number of values it answers with no field open.
        int without;
    };
    // saveTextFieldEditState and its multi-line twin answer 3 values with a field and none
    // without; the owner getters answer one value either way, the text getters one only with a
    // field; every other call answers nothing.
    const Case cases[] = {
        {"stopTextField()", 0, 0},
        {"getTextFieldOwner()", 1, 1},
        {"getTextFieldText()", 1, 0},
        {"setTextFieldFont(platformGUI.createFont())", 0, 0},
        {"setTextFieldOrigin(0, 0)", 0, 0},
        {"moveTextFieldCaret(3, 3)", 0, 0},
        {"setTextFieldCaretPosition(1)", 0, 0},
        {"setTextFieldColors(0, 0)", 0, 0},
        {"setTextFieldHighlightColor(0)", 0, 0},
        {"selectAllTextField()", 0, 0},
        {"saveTextFieldEditState()", 3, 0},
        {"restoreTextFieldEditState(1, 2, 3)", 0, 0},
        {"setTextFieldReadOnly(false)", 0, 0},
        {"setTextFieldCaretVisible(true)", 0, 0},
        {"moveTextField(1, 2)", 0, 0},
        {"cancelTextField()", 0, 0},
        {"stopMultiLineTextField()", 0, 0},
        {"getMultiLineTextFieldOwner()", 1, 1},
        {"getMultiLineTextFieldText()", 1, 0},
        {"setMultiLineTextFieldFont(1, 2, 3, 4, platformGUI.createFont())", 0, 0},
        {"setMultiLineTextFieldOrigin(0, 0)", 0, 0},
        {"setMultiLineTextFieldScrollPosition(0, 0)", 0, 0},
        {"moveMultiLineTextFieldCaret(3, 3)", 0, 0},
        {"setMultiLineTextFieldCaretPosition(1)", 0, 0},
        {"setMultiLineTextFieldColors(0, 0)", 0, 0},
        {"setMultiLineTextFieldTextColor(0)", 0, 0},
        {"selectAllMultiLineTextField()", 0, 0},
        {"saveMultiLineTextFieldEditState()", 3, 0},
        {"restoreMultiLineTextFieldEditState(1, 2, 3)", 0, 0},
        {"setMultiLineTextFieldReadOnly(false)", 0, 0},
        {"moveMultiLineTextField(1, 2)", 0, 0},
        {"cancelMultiLineTextField()", 0, 0},
    };
    // Both kinds are opened, each with the recording callbacks.
    const char* const open = "platformGUI.showTextField(20, 30, 200, 20, 'owner', 'ab', fieldCallbacks) "
                             "platformGUI.showMultiLineTextField(20, 100, 200, 60, 'owner', 'cd', fieldCallbacks, 1) ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        run(open);
        // select('#') counts the values, so a nil result still counts as one.
        EXPECT_EQ(run(std::string("return select('#', platformGUI.") + c.call + ")"), std::to_string(c.withField));
        run("platformGUI.cancelTextField() platformGUI.cancelMultiLineTextField()");
        takeLog();
        EXPECT_EQ(run(std::string("return select('#', platformGUI.") + c.call + ")"), std::to_string(c.without));
        // Without a field none of the calls may run a callback.
        EXPECT_EQ(takeLog(), std::vector<std::string>{});
    }
    // The show functions answer nothing either.
    EXPECT_EQ(run("return select('#', platformGUI.showTextField(20, 30, 200, 20, 'owner', 'ab', fieldCallbacks))"), "0");
    EXPECT_EQ(run("return select('#', platformGUI.showMultiLineTextField(20, 30, 200, 20, 'o', 'ab', fieldCallbacks))"),
              "0");
}

TEST_F(TextFieldTest, FunctionsSetWhatTheyNameAndRefuseWrongArguments)
{
    run("platformGUI.showTextField(20, 30, 200, 20, 'owner', 'ab', fieldCallbacks) "
        "platformGUI.showMultiLineTextField(20, 100, 200, 60, 'owner', 'cd', fieldCallbacks, 1)");
    pump(50);
    // Both fields stay open through every row below.
    TabAwareTextEditor& single = *component_->textField();
    MultiLineTextEditor& multi = *component_->multiLineTextField();
    const auto colour = [](const juce::TextEditor& editor, int id) {
        // toHexString drops leading zeros, so a transparent black reads "0".
        return juce::String::toHexString(static_cast<int>(editor.findColour(id).getARGB())).toStdString();
    };
    // The single-line field stands one pixel left of the x given, and the multi-line one is also 5
    // pixels wider than asked.
    EXPECT_EQ(single.getPosition(), juce::Point<int>(19, 30));
    EXPECT_EQ(multi.getBounds(), juce::Rectangle<int>(19, 100, 205, 60)) << "a multi-line field is 5 pixels wider";
    // The defaults: a multi-line text colour of 0 and a single-line highlight of 80c8c8c8.
    EXPECT_EQ(colour(multi, juce::TextEditor::textColourId), "0");
    EXPECT_EQ(colour(single, juce::TextEditor::highlightColourId), "80c8c8c8");
    struct Case {
        const char* call;
        std::function<std::string()> seen;
        const char* expected;
    };
    // Moves keep the one-pixel shift, 50 becoming 49. The first argument of setTextFieldColors
    // sets the highlight, read as 0xRRGGBBAA: 0xFF000080 gives ARGB 80ff0000. ReadOnly follows
    // truthiness: nil is false, while 1 or a component reference is true. The last rows are
    // refused with Lua's argument errors.
    const Case cases[] = {
        {"platformGUI.moveTextField(50, 60)", [&] { return single.getPosition().toString().toStdString(); }, "49, 60"},
        {"platformGUI.moveMultiLineTextField(50, 60)", [&] { return multi.getPosition().toString().toStdString(); },
         "49, 60"},
        {"platformGUI.setTextFieldColors(0xFF000080, 0)", [&] { return colour(single, juce::TextEditor::highlightColourId); },
         "80ff0000"},
        {"platformGUI.setTextFieldHighlightColor(0x00FF00FF)",
         [&] { return colour(single, juce::TextEditor::highlightColourId); }, "ff00ff00"},
        {"platformGUI.setTextFieldHighlightColor(-1)", [&] { return colour(single, juce::TextEditor::highlightColourId); },
         "ffffffff"},
        {"platformGUI.setMultiLineTextFieldColors(0x11223344, 0)",
         [&] { return colour(multi, juce::TextEditor::highlightColourId); }, "44112233"},
        {"platformGUI.setMultiLineTextFieldTextColor(0x0000FFFF)",
         [&] { return colour(multi, juce::TextEditor::textColourId); }, "ff0000ff"},
        {"platformGUI.setTextFieldReadOnly(true)", [&] { return std::to_string(single.isReadOnly()); }, "1"},
        {"platformGUI.setTextFieldReadOnly(nil)", [&] { return std::to_string(single.isReadOnly()); }, "0"},
        {"platformGUI.setTextFieldReadOnly(platformGUI.getComponentRef())",
         [&] { return std::to_string(single.isReadOnly()); }, "1"},
        {"platformGUI.setMultiLineTextFieldReadOnly(1)", [&] { return std::to_string(multi.isReadOnly()); }, "1"},
        {"platformGUI.setMultiLineTextFieldReadOnly(false)", [&] { return std::to_string(multi.isReadOnly()); }, "0"},
        {"platformGUI.setTextFieldCaretVisible(false)", [&] { return std::to_string(single.isCaretVisible()); }, "0"},
        {"platformGUI.setTextFieldCaretVisible('no')", [] { return std::string(); },
         "error: bad argument #1 to 'setTextFieldCaretVisible' (boolean expected, got string)"},
        {"platformGUI.setTextFieldColors(1)", [] { return std::string(); },
         "error: bad argument #2 to 'setTextFieldColors' (number expected, got no value)"},
        {"platformGUI.setMultiLineTextFieldColors(1)", [] { return std::string(); },
         "error: bad argument #2 to 'setMultiLineTextFieldColors' (number expected, got no value)"},
        {"platformGUI.moveTextField('x', 1)", [] { return std::string(); },
         "error: bad argument #1 to 'moveTextField' (number expected, got string)"},
        {"platformGUI.setMultiLineTextFieldFont(1, 2, 3, 4, 'x')", [] { return std::string(); },
         "error: bad argument #5 to 'setMultiLineTextFieldFont' (LuaComponent.font expected, got string)"},
        {"platformGUI.setTextFieldFont(platformGUI.createFont(), platformGUI.createFont())", [] { return std::string(); },
         "error: bad argument #2 to 'setTextFieldFont' (component reference expected, got userdata)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string answer = run(c.call);
        // An empty answer means the call was taken, so the state it set is read; an error answer
        // is compared itself.
        EXPECT_EQ(answer.empty() ? c.seen() : answer, c.expected);
    }
    // The refused calls left the single-line field open.
    EXPECT_EQ(component_->textField(), &single) << "no refused call closed a field";
}

TEST_F(TextFieldTest, AComponentArgumentChoosesTheFieldAndADestroyedOneIsRefused)
{
    // A second component on the same state, as a script's raw component is.
    auto other = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 200, 100, 1.0f, L, true, component_->luaLock());
    holder_->addAndMakeVisible(*other);
    // Pushed as a light userdata, the form of component reference the calls below accept.
    lua_pushlightuserdata(L, other.get());
    lua_setglobal(L, "other");
    // endEdit records which component is current while it runs.
    run("react = {endEdit = function() endedAs = platformGUI.getComponentRef() end}");
    // The tenth argument chooses the component, so the field opens on other and not on component_.
    run("platformGUI.showTextField(5, 5, 100, 20, 'owner', 'ab', fieldCallbacks, 0, 0, other)");
    EXPECT_EQ(component_->textField(), nullptr);
    ASSERT_NE(other->textField(), nullptr);
    EXPECT_EQ(run("return platformGUI.getTextFieldText(other)"), "ab");
    // Without the argument the current component, which has no field, is used and nothing is
    // answered.
    EXPECT_EQ(run("return select('#', platformGUI.getTextFieldText())"), "0");
    run("platformGUI.stopTextField(other)");
    EXPECT_EQ(run("return endedAs == other"), "true") << "endEdit runs with the field's component current";
    EXPECT_EQ(run("return platformGUI.getComponentRef() == other"), "false") << "and the current one comes back";
    // After destruction the global still holds the old pointer, and using it raises the
    // deleted-object error.
    other.reset();
    EXPECT_EQ(run("platformGUI.stopTextField(other)"),
              "error: Trying to use component reference for a deleted object (cleanup bug in Lua)");
}

TEST_F(TextFieldTest, MultiLineFunctionsNeedAGui)
{
    // A state with platformGUI registered but no component, so no GUI is associated with it.
    lua_State* bare = luaL_newstate();
    luaL_openlibs(bare);
    registerPlatformGUI(bare);
    // stopMultiLineTextField raises the no-GUI error.
    ASSERT_NE(luaL_dostring(bare, "platformGUI.stopMultiLineTextField()"), 0);
    EXPECT_NE(std::string(lua_tostring(bare, -1)).find(": No GUI is associated to this Lua state."), std::string::npos)
        << lua_tostring(bare, -1);
    // Clears the error message before the next chunk.
    lua_settop(bare, 0);
    // getMultiLineTextFieldOwner raises nothing in that state and answers nil.
    EXPECT_EQ(luaL_dostring(bare, "assert(platformGUI.getMultiLineTextFieldOwner() == nil)"), 0);
    lua_close(bare);
}

} // namespace
} // namespace qel
