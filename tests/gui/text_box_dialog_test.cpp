// The text-box dialog as GUI scripts open it, under the private Xvfb: its defaults and layout, the
// options' errors (and that no window opens then), accepting, refusing with and without a warning
// box, cancelling by button, key and title bar, the length limit, colours, and callback errors.
#include "gui/lua_gui_types.h"
#include "gui/message_loop.h"
#include "gui/shown_component.h"
#include "gui/text_box_dialog.h"
#include "product_common/lua_calls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

// Script each test runs in the component: options(extra) copies the three required fonts into a
// new table and adds the fields of extra, so options{title = 'x'} gives labelFont, buttonFont,
// textFont and title; onAccept records each text it gets and returns the globals answer and
// warning, which a test sets beforehand; onCancel counts the cancels.
const char* const kScript = R"(
callbacks = {}
f = platformGUI.createFont(1, 0, 12)
fonts = {labelFont = f, buttonFont = f, textFont = f}
accepted = {}
cancels = 0
function options(extra)
  local t = {labelFont = f, buttonFont = f, textFont = f}
  for k, v in pairs(extra or {}) do t[k] = v end
  return t
end
function onAccept(text) accepted[#accepted + 1] = text return answer, warning end
function onCancel() cancels = cancels + 1 end
)";

// Closes every warning box that shows, noting its title; its timer ticks in any modal loop too.
class BoxCloser : public juce::Timer {
public:
    // Ticks every 30 ms from construction, so a box gets closed whichever loop (the test's pump or
    // a modal loop) is running the timers.
    BoxCloser() { startTimer(30); }
    ~BoxCloser() override { stopTimer(); }
    void timerCallback() override
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i) {
            juce::Component* window = desktop.getComponent(i);
            // Only a modal AlertWindow is closed; the text-box dialog itself is a DialogWindow, so
            // the closer leaves it open.
            if (window->isCurrentlyModal() && dynamic_cast<juce::AlertWindow*>(window)) {
                titles.push_back(window->getName().toStdString());
                // Ending the modal state lets the loop that showed the box return, and the test
                // goes on without anyone dismissing it.
                window->exitModalState(0);
            }
        }
        // Counts every tick, whether or not a box showed; titlesSeenTwoTicksOn waits on this
        // count.
        ++ticks;
    }
    // The titles of the boxes shown by the messages run before the call. A box shows modally as
    // such a message runs (the closer ends it there), or from a message it posted, which runs
    // before the second tick from now: the closer has seen every one once it has ticked twice.
    std::vector<std::string> titlesSeenTwoTicksOn()
    {
        // Example: with ticks at 5 it pumps until ticks reaches 7; if the guard strikes first, the
        // failure is reported and the titles seen so far are still returned.
        const int from = ticks;
        EXPECT_TRUE(test::pumpUntil([&] { return ticks >= from + 2; })) << test::notWithinGuard("two ticks of the box closer");
        return titles;
    }
    // Titles in the order the boxes showed; never cleared, so a test makes a fresh closer for each
    // case.
    std::vector<std::string> titles;
    int ticks = 0;
};

// Each test gets a component running kScript in a window shown with the default layout; a dialog
// it opens is found as the currently modal window.
class TextboxDialogTest : public test::ShownComponentTest {
protected:
    void SetUp() override
    {
        // ASSERT_NO_FATAL_FAILURE stops SetUp at once when the X server is missing, as
        // showComponent asks.
        ASSERT_NO_FATAL_FAILURE(showComponent(kScript, {}, "the test's windows"));
    }
    void TearDown() override
    {
        // A dialog a failed test left open goes with the test.
        if (juce::DialogWindow* window = openWindow())
            window->exitModalState(0);
        // The longer settle of 50 ms gives a closed dialog's window time to go before the GUI
        // system is released.
        hideComponent(50);
    }

