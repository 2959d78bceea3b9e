// platformGUI.createTextEditor as a script uses it: its options and their errors, its look on the
// screen, typing, scrolling, the focus-lost callback and its end.
#include "gui/text_editor_widget.h"
#include "gui/widget_script_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qel {
namespace {

// Lua prefix for chunks that need the global font; its third argument, 14, is the height the
// editor's font is checked against in OptionsGiveTheColoursGeometryAndLook.
const char* const kFont = "font = platformGUI.createFont(1, 0, 14)";

// Each test runs Lua chunks against a component that test::WidgetScriptTest puts on screen;
// ASSERT_NO_FATAL_FAILURE stops the test when show() fails, because a fatal failure inside show()
// would otherwise only leave show() and the test would go on without a window.
class TextEditorWidgetTest : public test::WidgetScriptTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(show()); }

    // Creates editor "e" with the given extra options; answers its native editor.
    ui::TextEditor* create(const std::string& options = "")
    {
        // The chunk assigns the global e, which later chunks use to reach the editor; run answers
        // "" when the chunk raised nothing.
        const std::string answer = run(std::string(kFont) + " e = platformGUI.createTextEditor{x = 20, y = 30, width = 200, "
                                       "height = 100, font = font" + (options.empty() ? "" : ", " + options) + "}");
        EXPECT_EQ(answer, "");
        // Lets the messages posted while the editor was created run, so it is a child and has the
        // focus before the caller checks it.
        pump(30);
        const auto editors = childrenOf<ui::TextEditor>();
        // The newest child is the one just made; nullptr when creation failed, which is why every
        // caller asserts on it.
        return editors.empty() ? nullptr : editors.back();
    }

    // The editor leaves the component when its Lua object is collected, as
    // OptionsGiveTheColoursGeometryAndLook checks, so the global is cleared and the collector run
    // before pumping.
    void dropEditor()
    {
        run("e = nil collectgarbage() collectgarbage()");
        pump(20);
    }
};

// Every row is appended straight after createTextEditor, so a table literal gives a normal call
// and "(7)" passes a number where the options table belongs.
TEST_F(TextEditorWidgetTest, BadOptionsRaiseTheirErrorAndLeaveNoEditor)
{
    struct Case {
        const char* options;
        const char* error;
    };
    // A missing x or a missing height gives the same required-fields message; wrong types for
    // width, borderColor and cornerRadius give Lua's own type errors; a bad or missing font has
    // its own messages.
    const Case cases[] = {
        {"{y = 0, width = 10, height = 10, font = font}", "x, y, width and height are required."},
        {"{x = 0, y = 0, width = 10, font = font}", "x, y, width and height are required."},
        {"{x = 0, y = 0, width = 'wide', height = 10, font = font}", "number expected, got string"},
        {"{x = 0, y = 0, width = 10, height = 10}", "Field 'font' is required to be a 'LuaComponent.font'."},
        {"{x = 0, y = 0, width = 10, height = 10, font = 3}", "LuaComponent.font expected, got number"},
        {"{x = 0, y = 0, width = 10, height = 10, font = font, borderColor = {}}", "number expected, got table"},
        {"{x = 0, y = 0, width = 10, height = 10, font = font, cornerRadius = 'round'}", "number expected, got string"},
        {"(7)", "attempt to index"},
    };
    // Defines font once for all rows; each row's chunk only builds the call.
    run(kFont);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string answer = run(std::string("return platformGUI.createTextEditor") + c.options);
        // rfind from position 0 checks that the answer starts with the error prefix and so that
        // the chunk raised.
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
        EXPECT_NE(answer.find(c.error), std::string::npos) << answer;
        // Collects whatever a failed call may have left before checking that no editor stays among
        // the children.
        run("collectgarbage()");
        EXPECT_TRUE(childrenOf<ui::TextEditor>().empty());
    }
}

