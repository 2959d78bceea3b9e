// NGTextEditor as scripts use it: the end of each edit reported once to heavyControlCallback with
// its reason, where the focus goes, Tab, the border and colours, SetParent's checks, and editors
// made inside coroutines.
#include "gui/ng_text_editor.h"
#include "gui/widget_script_test.h"
#include "product_common/lua_binding.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

// Lua prelude that show runs. name turns an editor's UniqueId into 'e' or 'e2' so that each log
// line reads like "e _OnStoppedEditing Enter ab". place parents an editor to the global me, puts
// it at x, 20 with size 120 by 24, sets the 14-point font and shows it. An editor placed at x = 20
// therefore covers x 20..140 and y 20..44.
const char* const kScript = R"(
font = platformGUI.createFont(1, 0, 14)
local function name(id)
  if e and id == e:UniqueId() then return 'e' end
  if e2 and id == e2:UniqueId() then return 'e2' end
  return tostring(id)
end
callbacks = {heavyControlCallback = function(id, what, reason, text) log(name(id), what, reason, text) end}
function place(editor, x)
  editor:SetParent(me)
  editor:SetFrame(x, 20, 120, 24)
  editor:SetFont(font)
  editor:SetVisible(true)
  return editor
end
)";

class NGTextEditorTest : public test::WidgetScriptTest {
protected:
    // show must succeed before me is set, because me is the light userdata of component_. place
    // and SetParent take that value as the parent.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(show(1.0f, kScript));
        lua_pushlightuserdata(L, component_.get());
        lua_setglobal(L, "me");
    }

    // Returns the index-th editor among those childrenOf finds, or nullptr when there are fewer.
    // Tests use nullptr to see that an editor was unparented or destroyed.
    NGTextEditor* editor(int index = 0)
    {
        const auto all = childrenOf<NGTextEditor>();
        return index < static_cast<int>(all.size()) ? all[static_cast<std::size_t>(index)] : nullptr;
    }

    // Sends each character as its own key press, passing press the same 20 each time.
    void type(NGTextEditor& target, const std::string& text)
    {
        for (const char c : text)
            press(target, character(c), 20);
    }
};

TEST_F(NGTextEditorTest, ReturnAndEscapeEndTheEditOnceAndFocusTheParent)
{
    struct Case {
        juce::KeyPress key;
        const char* reason;
        const char* typed;
    };
    // The typed text differs per case, so a report left over from the first case could not match
    // the second.
    const Case cases[] = {{returnKey(), "Enter", "ab"}, {escapeKey(), "Escape", "cd"}};
    // The text 'old' is there to be replaced: focus selects all of it, so typing "ab" leaves "ab",
    // as checked below.
    ASSERT_EQ(run("e = place(NGTextEditor(), 20) e:SetText('old')"), "");
    NGTextEditor* e = editor();
    ASSERT_NE(e, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        run("e:GrabKeyboardFocus()");
        pump(30);
        ASSERT_TRUE(e->hasKeyboardFocus(false));
        EXPECT_TRUE(e->isEditing());
        EXPECT_EQ(e->getHighlightedRegion().getLength(), e->getTotalNumChars()) << "all is selected on focus";
        type(*e, c.typed);
        press(*e, c.key, 100);
        // Exactly one report: the stop's own move of the focus reports nothing more.
        EXPECT_EQ(takeLog(), std::vector<std::string>{std::string("e _OnStoppedEditing ") + c.reason + " " + c.typed});
        EXPECT_EQ(e->getText(), c.typed) << "what was typed stays";
        EXPECT_TRUE(component_->hasKeyboardFocus(false));
        EXPECT_FALSE(e->isEditing());
        // The id must stay the same userdata after the edit ends, because name compares it to tell
        // the editors apart.
        EXPECT_EQ(run("return e:UniqueId() == e:UniqueId(), type(e:UniqueId())"), "true userdata");
    }
}