    // The chunk's result as text, or "error: " and the message without Lua's position prefix.
    std::string run(const std::string& chunk)
    {
        // Hides the fixture base's run: only the first result, and an error's "[string \"...\"]:1:
        // " prefix is cut, so an error reads like "error: table expected, got number" and compares
        // with the text a script sees.
        const std::string wrapped = "local ok, a = pcall(function() " + chunk
                                    + " end) if not ok then "
                                      "return 'error: ' .. (tostring(a):gsub('^%[string \".-\"%]:%d+: ', '')) end "
                                      "return tostring(a)";
        // The result of runLuaString is not checked here; a failure shows up as the text the test
        // compares.
        runLuaString(L, wrapped.c_str(), 1);
        const char* text = lua_tostring(L, -1);
        std::string answer = text ? text : "nil";
        lua_pop(L, 1);
        return answer;
    }
    // Opens a dialog with the three fonts and the options in extra (a Lua table body).
    ui::TextboxDialog* open(const std::string& extra = "")
    {
        // extra goes inside the table constructor, e.g. open("title = 'x'") runs
        // platformGUI.showTextboxDialog(options{title = 'x'}); "shown" comes back only when the
        // call raised nothing.
        EXPECT_EQ(run("platformGUI.showTextboxDialog(options{" + extra + "}) return 'shown'"), "shown");
        // The dialog opens asynchronously as far as these tests know, so the loop runs before the
        // modal window is looked for.
        pump(30);
        juce::DialogWindow* window = openWindow();
        // Null when no modal DialogWindow is open or its content is not a TextboxDialog.
        return window ? dynamic_cast<ui::TextboxDialog*>(window->getContentComponent()) : nullptr;
    }
    static juce::DialogWindow* openWindow()
    {
        // The topmost modal component is taken; while an AlertWindow is modal above the dialog the
        // cast gives null.
        return dynamic_cast<juce::DialogWindow*>(juce::Component::getCurrentlyModalComponent());
    }
    static void press(juce::TextEditor& field, int key)
    {
        // The key goes straight to the editor's keyPressed, not through the X server, so the test
        // needs neither window focus nor xdotool.
        field.keyPressed(juce::KeyPress(key));
        pump(30);
    }
    // Hides the base's click(x, y, button); triggerClick posts its click as a message, hence the
    // pump after it.
    static void click(juce::Button& button)
    {
        button.triggerClick();
        pump(30);
    }
};

TEST_F(TextboxDialogTest, TheThreeFontsAloneGiveTheDefaultDialog)
{
    ui::TextboxDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    juce::DialogWindow* window = openWindow();
    EXPECT_EQ(window->getName(), "Rename");
    EXPECT_TRUE(window->isUsingNativeTitleBar());
    EXPECT_FALSE(window->isResizable());
    EXPECT_TRUE(window->isAlwaysOnTop());
    EXPECT_TRUE(window->isOnDesktop());
    // The test's holder is no top-level window: the dialog centres on the screen.
    const juce::Rectangle<int> screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // A distance of one pixel is allowed for rounding when the window or the area has an odd size.
    EXPECT_LE(window->getBounds().getCentre().getDistanceFrom(screen.getCentre()), 1) << window->getBounds().toString();
    EXPECT_EQ(dialog->getWidth(), 300);
    EXPECT_EQ(dialog->getHeight(), 104);
    EXPECT_EQ(dialog->label().getText(), "Name");
    EXPECT_EQ(dialog->field().getText(), "");
    EXPECT_EQ(dialog->acceptButton().getButtonText(), "Accept");
    EXPECT_EQ(dialog->cancelButton().getButtonText(), "Cancel");

    // Expected bounds of each part, relative to the dialog's content component.
    struct Place {
        juce::Component* part;
        juce::Rectangle<int> bounds;
    } places[] = {{&dialog->label(), {6, 10, 278, 19}},
                  {&dialog->field(), {11, 32, 278, 18}},
                  {&dialog->acceptButton(), {155, 70, 94, 18}},
                  {&dialog->cancelButton(), {51, 70, 94, 18}}};
    for (const Place& p : places)
        EXPECT_EQ(p.part->getBounds(), p.bounds) << p.part->getName();

    struct Colour {
        juce::Component* part;
        int id;
        juce::uint32 argb;
    } colours[] = {{&dialog->label(), juce::Label::textColourId, 0xFFBDBDBD},
                   {&dialog->label(), juce::Label::backgroundColourId, 0x00000000},
                   {&dialog->field(), juce::TextEditor::backgroundColourId, 0xFF2B2B2B},
                   {&dialog->field(), juce::TextEditor::outlineColourId, 0xFF777777},
                   {&dialog->field(), juce::TextEditor::textColourId, 0xFFFFFFFF},
                   {&dialog->field(), juce::TextEditor::highlightColourId, 0x55AAAAAA},
                   {&dialog->acceptButton(), juce::TextButton::buttonColourId, 0xFFA1353A},
                   {&dialog->acceptButton(), juce::TextButton::buttonOnColourId, 0xFFC7454B},
                   {&dialog->acceptButton(), juce::TextButton::textColourOffId, 0xFFD8D8D8},
                   {&dialog->cancelButton(), juce::TextButton::textColourOnId, 0xFFD8D8D8}};
    for (const Colour& c : colours)
        EXPECT_EQ(c.part->findColour(c.id).getARGB(), c.argb) << std::hex << c.id;
    EXPECT_EQ(dialog->backgroundColour().getARGB(), 0xFF252525u);
    // Pixel (2, 2) lies outside every part (the label starts at x 6, y 10), so it shows the
    // dialog's own background paint.
    const juce::Image look = dialog->createComponentSnapshot(dialog->getLocalBounds());
    EXPECT_EQ(look.getPixelAt(2, 2).getARGB(), 0xFF252525u);

    // Without a cancel callback, Cancel just closes.
    click(dialog->cancelButton());
    pump(50);
    EXPECT_EQ(openWindow(), nullptr);
    // No callback was given, so neither the accepted list nor the cancel count moved.
    EXPECT_EQ(run("return #accepted + cancels"), "0");
}