TEST_F(TextEditorWidgetTest, OptionsGiveTheColoursGeometryAndLook)
{
    using E = juce::TextEditor;
    struct Case {
        const char* options;
        // Pairs of JUCE colour id and expected ARGB value; a row checks only the ids it names.
        std::vector<std::pair<int, juce::uint32>> colours; // editor colour id, ARGB
        juce::uint32 thumb;
        juce::uint32 square;
        float cornerRadius;
    };
    // Row 1 gives the defaults. Row 2 shows options read as 0xRRGGBBAA: 0x11223344 becomes ARGB
    // 0x44112233, borderColor sets both outline ids and textColor sets the highlighted text too.
    // Row 3 takes a string for highlightColor and sets the thumb and the square fill. -1 gives
    // 0xffffffff, and 2^32 + 0x112233ff ends as 0xff112233, the bits above 32 dropped.
    const Case cases[] = {
        {"",
         {{E::backgroundColourId, 0xff2b2b2a}, {E::focusedOutlineColourId, 0xff777777}, {E::outlineColourId, 0xff777777},
          {E::textColourId, 0xffffffff}, {E::highlightedTextColourId, 0xffffffff},
          {juce::CaretComponent::caretColourId, 0xffaaaaaa}, {E::highlightColourId, 0x88aaaaaa}},
         0xff7d7c7c, 0xff262525, 2.0f},
        {"borderColor = 0x11223344, textColor = 0x55667788",
         {{E::focusedOutlineColourId, 0x44112233}, {E::outlineColourId, 0x44112233}, {E::textColourId, 0x88556677},
          {E::highlightedTextColourId, 0x88556677}, {E::backgroundColourId, 0xff2b2b2a}},
         0xff7d7c7c, 0xff262525, 2.0f},
        {"backgroundColor = 0, caretColor = 0xff0000ff, highlightColor = '0x00ff0080', scrollbarColor = 0x0000ffff, "
         "squareBackgroundColor = 0x102030ff, cornerRadius = 6.5",
         {{E::backgroundColourId, 0x00000000}, {juce::CaretComponent::caretColourId, 0xffff0000},
          {E::highlightColourId, 0x8000ff00}},
         0xff0000ff, 0xff102030, 6.5f},
        {"backgroundColor = -1", {{E::backgroundColourId, 0xffffffff}}, 0xff7d7c7c, 0xff262525, 2.0f},
        {"backgroundColor = 2^32 + 0x112233ff", {{E::backgroundColourId, 0xff112233}}, 0xff7d7c7c, 0xff262525, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ui::TextEditor* editor = create(c.options);
        ASSERT_NE(editor, nullptr);
        for (const auto& [id, argb] : c.colours)
            EXPECT_EQ(editor->findColour(id).getARGB(), argb) << std::hex << id;
        // The thumb colour, the square fill and the radius are read from the editor's own look
        // object, which the next check shows is the installed look-and-feel.
        EXPECT_EQ(editor->look().findColour(juce::ScrollBar::thumbColourId).getARGB(), c.thumb);
        EXPECT_EQ(editor->look().squareBackgroundColor.getARGB(), c.square);
        EXPECT_EQ(editor->look().cornerRadius, c.cornerRadius);
        EXPECT_EQ(&editor->getLookAndFeel(), &editor->look());
        // Whatever the colours, every editor gets the bounds from x, y, width and height, is shown
        // and focused, sits in front, is multi-line and has indents of 5 and 3.
        EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(20, 30, 200, 100));
        EXPECT_TRUE(editor->isVisible());
        EXPECT_TRUE(editor->hasKeyboardFocus(true));
        EXPECT_EQ(component_->getChildren().getLast(), editor) << "the editor is the front-most child";
        EXPECT_TRUE(editor->isMultiLine());
        EXPECT_EQ(editor->getLeftIndent(), 5);
        EXPECT_EQ(editor->getTopIndent(), 3);
        EXPECT_EQ(editor->getFont().getHeight(), 14.0f);
        // Each row starts with no editor, so childrenOf sees only the one just made.
        dropEditor();
        EXPECT_TRUE(childrenOf<ui::TextEditor>().empty()) << "collecting the object takes the editor away";
    }
    // Sizes go through a float and are truncated.
    ASSERT_EQ(run(std::string(kFont) + " e = platformGUI.createTextEditor{x = 5.7, y = 6.2, width = 10.9, height = "
                  "'20.99', font = font}"),
              "");
    // This editor is not dropped; it stays until the fixture ends.
    ASSERT_EQ(childrenOf<ui::TextEditor>().size(), 1u);
    EXPECT_EQ(childrenOf<ui::TextEditor>()[0]->getBounds(), juce::Rectangle<int>(5, 6, 10, 20));
}

TEST_F(TextEditorWidgetTest, TheBackgroundIsRoundedOverTheSquareFill)
{
    struct Case {
        const char* options;
        juce::uint32 inside; // a pixel well inside, where no text is
        juce::uint32 corner; // pixel (1, 1), outside the rounded shapes of radius 8
    };
    // With a transparent background the square fill shows everywhere; with white the inside is
    // white but the corner keeps the square fill, because the rounded background does not reach
    // it; the third row shows the default colours.
    const Case cases[] = {
        {"backgroundColor = 0, squareBackgroundColor = 0x102030ff, cornerRadius = 8", 0xff102030, 0xff102030},
        {"backgroundColor = -1, squareBackgroundColor = 0x102030ff, cornerRadius = 8", 0xffffffff, 0xff102030},
        {"cornerRadius = 8", 0xff2b2b2a, 0xff262525},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ui::TextEditor* editor = create(c.options);
        ASSERT_NE(editor, nullptr);
        // A snapshot at scale 1.0 so image pixels match the editor's local coordinates.
        const juce::Image image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        EXPECT_EQ(image.getPixelAt(100, 70).getARGB(), c.inside);
        EXPECT_EQ(image.getPixelAt(1, 1).getARGB(), c.corner);
        // The outline runs along the edge in the focused colour.
        EXPECT_EQ(image.getPixelAt(100, 0).getARGB(), 0xff777777u);
        dropEditor();
    }
}

