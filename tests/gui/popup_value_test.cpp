// Popup values and popup value editors as scripts use them: where the bubble window lands at each
// scale, option errors, the bubble's colours and text, the editor's layout, events and Close.
#include "gui/widget_script_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

// Fixture for popup-value scripts: it finds the bubble windows a script opens on the desktop,
// reaches the editor's text editor inside one, and drops the script's object by garbage collection
// alone.
class PopupValueTest : public test::WidgetScriptTest {
protected:
    // The desktop windows besides the component's own.
    std::vector<juce::Component*> bubbles() const
    {
        std::vector<juce::Component*> found;
        auto& desktop = juce::Desktop::getInstance();
        // Every desktop component except holder_ counts, so a window left over from an earlier
        // case shows up as an extra bubble.
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (desktop.getComponent(i) != holder_.get())
                found.push_back(desktop.getComponent(i));
        return found;
    }

    juce::Component* onlyBubble() const
    {
        const auto all = bubbles();
        // EXPECT_EQ records a failure but goes on; with no bubble or several the result is
        // nullptr, so each caller's ASSERT_NE stops the test there.
        EXPECT_EQ(all.size(), 1u);
        return all.size() == 1 ? all[0] : nullptr;
    }

    // The editor's text editor inside its bubble window.
    static juce::TextEditor* textEditorOf(juce::Component* window)
    {
        // A null window is accepted so that onlyBubble()'s nullptr can be passed straight in. The
        // window must hold exactly one content component, and that component exactly one child.
        // dynamic_cast yields nullptr when that child is not a TextEditor.
        if (!window || window->getNumChildComponents() != 1)
            return nullptr;
        juce::Component* content = window->getChildComponent(0);
        return content->getNumChildComponents() == 1 ? dynamic_cast<juce::TextEditor*>(content->getChildComponent(0))
                                                      : nullptr;
    }

    void drop(const char* name = "p")
    {
        // The script's only reference goes and two full collections run, so the window can only
        // disappear through collection of the object, as the first test checks.
        run(std::string(name) + " = nil collectgarbage() collectgarbage()");
        pump(30);
    }
};

TEST_F(PopupValueTest, TheBubblePointsAtThePointAtEachScale)
{
    struct Case {
        float scale;
        const char* kind;
        juce::Rectangle<int> offsetAndSize; // from the component's screen corner
    };
    // The expected rectangles are the scale-1 box scaled and truncated. At 1.5, 65 x 25 becomes 97
    // x 37. The vertical centre sits on y = 20, giving a top of 20 - 12.5 = 7.5, which is 7 at
    // scale 1, 15 at 2 and 11 at 1.5. x = 10.9 lands as 10 times the scale (20, 15), so its
    // fraction is dropped before scaling.
    const Case cases[] = {
        {1.0f, "createPopupValue", {10, 7, 65, 25}},
        {2.0f, "createPopupValue", {20, 15, 130, 50}},
        {1.0f, "createPopupValueEditor", {10, 7, 65, 25}},
        {1.5f, "createPopupValue", {15, 11, 97, 37}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " at scale " + std::to_string(c.scale));
        ASSERT_NO_FATAL_FAILURE(show(c.scale));
        ASSERT_EQ(run(std::string("p = platformGUI.") + c.kind + "{x = 10.9, y = 20, font = platformGUI.createFont(1, 0, 12)}"), "");
        pump(50);
        juce::Component* window = onlyBubble();
        ASSERT_NE(window, nullptr);
        const juce::Point<int> corner = component_->getScreenPosition();
        EXPECT_EQ(window->getScreenBounds(), c.offsetAndSize.translated(corner.x, corner.y));
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->isAlwaysOnTop());
        EXPECT_FALSE(window->isOpaque());
        ASSERT_NE(window->getPeer(), nullptr);
        // Only the temporary style; JUCE itself marks a window that is not opaque as semi-transparent.
        EXPECT_EQ(window->getPeer()->getStyleFlags() & ~juce::ComponentPeer::windowIsSemiTransparent,
                  juce::ComponentPeer::windowIsTemporary);
        ASSERT_EQ(window->getNumChildComponents(), 1);
        juce::Component* content = window->getChildComponent(0);
        // The content keeps its unscaled 65 x 25 bounds and is scaled only by its transform. The
        // window's size is therefore the content's size times the scale.
        EXPECT_EQ(content->getBounds(), juce::Rectangle<int>(0, 0, 65, 25));
        EXPECT_TRUE(content->getTransform() == juce::AffineTransform::scale(c.scale));
        drop();
        EXPECT_TRUE(bubbles().empty()) << "collecting the object takes the window away";
        // Each case calls show() with its own scale, so the component is hidden again before the
        // next case.
        hideComponent();
    }
}