TEST_F(TextboxDialogTest, TheAcceptCallbackRefusesWithOrWithoutAWarningOrLetsTheDialogClose)
{
    // answer is Lua code setting the two globals that onAccept returns; only false refuses, and
    // only a string warning shows a box: 12 shows none, and nil as the answer closes the dialog
    // like true.
    struct Case {
        const char* answer;  // the callback's two results
        const char* warning; // the box that shows, or ""
        bool staysOpen;
    } cases[] = {
        {"answer, warning = false, 'Too long'", "Too long", true},
        {"answer, warning = false, nil", "", true},
        {"answer, warning = false, 12", "", true},
        {"answer, warning = nil, 'Ignored'", "", false},
        {"answer, warning = true, nil", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // accepted is emptied in each case so accepted[1] is this case's text.
        run(std::string(c.answer) + " accepted = {}");
        ui::TextboxDialog* dialog = open("defaultText = 'Pad 1', callback = onAccept, cancelCallback = onCancel");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->field().getText(), "Pad 1");
        // Non-ASCII UTF-8 text checks that the callback gets the field's text byte for byte, and
        // that a refusal leaves it in place.
        dialog->field().setText(juce::String::fromUTF8("Pad \xc3\xa4"), false);
        // Made before the click so its timer is already running in the modal loop the warning box
        // may start.
        BoxCloser boxes;
        click(dialog->acceptButton());
        if (c.warning[0]) {
            // A warning box may first show from a message the click posted, so the wait runs until
            // the closer has seen it.
            EXPECT_TRUE(test::pumpUntil([&] { return !boxes.titles.empty(); })) << test::neverCame("the warning box");
        }
        EXPECT_EQ(run("return accepted[1]"), "Pad \xc3\xa4");
        EXPECT_EQ(boxes.titlesSeenTwoTicksOn(), c.warning[0] ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
        EXPECT_EQ(openWindow() != nullptr, c.staysOpen);
        if (c.staysOpen) {
            EXPECT_EQ(dialog->field().getText().toStdString(), "Pad \xc3\xa4") << "a refused text stays";
            // Closing a refused dialog goes through Cancel, which calls onCancel.
            click(dialog->cancelButton());
            pump(50);
        }
        EXPECT_EQ(openWindow(), nullptr);
    }
    // Three cases stay open and are each cancelled once.
    EXPECT_EQ(run("return cancels"), "3");
}

TEST_F(TextboxDialogTest, ReturnAcceptsEscapeCancelsAndTheTitleBarClosesSilently)
{
    // A nil answer lets Return close the dialog after onAccept.
    run("answer, warning = nil, nil");
    ui::TextboxDialog* dialog = open("callback = onAccept, cancelCallback = onCancel");
    ASSERT_NE(dialog, nullptr);
    dialog->field().insertTextAtCaret("Lead");
    press(dialog->field(), juce::KeyPress::returnKey);
    pump(50);
    EXPECT_EQ(openWindow(), nullptr);
    // accepted is not reset between the three parts of this test, so its one entry carries into
    // the later checks.
    EXPECT_EQ(run("return table.concat(accepted, ',') .. ' ' .. cancels"), "Lead 0");

    dialog = open("callback = onAccept, cancelCallback = onCancel");
    ASSERT_NE(dialog, nullptr);
    press(dialog->field(), juce::KeyPress::escapeKey);
    pump(50);
    EXPECT_EQ(openWindow(), nullptr);
    // Escape ran only the cancel callback: one accept, now one cancel.
    EXPECT_EQ(run("return #accepted .. ' ' .. cancels"), "1 1");

    dialog = open("callback = onAccept, cancelCallback = onCancel");
    ASSERT_NE(dialog, nullptr);
    openWindow()->closeButtonPressed();
    pump(50);
    EXPECT_EQ(openWindow(), nullptr);
    // The counts stay "1 1": the title bar's close calls neither callback.
    EXPECT_EQ(run("return #accepted .. ' ' .. cancels"), "1 1");
}

TEST_F(TextboxDialogTest, CallbackErrorsAreReportedAndOnlyAnAcceptErrorKeepsTheDialog)
{
    run("function failing() error('no such preset') end");
    ui::TextboxDialog* dialog = open("callback = failing, cancelCallback = failing");
    ASSERT_NE(dialog, nullptr);
    // The error report goes to stderr, so it is captured around the click and the pump that runs
    // it.
    testing::internal::CaptureStderr();
    click(dialog->acceptButton());
    pump(50);
    std::string report = testing::internal::GetCapturedStderr();
    // rfind at position 0 checks that the report starts with the header line.
    EXPECT_EQ(report.rfind("Error in textbox dialog callback:\n", 0), 0u) << report;
    EXPECT_NE(report.find("no such preset"), std::string::npos) << report;
    EXPECT_NE(report.find("stack traceback"), std::string::npos) << report;
    // An error in the accept callback counts as a refusal, so the dialog stays open for the cancel
    // below.
    ASSERT_NE(openWindow(), nullptr) << "the text was refused";

    testing::internal::CaptureStderr();
    click(dialog->cancelButton());
    pump(50);
    report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report.rfind("Error in textbox dialog callback:\n", 0), 0u) << report;
    EXPECT_NE(report.find("no such preset"), std::string::npos) << report;
    // An error in the cancel callback still closes the dialog.
    EXPECT_EQ(openWindow(), nullptr);
    // The state goes on working.
    EXPECT_EQ(run("return 1 + 1"), "2");
}