TEST_F(NGTextEditorTest, ClickingElsewhereEndsTheEditWithFocusLost)
{
    // The first editor covers x 20..140 and the second x 200..320, both with y 20..44. So (60, 32)
    // hits the first, (260, 32) the second, and (300, 200) neither.
    ASSERT_EQ(run("e = place(NGTextEditor(), 20) e:SetText('abc') e2 = place(NGTextEditor(), 200) e2:SetText('xyz')"), "");
    NGTextEditor* first = editor(0);
    NGTextEditor* second = editor(1);
    ASSERT_NE(second, nullptr);

    // Clicking the component beside the editor.
    click(60, 32);
    ASSERT_TRUE(waitForX([&] { return first->hasKeyboardFocus(false); })) << test::notWithinGuard("the first editor's focus");
    // Drops anything logged while the focus arrived, so only the report of the end is compared.
    takeLog();
    click(300, 200);
    ASSERT_TRUE(waitForX([&] { return !first->isEditing(); })) << test::neverCame("the end of the edit");
    // The report may come from a posted message, so the queue is run before the log is read.
    ASSERT_TRUE(test::runPostedMessages()) << test::notWithinGuard("the messages of the focus change");
    EXPECT_EQ(takeLog(), std::vector<std::string>{"e _OnStoppedEditing FocusLost abc"});
    EXPECT_TRUE(first->getHighlightedRegion().isEmpty()) << "the selection is cleared";
    EXPECT_TRUE(component_->hasKeyboardFocus(false));

    // Clicking a second editor while the first edits: the first reports and its parent takes the focus.
    click(60, 32);
    ASSERT_TRUE(waitForX([&] { return first->hasKeyboardFocus(false); })) << test::notWithinGuard("the first editor's focus");
    takeLog();
    click(260, 32);
    ASSERT_TRUE(waitForX([&] { return !first->isEditing(); })) << test::neverCame("the end of the edit");
    ASSERT_TRUE(test::runPostedMessages()) << test::notWithinGuard("the messages of the focus change");
    EXPECT_EQ(takeLog(), std::vector<std::string>{"e _OnStoppedEditing FocusLost abc"});
    EXPECT_TRUE(component_->hasKeyboardFocus(false));
    // The click that ended the first edit does not start the second; the focus goes to the parent
    // instead.
    EXPECT_FALSE(second->isEditing());

    // With the selection kept on focus loss.
    run("e:SetClearSelectionOnFocusLost(false)");
    first->grabKeyboardFocus();
    pump(30);
    takeLog();
    component_->grabKeyboardFocus();
    pump(50);
    EXPECT_EQ(takeLog(), std::vector<std::string>{"e _OnStoppedEditing FocusLost abc"});
    // Range 0..3 is all of 'abc', selected when the focus came and kept through the loss.
    EXPECT_EQ(first->getHighlightedRegion(), juce::Range<int>(0, 3));
}

TEST_F(NGTextEditorTest, ACallbackMayDropItsEditor)
{
    struct Case {
        const char* reason;
        bool byFocusLoss;
    };
    // Each case builds a new editor, because the callback of the previous case has dropped its
    // own.
    for (const Case& c : {Case{"Enter", false}, Case{"FocusLost", true}}) {
        SCOPED_TRACE(c.reason);
        // The callback drops the script's only reference to the editor and collects garbage while
        // its own report is still running. It logs only the reason.
        ASSERT_EQ(run("e = place(NGTextEditor(), 20) e:SetText('ab') callbacks.heavyControlCallback = "
                      "function(id, what, reason) log(reason) e = nil collectgarbage() collectgarbage() end"),
                  "");
        NGTextEditor* e = editor();
        ASSERT_NE(e, nullptr);
        e->grabKeyboardFocus();
        pump(30);
        if (c.byFocusLoss) {
            component_->grabKeyboardFocus();
            pump(50);
        } else {
            press(*e, returnKey(), 100);
        }
        EXPECT_EQ(takeLog(), std::vector<std::string>{c.reason});
        // After its callback the editor is no longer a child, yet the focus still reaches the
        // parent.
        EXPECT_EQ(editor(), nullptr);
        EXPECT_TRUE(component_->hasKeyboardFocus(false));
    }
}

TEST_F(NGTextEditorTest, TabChangesNothing)
{
    ASSERT_EQ(run("e = place(NGTextEditor(), 20) e:SetText('ab') e:GrabKeyboardFocus()"), "");
    NGTextEditor* e = editor();
    ASSERT_NE(e, nullptr);
    pump(30);
    press(*e, tabKey());
    press(*e, juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, '\t'));
    EXPECT_EQ(e->getText(), "ab");
    EXPECT_TRUE(e->hasKeyboardFocus(false));
    EXPECT_TRUE(e->isEditing());
    // Neither Tab nor Shift+Tab moves the focus or ends the edit, so nothing is reported.
    EXPECT_EQ(takeLog(), std::vector<std::string>{});
}