TEST_F(PopupValueTest, BadOptionsRaiseTheirErrorAndShowNothing)
{
    ASSERT_NO_FATAL_FAILURE(show());
    run("f = platformGUI.createFont(1, 0, 12)");
    struct Case {
        const char* call;
        const char* error;
    };
    // The last case passes a number instead of an options table. Indexing that number is the
    // error.
    const Case cases[] = {
        {"createPopupValue{x = 10, font = f}", "x, y are required."},
        {"createPopupValueEditor{y = 10, font = f}", "x, y are required."},
        {"createPopupValue{x = 10, y = 20}", "Field 'font' is required to be a 'LuaComponent.font'."},
        {"createPopupValue{x = 10, y = 20, font = 'big'}", "LuaComponent.font expected, got string"},
        {"createPopupValue{x = 10, y = 20, font = f, backgroundColor = true}", "number expected, got boolean"},
        {"createPopupValueEditor{x = 10, y = 20, font = f, cursorColor = {}}", "number expected, got table"},
        {"createPopupValue{x = 10, y = 20, font = f, width = 'wide'}", "number expected, got string"},
        {"createPopupValue{x = 'left', y = 20, font = f}", "number expected, got string"},
        {"createPopupValue(5)", "attempt to index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // run() answers "" on success and otherwise a text beginning with "error: " that holds the
        // Lua message.
        const std::string answer = run(std::string("p = platformGUI.") + c.call);
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
        EXPECT_NE(answer.find(c.error), std::string::npos) << answer;
        // Any object half built before the error is collected, so a bubble left behind by it would
        // still be counted below.
        run("collectgarbage() collectgarbage()");
        pump(20);
        EXPECT_TRUE(bubbles().empty());
    }
}

TEST_F(PopupValueTest, TheBubbleIsPaintedInItsColours)
{
    ASSERT_NO_FATAL_FAILURE(show());
    struct Case {
        const char* options;
        juce::uint32 body;   // ARGB inside the body, away from the text
        juce::uint32 border; // on the top edge of the body, row 2
    };
    // Colours in options are read as 0xRRGGBBAA. 0x0000ff80 becomes ARGB 0x800000ff, and
    // 0x00ff00ff becomes 0xff00ff00. The first case shows the defaults: an opaque black body and a
    // 0xff444444 border.
    const Case cases[] = {
        {"borderWidth = 2", 0xff000000, 0xff444444},
        {"backgroundColor = 0x0000ff80, borderColor = 0x00ff00ff, borderWidth = 3", 0x800000ff, 0xff00ff00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(run(std::string("p = platformGUI.createPopupValue{x = 10, y = 20, font = platformGUI.createFont(1, 0, 12), ")
                      + c.options + "}"),
                  "");
        pump(30);
        juce::Component* window = onlyBubble();
        ASSERT_NE(window, nullptr);
        // The snapshot is cleared first and taken at scale 1, so pixels the bubble does not paint
        // keep alpha 0.
        const juce::Image image = window->createComponentSnapshot(window->getLocalBounds(), true, 1.0f);
        const juce::Colour body = image.getPixelAt(32, 12);
        // The body is compared within a small tolerance, because a translucent body's channels may
        // be rounded when they are composited. The border on an opaque edge is compared exactly.
        EXPECT_NEAR(body.getAlpha(), c.body >> 24, 1);
        EXPECT_NEAR(body.getRed(), (c.body >> 16) & 0xff, 2);
        EXPECT_NEAR(body.getGreen(), (c.body >> 8) & 0xff, 2);
        EXPECT_NEAR(body.getBlue(), c.body & 0xff, 2);
        EXPECT_EQ(image.getPixelAt(32, 2).getARGB(), c.border);
        EXPECT_EQ(image.getPixelAt(64, 0).getAlpha(), 0) << "outside the bubble nothing is drawn";
        // The arrow points left from the middle of the left edge.
        EXPECT_GT(image.getPixelAt(1, 12).getAlpha(), 100);
        // At column 1 only the middle row is painted; rows 4 and 21 stay empty, so the arrow
        // narrows to a point there.
        EXPECT_EQ(image.getPixelAt(1, 4).getAlpha(), 0);
        EXPECT_EQ(image.getPixelAt(1, 21).getAlpha(), 0);
        drop();
    }
}

// Pixels in the text colour (white on the default black bubble), by column.
std::vector<int> whiteRowsByColumn(const juce::Image& image, int column)
{
    // Rows are collected top to bottom, so front() is the highest lit row and back() the lowest. A
    // brightness of 0.6 excludes the black body and the 0x444444 border (about 0.27).
    std::vector<int> rows;
    for (int y = 0; y < image.getHeight(); ++y)
        if (image.getPixelAt(column, y).getBrightness() > 0.6f)
            rows.push_back(y);
    return rows;
}

TEST_F(PopupValueTest, ALongTextEndsInAnEllipsisInsideTheBody)
{
    ASSERT_NO_FATAL_FAILURE(show());
    ASSERT_EQ(run("p = platformGUI.createPopupValue{x = 10, y = 20, font = platformGUI.createFont(1, 0, 14)} "
                  "p:SetText('MMMMMMMMMMMMMMMMMMMM')"),
              "");
    pump(50);
    juce::Component* window = onlyBubble();
    ASSERT_NE(window, nullptr);
    const juce::Image image = window->createComponentSnapshot(window->getLocalBounds(), true, 1.0f);
    int lastTextColumn = -1;
    // Columns from 9 to 63 are searched: just inside the body's left edge at 8 up to, but not
    // including, the window's last column.
    for (int x = 9; x < 64; ++x)
        if (!whiteRowsByColumn(image, x).empty())
            lastTextColumn = x;
    ASSERT_GT(lastTextColumn, 40) << "the text fills the body";
    EXPECT_LT(lastTextColumn, 64) << "nothing is drawn past the body";
    // The last drawn glyph is a dot on the baseline, not the tall stroke of an M.
    const std::vector<int> rows = whiteRowsByColumn(image, lastTextColumn);
    ASSERT_FALSE(rows.empty());
    // A dot spans at most four rows, while an M's strokes span its full height.
    EXPECT_LE(rows.back() - rows.front(), 3);
    EXPECT_GE(rows.front(), 12) << "the dot sits low in the bubble";

    // A short text is centred and whole.
    run("p:SetText(42)");
    pump(30);
    const juce::Image shortText = window->createComponentSnapshot(window->getLocalBounds(), true, 1.0f);
    int first = -1;
    int last = -1;
    for (int x = 0; x < shortText.getWidth(); ++x)
        if (!whiteRowsByColumn(shortText, x).empty()) {
            first = first < 0 ? x : first;
            last = x;
        }
    ASSERT_GE(first, 0);
    // The body spans columns 8 to 64, 57 columns in all, so its centre is 8 + 56 / 2 = 36. The
    // text's middle column must lie within 2 of that.
    EXPECT_NEAR((first + last) / 2.0, 8 + (65 - 8 - 1) / 2.0, 2.0);
}

TEST_F(PopupValueTest, TheEditorsTextEditorSitsInTheBody)
{
    ASSERT_NO_FATAL_FAILURE(show());
    struct Case {
        const char* options;
        juce::Rectangle<int> bounds;
        int border;
    };
    // The text editor starts at x = 8 and y = border. Its width is the window width - 8 - border,
    // and its height is 25 - 2 * border. With borderWidth 3: 65 - 8 - 3 = 54 and 25 - 6 = 19. With
    // the default border of 1: 56 x 23. With borderWidth 2.5, the border is truncated to 2 and
    // width = 80 gives 80 - 8 - 2 = 70.
    const Case cases[] = {
        {"borderWidth = 3", {8, 3, 54, 19}, 3},
        {"", {8, 1, 56, 23}, 1},
        {"borderWidth = 2.5, width = 80", {8, 2, 70, 21}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(run(std::string("p = platformGUI.createPopupValueEditor{x = 10, y = 20, font = platformGUI.createFont(1, 0, 12), ")
                      + c.options + "}"),
                  "");
        pump(50);
        juce::TextEditor* editor = textEditorOf(onlyBubble());
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->getBounds(), c.bounds);
        EXPECT_EQ(editor->getBorder(), juce::BorderSize<int>(c.border));
        EXPECT_FALSE(editor->isMultiLine());
        // These are the defaults when no colour options are given: white text, a red caret, a
        // translucent grey highlight and a fully transparent background.
        EXPECT_EQ(editor->findColour(juce::TextEditor::textColourId).getARGB(), 0xffffffffu);
        EXPECT_EQ(editor->findColour(juce::CaretComponent::caretColourId).getARGB(), 0xffff0000u);
        EXPECT_EQ(editor->findColour(juce::TextEditor::highlightColourId).getARGB(), 0x33888888u);
        EXPECT_EQ(editor->findColour(juce::TextEditor::backgroundColourId).getARGB(), 0u);
        EXPECT_EQ(editor->getFont().getHeight(), 12.0f);
        EXPECT_TRUE(editor->hasKeyboardFocus(false)) << "the editor starts focused";
        EXPECT_EQ(run("return p:GetText()"), "");
        drop();
    }
}

TEST_F(PopupValueTest, EditorEventsReachTheCallbackUntilClose)
{
    ASSERT_NO_FATAL_FAILURE(show());
    // The callback logs its argument count before its arguments. So "1 returnPressed" means it got
    // exactly one argument, the event's name.
    ASSERT_EQ(run("p = platformGUI.createPopupValueEditor{x = 10, y = 20, font = platformGUI.createFont(1, 0, 12), "
                  "cursorColor = 0x00ff00ff, highlightColor = 0x0000ff40, "
                  "callback = function(...) log(select('#', ...), ...) end}"),
              "");
    pump(50);
    juce::Component* window = onlyBubble();
    juce::TextEditor* editor = textEditorOf(window);
    ASSERT_NE(editor, nullptr);
    // The same 0xRRGGBBAA reading as the bubble: 0x00ff00ff becomes caret 0xff00ff00, and
    // 0x0000ff40 becomes highlight 0x400000ff.
    EXPECT_EQ(editor->findColour(juce::CaretComponent::caretColourId).getARGB(), 0xff00ff00u);
    EXPECT_EQ(editor->findColour(juce::TextEditor::highlightColourId).getARGB(), 0x400000ffu);

    // SetText selects what it put in, so typing replaces it.
    EXPECT_EQ(run("p:SetText('abc') return p:GetText()"), "abc");
    EXPECT_EQ(editor->getHighlightedRegion(), juce::Range<int>(0, 3));
    pump(50);
    // With "abc" selected, the first key replaces it, which leaves "xy".
    press(*editor, character('x'));
    press(*editor, character('y'));
    EXPECT_EQ(run("return p:GetText()"), "xy");

    press(*editor, returnKey());
    EXPECT_EQ(takeLog(), std::vector<std::string>{"1 returnPressed"});
    EXPECT_TRUE(window->isOnDesktop()) << "the script closes the window itself";
    EXPECT_EQ(run("return p:GetText()"), "xy");
    press(*editor, escapeKey());
    EXPECT_EQ(takeLog(), std::vector<std::string>{"1 escapePressed"});
    // Moving focus to the host component away from the editor produces a lostFocus event.
    component_->grabKeyboardFocus();
    pump(50);
    EXPECT_EQ(takeLog(), std::vector<std::string>{"1 lostFocus"});

    // After Close nothing is called, whatever reaches the editor.
    editor->grabKeyboardFocus();
    pump(30);
    takeLog();
    EXPECT_EQ(run("p:Close()"), "");
    pump(30);
    EXPECT_FALSE(window->isOnDesktop());
    // The window is off the desktop now, so the keys are handed to the editor directly.
    editor->keyPressed(escapeKey());
    editor->keyPressed(returnKey());
    pump(50);
    EXPECT_EQ(takeLog(), std::vector<std::string>{});
    EXPECT_EQ(run("p:Close() return p:GetText()"), "xy") << "the closed object stays valid";
}

TEST_F(PopupValueTest, ACallbackErrorIsWrittenWithItsTracebackAndTheEditorGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(show());
    ASSERT_EQ(run("p = platformGUI.createPopupValueEditor{x = 10, y = 20, font = platformGUI.createFont(1, 0, 12), "
                  "callback = function(name) log(name) error('bad ' .. name) end}"),
              "");
    pump(50);
    juce::TextEditor* editor = textEditorOf(onlyBubble());
    ASSERT_NE(editor, nullptr);
    // The stack height is recorded so that the callback's error handling can be shown to leave the
    // Lua stack as it found it.
    const int top = lua_gettop(L);
    testing::internal::CaptureStderr();
    press(*editor, returnKey());
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written.rfind("Error in popup value editor callback:\n", 0), 0u) << written;
    EXPECT_NE(written.find("bad returnPressed"), std::string::npos) << written;
    EXPECT_NE(written.find("stack traceback:"), std::string::npos) << written;
    EXPECT_EQ(lua_gettop(L), top);
    // The second error's message is captured only to keep it out of the test output.
    testing::internal::CaptureStderr();
    press(*editor, escapeKey());
    testing::internal::GetCapturedStderr();
    // Both events reached the callback, so the first error did not detach it.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"returnPressed", "escapePressed"}));
}

TEST_F(PopupValueTest, ACallbackMayCloseAndDropItsEditor)
{
    ASSERT_NO_FATAL_FAILURE(show());
    ASSERT_EQ(run("p = platformGUI.createPopupValueEditor{x = 10, y = 20, font = platformGUI.createFont(1, 0, 12), "
                  "callback = function(name) log(name) p:Close() p = nil collectgarbage() collectgarbage() end}"),
              "");
    pump(50);
    juce::TextEditor* editor = textEditorOf(onlyBubble());
    ASSERT_NE(editor, nullptr);
    press(*editor, returnKey());
    pump(50);
    EXPECT_EQ(takeLog(), std::vector<std::string>{"returnPressed"});
    EXPECT_TRUE(bubbles().empty());
}

TEST_F(PopupValueTest, APopupValueClosesAndStaysValid)
{
    ASSERT_NO_FATAL_FAILURE(show());
    ASSERT_EQ(run("p = platformGUI.createPopupValue{x = 10, y = 20, font = platformGUI.createFont(1, 0, 12)} p:SetText('1.5 dB')"), "");
    pump(30);
    juce::Component* window = onlyBubble();
    ASSERT_NE(window, nullptr);
    // Closing twice and setting text after Close raise no error.
    EXPECT_EQ(run("p:Close() p:Close() p:SetText('x')"), "");
    EXPECT_FALSE(window->isOnDesktop());
    // Argument checks still apply after Close. A table is refused as text.
    EXPECT_NE(run("p:SetText({})").find("string expected, got table"), std::string::npos);
    // Calling with a dot passes a number as the object, which raises an error.
    EXPECT_NE(run("p.SetText(1, 'x')").find("error"), std::string::npos);
}

} // namespace
} // namespace qel