TEST_F(TextboxDialogTest, ADialogThatOutlivesItsGuiClosesWithoutCallingIntoIt)
{
    ui::TextboxDialog* dialog = open("callback = onAccept, cancelCallback = onCancel");
    ASSERT_NE(dialog, nullptr);
    // The GUI goes, and its Lua state with it, while the dialog is still open.
    component_.reset();
    // L is cleared so that neither run nor TearDown touches the state that went with the
    // component.
    L = nullptr;
    pump(20);
    // Either outcome is accepted: the dialog closed along with its GUI, or it is still open and
    // must close on Accept.
    if (openWindow() == nullptr)
        return; // the GUI took its dialog along
    // Fetched again from the open window rather than trusting the pointer taken before the GUI
    // went.
    dialog = dynamic_cast<ui::TextboxDialog*>(openWindow()->getContentComponent());
    ASSERT_NE(dialog, nullptr);
    click(dialog->acceptButton());
    pump(50);
    EXPECT_EQ(openWindow(), nullptr);
}

TEST_F(TextboxDialogTest, TheFieldKeepsToItsLengthAndTheButtonsTakeTheScriptsColours)
{
    // typed goes in first, then a "z": the z sticks only when the whole typed text fitted.
    struct Case {
        const char* options;
        const char* typed;
        const char* kept;
    } cases[] = {
        {"maximumTextLength = 8", "abcdefghijk", "abcdefgh"},
        {"maximumTextLength = 0", "abcdefghijk", "abcdefghijk"},
        {"maximumTextLength = '3'", "abcdef", "abc"},
    };
    for (const Case& c : cases) {
        ui::TextboxDialog* dialog = open(c.options);
        ASSERT_NE(dialog, nullptr) << c.options;
        dialog->field().insertTextAtCaret(c.typed);
        dialog->field().insertTextAtCaret("z");
        // Example: limit 8 with 11 letters keeps "abcdefgh" and drops the z; limit 0 sets no
        // limit, so all 11 letters and the z stay; the string '3' counts as 3 and keeps "abc".
        EXPECT_EQ(dialog->field().getText().toStdString(), std::string(c.kept) + (std::string(c.kept) == c.typed ? "z" : ""))
            << c.options;
        click(dialog->cancelButton());
        pump(30);
    }

    // Colours are read as RGBA: 0xFF0000FF comes out as ARGB 0xFFFF0000, the string '0x00FF0080'
    // as 0x8000FF00, -1 as opaque white; the number 7 becomes the label "7".
    ui::TextboxDialog* dialog = open("buttonColor = 0xFF0000FF, backgroundColor = -1, labelColor = '0x00FF0080', "
                                     "buttonBorderColor = 0x0000FFFF, label = 'Preset', acceptLabel = 7, title = 'Save as'");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(openWindow()->getName(), "Save as");
    EXPECT_EQ(dialog->label().getText(), "Preset");
    EXPECT_EQ(dialog->acceptButton().getButtonText(), "7");
    EXPECT_EQ(dialog->acceptButton().findColour(juce::TextButton::buttonColourId).getARGB(), 0xFFFF0000u);
    EXPECT_EQ(dialog->backgroundColour().getARGB(), 0xFFFFFFFFu);
    EXPECT_EQ(dialog->label().findColour(juce::Label::textColourId).getARGB(), 0x8000FF00u);
    // The face is painted red (its saturation lowered a little), the outline blue.
    const juce::Image face = dialog->acceptButton().createComponentSnapshot(dialog->acceptButton().getLocalBounds());
    // Point (20, 9) lies inside the 94 by 18 face, away from the outline.
    const juce::Colour middle = face.getPixelAt(20, 9);
    EXPECT_GT(middle.getRed(), 240);
    EXPECT_LT(middle.getGreen(), 40);
    EXPECT_EQ(middle.getGreen(), middle.getBlue());
    // Point (47, 0) is on the top edge at the button's horizontal centre, where the outline is
    // drawn.
    const juce::Colour edge = face.getPixelAt(47, 0);
    EXPECT_GT(edge.getBlue(), edge.getRed());
    click(dialog->cancelButton());
    pump(30);
}