TEST_F(NGTextEditorTest, TheBorderCentresOneLineBetweenTheMargins)
{
    struct Case {
        const char* chunk;
        // The border height is split as frame minus line. With the 14-point font the line takes
        // 14: a frame of 24 leaves 10, split 5 and 5. A frame of 25 leaves 11, split 5 and 6, the
        // odd pixel going to the bottom. A frame of 11 leaves -3, split -1 and -2. SetMargins
        // gives left and right.
        juce::BorderSize<int> border; // top, left, bottom, right
    };
    // The calls come in different orders, so the border must not depend on which setter runs last.
    const Case cases[] = {
        {"e:SetFrame(0, 0, 100, 24) e:SetFont(font) e:SetMargins(4, 6)", {5, 4, 5, 6}},
        {"e:SetFont(font) e:SetMargins(4, 6) e:SetFrame(0, 0, 100, 25)", {5, 4, 6, 6}},
        {"e:SetMargins(1, 2) e:SetFrame(0, 0, 100, 30) e:SetFont(platformGUI.createFont(1, 0, 9.5))", {10, 1, 10, 2}},
        {"e:SetFont(font) e:SetFrame(0, 0, 100, 11)", {-1, 0, -2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        ASSERT_EQ(run(std::string("e = NGTextEditor() e:SetParent(me) ") + c.chunk), "");
        NGTextEditor* e = editor();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->getBorder(), c.border);
        // Unparents and collects the editor, so the next case's editor() finds only the new one.
        run("e:SetParent(nil) e = nil collectgarbage() collectgarbage()");
        EXPECT_EQ(editor(), nullptr);
    }
    // Only SetFrame, SetFont and SetMargins recompute it.
    run("e = NGTextEditor() e:SetParent(me) e:SetFrame(0, 0, 100, 24) e:SetFont(font)");
    // A JUCE resize alone keeps the border computed for height 24, with zero margins.
    editor()->setSize(100, 40);
    EXPECT_EQ(editor()->getBorder(), juce::BorderSize<int>(5, 0, 5, 0));
}

TEST_F(NGTextEditorTest, ConstructionAndColours)
{
    // The constructor's arguments have no effect on what is checked below.
    ASSERT_EQ(run("e = NGTextEditor('ignored', 3) e:SetParent(me)"), "");
    NGTextEditor* e = editor();
    ASSERT_NE(e, nullptr);
    using E = juce::TextEditor;
    EXPECT_FALSE(e->isVisible());
    EXPECT_EQ(e->findColour(E::backgroundColourId).getARGB(), 0u);
    EXPECT_EQ(e->findColour(E::outlineColourId).getARGB(), 0u);
    EXPECT_EQ(e->findColour(E::focusedOutlineColourId).getARGB(), 0u);
    EXPECT_EQ(e->findColour(E::highlightColourId).getARGB(), 0xff0000ffu);
    EXPECT_FALSE(e->isMultiLine());
    EXPECT_FALSE(e->isPopupMenuEnabled());
    EXPECT_EQ(e->getLeftIndent(), 0);
    EXPECT_EQ(e->getTopIndent(), 0);

    // The Lua colour is read as RGBA with alpha in the lowest byte: 0x11223344 becomes ARGB
    // 0x44112233. -1 has every bit set and gives opaque white.
    run("e:SetBackgroundColor(0x11223344) e:SetHighlightColor(-1)");
    EXPECT_EQ(e->findColour(E::backgroundColourId).getARGB(), 0x44112233u);
    EXPECT_EQ(e->findColour(E::highlightColourId).getARGB(), 0xffffffffu);

    // All text black on white, the selected part included.
    run("e:SetFrame(0, 0, 120, 24) e:SetFont(font) e:SetVisible(true) e:SetText('WWWW') "
        "e:SetBackgroundColor(0xffffffff) e:SetTextColor(0x000000ff)");
    e->setHighlightedRegion({0, 2});
    for (const int id : {E::textColourId, E::highlightedTextColourId})
        EXPECT_EQ(e->findColour(id).getARGB(), 0xff000000u);
    // Counts dark pixels, where every channel is below 60, on each side of the caret x of
    // character 2. That x splits the selected "WW" from the unselected "WW".
    const juce::Image image = e->createComponentSnapshot(e->getLocalBounds(), true, 1.0f);
    int darkLeft = 0;
    int darkRight = 0;
    const int middle = e->getCaretRectangleForCharIndex(2).getX();
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x) {
            const juce::Colour pixel = image.getPixelAt(x, y);
            if (pixel.getRed() < 60 && pixel.getGreen() < 60 && pixel.getBlue() < 60)
                (x < middle ? darkLeft : darkRight)++;
        }
    EXPECT_GT(darkLeft, 20) << "the selected text is black on the blue selection";
    EXPECT_GT(darkRight, 20);

    // A font argument of another type is the check's own error.
    EXPECT_NE(run("e:SetFont(3)").find("LuaComponent.font expected, got number"), std::string::npos);
    EXPECT_NE(run("e:SetMargins('a', 1)").find("number expected"), std::string::npos);
}