// The editor must keep Return and Tab as text, keep the focus and open no context menu.
TEST_F(TextEditorWidgetTest, ReturnAndTabAreTypedAndRightClickShowsNoMenu)
{
    ui::TextEditor* editor = create();
    ASSERT_NE(editor, nullptr);
    // Each key is pressed with 20 of pump between keys so its effect is in before the next one.
    for (const juce::KeyPress& key : {character('a'), returnKey(), character('b'), tabKey(), character('c')})
        press(*editor, key, 20);
    // Return and Tab arrive as characters, so the text is "a\nb\tc".
    EXPECT_EQ(run("return e:GetText()"), "a\nb\tc");
    EXPECT_TRUE(editor->hasKeyboardFocus(true)) << "Tab does not move the focus";
    // The click's events have been handled and the messages they posted have run (click waits
    // for both): a menu would be open by now.
    click(100, 60, 3);
    // dismissAllActiveMenus answers true only when it closed a menu, so false means none was
    // opened.
    EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_TRUE(editor->hasKeyboardFocus(true));
}

TEST_F(TextEditorWidgetTest, ALongTextScrollsVerticallyUnderAThinThumbOverTheText)
{
    ui::TextEditor* editor = create();
    ASSERT_NE(editor, nullptr);
    // The C++ "\\n" becomes the Lua escape \n, so 40 long lines are joined by newlines, enough to
    // scroll in a 100-pixel editor.
    run("local lines = {} for i = 1, 40 do lines[i] = 'line ' .. i .. ' with words that wrap at the right edge' end "
        "e:SetText(table.concat(lines, '\\n'))");
    pump(50);
    // The test takes the editor's first child as its viewport; the cast gives nullptr, and the
    // assertion fails, if it is something else.
    juce::Viewport* view = dynamic_cast<juce::Viewport*>(editor->getChildComponent(0));
    ASSERT_NE(view, nullptr);
    juce::ScrollBar& vertical = view->getVerticalScrollBar();
    EXPECT_TRUE(vertical.isVisible());
    // The vertical bar is 5 pixels wide at the right edge over the full height, and the text
    // beside it keeps the whole width, so the bar lies over the text.
    EXPECT_EQ(vertical.getBounds(), juce::Rectangle<int>(view->getWidth() - 5, 0, 5, view->getHeight()));
    EXPECT_EQ(view->getViewedComponent()->getWidth(), view->getWidth()) << "the text keeps the full width";
    EXPECT_FALSE(view->getHorizontalScrollBar().isVisible());
    EXPECT_EQ(view->getViewPositionX(), 0);

    // The thumb is drawn on the thumb colour over the text.
    const juce::Image image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    // Three pixels left of the view's right edge falls inside the 5-pixel bar; y + 10 is near the
    // top, where the thumb sits at scroll position 0.
    const int thumbX = view->getX() + view->getWidth() - 3;
    EXPECT_EQ(image.getPixelAt(thumbX, view->getY() + 10).getARGB(), 0xff7d7c7cu);

    // A huge position is clamped to the largest scroll, the content height less the view height.
    EXPECT_EQ(run("e:SetScrollPosition(1e9) return e:GetScrollPosition()"),
              std::to_string(view->getViewedComponent()->getHeight() - view->getHeight()));
    EXPECT_GT(view->getViewPositionY(), 100);
    // Below 0 is clamped to 0, and 30.9 is truncated to 30.
    EXPECT_EQ(run("e:SetScrollPosition(-20) return e:GetScrollPosition()"), "0");
    EXPECT_EQ(run("e:SetScrollPosition(30.9) return e:GetScrollPosition()"), "30");
}