TEST_F(TextboxDialogTest, WrongOptionsRaiseErrorsAndOpenNothing)
{
    // A font value holding no font must fail like a missing labelFont, as the "empty" case below
    // expects.
    pushLuaFont(L, nullptr);
    lua_setglobal(L, "empty");
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"platformGUI.showTextboxDialog{buttonFont = f, textFont = f}",
         "Field 'labelFont' is required to be a 'LuaComponent.font'."},
        {"platformGUI.showTextboxDialog{}", "Field 'labelFont' is required to be a 'LuaComponent.font'."},
        {"platformGUI.showTextboxDialog{labelFont = f, textFont = f}",
         "Field 'buttonFont' is required to be a 'LuaComponent.font'."},
        {"platformGUI.showTextboxDialog{labelFont = f, buttonFont = f}",
         "Field 'textFont' is required to be a 'LuaComponent.font'."},
        {"platformGUI.showTextboxDialog(options{labelFont = empty})",
         "Field 'labelFont' is required to be a 'LuaComponent.font'."},
        {"platformGUI.showTextboxDialog(options{buttonFont = 5})", "LuaComponent.font expected, got number"},
        {"platformGUI.showTextboxDialog(options{textFont = io.stdout})", "LuaComponent.font expected, got userdata"},
        {"platformGUI.showTextboxDialog(options{buttonColor = {}})", "number expected, got table"},
        {"platformGUI.showTextboxDialog(options{labelColor = 'red'})", "number expected, got string"},
        {"platformGUI.showTextboxDialog(options{title = {}})", "string expected, got table"},
        {"platformGUI.showTextboxDialog(options{defaultText = true})", "string expected, got boolean"},
        {"platformGUI.showTextboxDialog(options{maximumTextLength = 'x'})", "number expected, got string"},
        {"platformGUI.showTextboxDialog(5)", "table expected, got number"},
    };
    // The count of desktop windows before the calls; every failing call must leave it unchanged.
    const int windows = juce::Desktop::getInstance().getNumComponents();
    for (const Case& c : cases) {
        const std::string answer = run(std::string(c.call) + " return 'shown'");
        EXPECT_NE(answer.find(c.error), std::string::npos) << c.call << " gave " << answer;
        pump(20);
        EXPECT_EQ(openWindow(), nullptr) << c.call;
        EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), windows) << c.call;
    }
    // After all the errors the Lua state still runs chunks.
    EXPECT_EQ(run("return 'still working'"), "still working");
}

} // namespace
} // namespace qel