TEST_F(NGTextEditorTest, SetParentChecksItsArgument)
{
    // The component is made and destroyed at once, so gone holds the address of a deleted object.
    // This lets a script pass a stale reference.
    auto other = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 100, 100, 1.0f, L, true,
                                                component_->luaLock());
    const void* gone = other.get();
    other.reset();
    lua_pushlightuserdata(L, const_cast<void*>(gone));
    lua_setglobal(L, "gone");
    struct Case {
        const char* argument;
        const char* error; // "" when it succeeds
        bool parented;
    };
    // An empty argument calls SetParent() with nothing, which must act like nil.
    const Case cases[] = {
        {"me", "", true},
        {"nil", "", false},
        {"", "", false},
        {"gone", "Trying to use component reference for a deleted object (cleanup bug in Lua)", false},
        {"{}", "component reference expected, got table", false},
        {"NGTextEditor()", "component reference expected, got userdata", false},
        {"e:UniqueId() == nil", "component reference expected, got boolean", false},
    };
    run("e = NGTextEditor()");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        // Each case starts unparented, so parented reflects only that case's call.
        run("e:SetParent(nil)");
        const std::string answer = run(std::string("e:SetParent(") + c.argument + ")");
        if (*c.error)
            EXPECT_NE(answer.find(c.error), std::string::npos) << answer;
        else
            EXPECT_EQ(answer, "");
        EXPECT_EQ(editor() != nullptr, c.parented);
    }
    // Parenting keeps the visibility.
    run("e:SetVisible(true) e:SetParent(me)");
    EXPECT_TRUE(editor()->isVisible());
    run("e:SetParent(nil)");
    EXPECT_EQ(editor(), nullptr);
}

TEST_F(NGTextEditorTest, AnEditorMadeInACoroutineReportsOnTheGuiState)
{
    // The coroutine yields and is dropped and collected while the editor it made stays referenced
    // by the global e. The report must still reach the callback afterwards.
    ASSERT_EQ(run("local co = coroutine.create(function() e = place(NGTextEditor(), 20) coroutine.yield() end) "
                  "coroutine.resume(co) co = nil collectgarbage() collectgarbage()"),
              "");
    NGTextEditor* e = editor();
    ASSERT_NE(e, nullptr);
    e->grabKeyboardFocus();
    pump(30);
    type(*e, "q");
    press(*e, returnKey(), 100);
    EXPECT_EQ(takeLog(), std::vector<std::string>{"e _OnStoppedEditing Enter q"});
}

TEST_F(NGTextEditorTest, WithoutACallbackNothingFailsAndErrorsAreSwallowed)
{
    ASSERT_EQ(run("e = place(NGTextEditor(), 20)"), "");
    NGTextEditor* e = editor();
    ASSERT_NE(e, nullptr);
    // The stack height is recorded to catch any value that a failed or missing callback leaves
    // behind.
    const int top = lua_gettop(L);
    // The four cases are: no table, a field that is not a function, a table that is not a table,
    // and a callback that raises. None may print, leak a stack value or keep the focus.
    for (const char* callbacks : {"callbacks = nil", "callbacks = {heavyControlCallback = 5}", "callbacks = 7",
                                  "callbacks = {heavyControlCallback = function() log('called') error('x') end}"}) {
        SCOPED_TRACE(callbacks);
        run(callbacks);
        e->grabKeyboardFocus();
        pump(30);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        press(*e, returnKey(), 100);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(lua_gettop(L), top);
        EXPECT_TRUE(component_->hasKeyboardFocus(false));
    }
    // Only the last case reaches a function, and its error is swallowed after logging once.
    EXPECT_EQ(takeLog(), std::vector<std::string>{"called"});
}

} // namespace
} // namespace qel