TEST_F(TextEditorWidgetTest, TextCaretAndVisibilityMethods)
{
    ui::TextEditor* editor = create();
    ASSERT_NE(editor, nullptr);
    // The two escaped bytes form one character in the editor, so "h", that character and "llo"
    // count as 5.
    EXPECT_EQ(run("e:SetText('h\\195\\169llo') return e:GetText()"), "h\xc3\xa9llo");
    EXPECT_EQ(editor->getTotalNumChars(), 5);
    // A number is turned into its text.
    EXPECT_EQ(run("e:SetText(12.5) return e:GetText()"), "12.5");
    run("e:SetText('abcdef')");
    // A selection is made first so the next call can be seen to clear it.
    editor->setHighlightedRegion({1, 4});
    // The caret goes to the character under the point, the selection goes.
    const juce::Rectangle<int> third = editor->getCaretRectangleForCharIndex(3);
    // The point is the left edge of character 3 plus .7 at its vertical centre; the fraction is
    // accepted and the caret lands at index 3.
    run("e:SetCursorAtMousePosition(" + std::to_string(third.getX()) + ".7, " + std::to_string(third.getCentreY()) + ")");
    EXPECT_EQ(editor->getCaretPosition(), 3);
    EXPECT_TRUE(editor->getHighlightedRegion().isEmpty());
    // SetText with no argument needs a string, and GetText called with a table as its self raises
    // an error.
    EXPECT_NE(run("return e:SetText()").find("string expected"), std::string::npos);
    EXPECT_NE(run("return e.GetText({})").find("error"), std::string::npos);
    run("e:Hide()");
    EXPECT_FALSE(editor->isVisible());
    // Hide leaves the editor in its parent.
    EXPECT_EQ(editor->getParentComponent(), component_.get());
}

TEST_F(TextEditorWidgetTest, FocusLossCallsTheCallbackUntilCleanUp)
{
    struct Case {
        const char* options;
        std::vector<std::string> calls;
    };
    // A function is called with no arguments, so select('#') logs 0; no callback, a number or a
    // table call nothing and raise nothing.
    const Case cases[] = {
        {"focusLostCallback = function(...) log('lost', select('#', ...)) end", {"lost 0"}},
        {"", {}},
        {"focusLostCallback = 42", {}},
        {"focusLostCallback = {}", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ui::TextEditor* editor = create(c.options);
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->hasKeyboardFocus(true));
        takeLog();
        // Giving the focus to the component takes it from the editor, which is the loss the
        // callback hears.
        component_->grabKeyboardFocus();
        pump(50);
        EXPECT_EQ(takeLog(), c.calls);
        dropEditor();
    }

    // After CleanUp the editor stays and works, but its focus loss calls nothing.
    ui::TextEditor* editor = create("focusLostCallback = function() log('lost') end");
    ASSERT_NE(editor, nullptr);
    // A second CleanUp raises nothing.
    EXPECT_EQ(run("e:CleanUp() e:CleanUp()"), "");
    // CleanUp has released the callback's registry reference.
    EXPECT_EQ(editor->focusLostReference(), LUA_REFNIL);
    component_->grabKeyboardFocus();
    pump(50);
    // The editor takes the focus again and accepts typing; the following focus loss must still log
    // nothing.
    editor->grabKeyboardFocus();
    press(*editor, character('z'));
    component_->grabKeyboardFocus();
    pump(50);
    EXPECT_EQ(takeLog(), std::vector<std::string>{});
    EXPECT_EQ(run("return e:GetText()"), "z");
}

TEST_F(TextEditorWidgetTest, AnErrorOfTheCallbackIsWrittenWithItsTraceback)
{
    ui::TextEditor* editor = create("focusLostCallback = function() log('lost') error('no luck') end");
    ASSERT_NE(editor, nullptr);
    takeLog();
    // Kept to check that the failing callback leaves nothing on the Lua stack.
    const int top = lua_gettop(L);
    // The callback's error is written to stderr, so it is captured for the checks below.
    testing::internal::CaptureStderr();
    component_->grabKeyboardFocus();
    pump(50);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(takeLog(), std::vector<std::string>{"lost"});
    EXPECT_EQ(written.rfind("Error in text editor focus lost callback:\n", 0), 0u) << written;
    EXPECT_NE(written.find("no luck"), std::string::npos) << written;
    EXPECT_NE(written.find("stack traceback:"), std::string::npos) << written;
    EXPECT_EQ(lua_gettop(L), top);
    // The editor still reports the next loss.
    editor->grabKeyboardFocus();
    pump(30);
    testing::internal::CaptureStderr();
    component_->grabKeyboardFocus();
    pump(50);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(takeLog(), std::vector<std::string>{"lost"});
}

TEST_F(TextEditorWidgetTest, ACallbackThatDropsItsEditorEndsQuietly)
{
    // The callback clears e and collects from inside its own call, so the editor is removed while
    // its focus loss is being handled.
    ASSERT_NE(create("focusLostCallback = function() log('lost') e = nil collectgarbage() collectgarbage() end"), nullptr);
    takeLog();
    component_->grabKeyboardFocus();
    pump(50);
    EXPECT_EQ(takeLog(), std::vector<std::string>{"lost"});
    EXPECT_TRUE(childrenOf<ui::TextEditor>().empty());
}

} // namespace
} // namespace qel
