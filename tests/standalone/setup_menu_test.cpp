// The setup dialog under the private X server on JACK's dummy backend: its size and layout, what it
// shows, real clicks on its lists, its boxes, and the refill at every broadcast of the settings.
#include "gui/private_xvfb.h"
#include "standalone/jack_dummy_server.h"
#include "standalone/settings_fixture.h"
#include "standalone/setup_menu.h"
#include "support/test_support.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

using test::neverCame;
using test::notWithinGuard;
using test::pumpUntil;

class SetupMenuTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::testScreen().running()) << "Xvfb did not start: " << test::testScreen().startError();
        deadline_.step("the dialog's test", std::chrono::seconds(240));
        jack_ = std::make_unique<test::JackDummyServer>(48000, 256, 5);
        ASSERT_TRUE(jack_->running()) << jack_->startError();
        config_.writeSettings(R"({"version": "0.0.1", "audio": {"audio_device": "JACK", "audio_output": "system",
            "sampling_rate": 48000, "buffer_size": 256, "output_channel_index": 0}, "midi_channel": 3, "midi": {"M": true}})");
        midi_->present = {"M", "K"};
        setup_ = std::make_unique<AudioMidiSetup>(*deviceManager_, midiCallback_,
                                                  std::make_unique<test::FakeMidiInputs>(midi_));
        ASSERT_EQ(deviceManager_->initialise(0, 2, nullptr, true), juce::String());
        // The device manager's first change applies the saved devices: a change the test made
        // before it came would be undone by it.
        ASSERT_TRUE(pumpUntil([&] {
            return setup_->savedSettingsApplied() && setup_->getActiveOutputPair() == 0 && activePairs() == "10";
        })) << notWithinGuard("the saved devices applied, with the pair 1/2 alone");
    }

    void TearDown() override
    {
        menu_.reset();
        setup_.reset();
        deviceManager_.reset();
    }

    // The panel in a window of its own on the private screen.
    SetupMenu& show(bool showMidiChannel)
    {
        menu_ = std::make_unique<SetupMenu>(*setup_, showMidiChannel);
        menu_->setTopLeftPosition(100, 100);
        menu_->addToDesktop(0);
        menu_->setVisible(true);
        EXPECT_TRUE(pumpUntil([&] { return menu_->isShowing() && menu_->getPeer() != nullptr; }))
            << notWithinGuard("the panel shown");
        return *menu_;
    }

    // Whether each pair is active on the device, as "10".
    std::string activePairs() const
    {
        std::string pairs;
        for (std::size_t pair = 0; pair < setup_->getAudioOutputChannels().size(); ++pair)
            pairs += setup_->isAudioOutputChannelEnabled(static_cast<int>(pair)) ? '1' : '0';
        return pairs;
    }

    // Whether each row of the list is selected (checked), as "10".
    static std::string checkedRows(MultiSelectionList& list)
    {
        std::string rows;
        for (int row = 0; row < list.getNumRows(); ++row)
            rows += list.isRowSelected(row) ? '1' : '0';
        return rows;
    }

    // A real click with xdotool on the middle of a list's row, while this thread pumps JUCE's loop
    // (JUCE reads the X events on it); it returns once the list has told its listeners of the
    // click. The click is made once the X server finds the panel's window under the pointer: a
    // click before the window is mapped would go to the screen behind it.
    void clickRow(MultiSelectionList& list, int row)
    {
        ASSERT_NE(list.getPeer(), nullptr);
        const std::string window = std::to_string(reinterpret_cast<std::uintptr_t>(list.getPeer()->getNativeHandle()));
        const juce::Rectangle<int> area = list.getRowPosition(row, true);
        const juce::Point<int> screen = list.localPointToGlobal(area.getCentre());
        const auto xdotool = [](const std::string& command) {
            return test::runCommandWhile(test::withTimeLimit("xdotool " + command + " 2>&1"), [] {
                juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
            });
        };
        const std::string move = "mousemove --sync " + std::to_string(screen.x) + " " + std::to_string(screen.y);
        std::string under;
        ASSERT_TRUE(pumpUntil([&] {
            const test::CommandResult result = xdotool(move + " getmouselocation --shell");
            under = result.output;
            return result.exitCode == 0 && result.output.find("\nWINDOW=" + window + "\n") != std::string::npos;
        })) << notWithinGuard("the panel's window " + window + " under the pointer") << ": " << under;

        struct Heard : MultiSelectionList::Listener {
            int clicks = 0;
            void selectionChanged(MultiSelectionList&) override { ++clicks; }
        } heard;
        list.addListener(&heard);
        // Half a second first, so that no click makes a double click with the one before.
        const test::CommandResult click = xdotool("sleep 0.5 click 1");
        const testing::AssertionResult told = pumpUntil([&] { return heard.clicks > 0; });
        list.removeListener(&heard);
        ASSERT_EQ(click.exitCode, 0) << click.output;
        ASSERT_TRUE(told) << neverCame("the list's news of the click on row " + std::to_string(row));
    }

    static std::vector<std::string> items(juce::ComboBox& box)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < box.getNumItems(); ++i)
            texts.push_back(box.getItemText(i).toStdString() + "#" + std::to_string(box.getItemId(i)));
        return texts;
    }

    juce::ScopedJuceInitialiser_GUI juce_;
    test::StepDeadline deadline_;
    test::ScratchConfigFolder config_;
    std::unique_ptr<test::JackDummyServer> jack_;
    std::shared_ptr<test::MidiHardware> midi_ = std::make_shared<test::MidiHardware>();
    test::SilentMidiCallback midiCallback_;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager_ = std::make_unique<juce::AudioDeviceManager>();
    std::unique_ptr<AudioMidiSetup> setup_;
    std::unique_ptr<SetupMenu> menu_;
};

TEST_F(SetupMenuTest, ThePanelIsLaidOutAndShowsTheDevicesInUse)
{
    SetupMenu& menu = show(false);
    EXPECT_EQ(menu.getWidth(), 280);
    EXPECT_EQ(menu.getHeight(), 490);
    struct Row {
        juce::Component* control;
        juce::Rectangle<int> bounds;
    };
    const Row rows[] = {
        {&menu.audioDeviceBox(), {20, 28, 240, 20}},   {&menu.audioOutputBox(), {20, 76, 240, 20}},
        {&menu.outputChannelsList(), {20, 124, 240, 100}}, {&menu.sampleRateBox(), {20, 252, 240, 20}},
        {&menu.bufferSizeBox(), {20, 300, 240, 20}},   {&menu.midiInputsList(), {20, 348, 240, 100}},
        {&menu.editButton(), {230, 10, 30, 15}},       {&menu.closeButton(), {230, 460, 40, 20}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.control->getBounds(), row.bounds) << row.control->getName();
    // The labels above their controls, in the order the panel shows them.
    std::vector<std::string> labels;
    for (juce::Component* child : menu.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child); label && label->isVisible())
            labels.push_back(label->getText().toStdString() + "@" + label->getBounds().toString().toStdString());
    EXPECT_EQ(labels, (std::vector<std::string>{"Audio Device@17 10 80 15", "Audio Output@17 58 80 15",
                                                "Output Channels@17 106 120 15", "Sample Rate@17 234 80 15",
                                                "Buffer Size@17 282 80 15", "MIDI Inputs@17 330 80 15"}));
    EXPECT_FALSE(menu.midiChannelBox().isVisible());
    EXPECT_FALSE(menu.editButton().isVisible()); // JACK's devices have no control panel

    // What the boxes and lists show is the device manager's state.
    const std::vector<std::string> types = items(menu.audioDeviceBox());
    EXPECT_NE(std::find(types.begin(), types.end(), "JACK#" + std::to_string(menu.audioDeviceBox().getSelectedId())),
              types.end());
    EXPECT_EQ(menu.audioDeviceBox().getText(), "JACK");
    EXPECT_EQ(items(menu.audioOutputBox()), std::vector<std::string>{"system#1"});
    EXPECT_EQ(menu.audioOutputBox().getSelectedId(), 1);
    EXPECT_EQ(items(menu.sampleRateBox()), std::vector<std::string>{"48000#1"});
    EXPECT_EQ(menu.sampleRateBox().getSelectedId(), 1);
    EXPECT_EQ(items(menu.bufferSizeBox()), std::vector<std::string>{"256#1"});
    EXPECT_EQ(menu.bufferSizeBox().getSelectedId(), 1);
    EXPECT_EQ(menu.outputChannelsList().itemNames(), (std::vector<std::string>{"1/2", "3/4"}));
    EXPECT_EQ(checkedRows(menu.outputChannelsList()), "10");
    EXPECT_EQ(menu.midiInputsList().itemNames(), (std::vector<std::string>{"M", "K"}));
    EXPECT_EQ(checkedRows(menu.midiInputsList()), "11");

    // The picture: the light panel, the boxes' outlines, a checked and an unchecked row.
    const juce::Image picture = menu.createComponentSnapshot(menu.getLocalBounds());
    const char* scratch = std::getenv("TEST_TMPDIR");
    juce::File shot(juce::String(scratch ? scratch : "/tmp") + "/setup-menu-" + juce::String(getpid()) + ".png");
    shot.deleteFile();
    if (juce::FileOutputStream out(shot); out.openedOk())
        juce::PNGImageFormat().writeImageToStream(picture, out);
    EXPECT_EQ(picture.getPixelAt(5, 5).getARGB(), juce::Colour(245, 245, 245).getARGB());
    EXPECT_EQ(picture.getPixelAt(20, 38).getARGB(), juce::Colour(189, 189, 189).getARGB()); // device box's left edge
    EXPECT_EQ(picture.getPixelAt(20, 174).getARGB(), juce::Colour(189, 189, 189).getARGB()); // list outline
    // The check box's left edge, halfway down the row: black when checked, grey when not (its
    // line falls between two pixels, so the darkest pixel near it is a blend with the background).
    const int rowHeight = menu.outputChannelsList().getRowHeight();
    const auto darkest = [&](int row) {
        int level = 255;
        for (int x = 21; x <= 30; ++x)
            level = std::min<int>(level, picture.getPixelAt(x, 125 + row * rowHeight + rowHeight / 2).getRed());
        return level;
    };
    EXPECT_LE(darkest(0), 130) << "row 1/2 checked";
    EXPECT_GE(darkest(1), 158) << "row 3/4 unchecked";
    EXPECT_LE(darkest(1), 215) << "row 3/4 unchecked";
}

TEST_F(SetupMenuTest, TheChannelRowMakesThePanelTallerAndSetsTheFilter)
{
    SetupMenu& menu = show(true);
    EXPECT_EQ(menu.getHeight(), 540);
    EXPECT_TRUE(menu.midiChannelBox().isVisible());
    EXPECT_EQ(menu.midiChannelBox().getBounds(), juce::Rectangle<int>(20, 474, 240, 20));
    EXPECT_EQ(menu.closeButton().getBounds(), juce::Rectangle<int>(230, 510, 40, 20));
    const std::vector<std::string> channels = items(menu.midiChannelBox());
    ASSERT_EQ(channels.size(), 17u);
    EXPECT_EQ(channels.front(), "All#1");
    EXPECT_EQ(channels.back(), "16#17");
    EXPECT_EQ(menu.midiChannelBox().getText(), "3");

    struct Case {
        int id, channel;
    };
    for (const Case c : {Case{17, 16}, Case{1, 0}, Case{2, 1}}) {
        menu.midiChannelBox().setSelectedId(c.id, juce::sendNotificationSync);
        EXPECT_EQ(setup_->getCurrentMidiChannel(), c.channel) << c.id;
    }
    // A filter outside the list leaves the box without a selection at the next refill.
    setup_->setCurrentMidiChannel(40);
    menu.changeListenerCallback(setup_.get());
    EXPECT_EQ(menu.midiChannelBox().getSelectedId(), 0);
}

TEST_F(SetupMenuTest, ClicksKeepExactlyOneOutputPairSelected)
{
    SetupMenu& menu = show(false);
    MultiSelectionList& pairs = menu.outputChannelsList();
    ASSERT_EQ(checkedRows(pairs), "10");

    // The only selected pair clicked off comes back on; the output stays, also once what the
    // click posted has been handled.
    ASSERT_NO_FATAL_FAILURE(clickRow(pairs, 0));
    ASSERT_TRUE(test::runPostedMessages()) << notWithinGuard("what the click posted");
    EXPECT_EQ(activePairs(), "10");
    EXPECT_EQ(checkedRows(pairs), "10");

    // "3/4" clicked on moves the output there, and the refill shows it alone.
    ASSERT_NO_FATAL_FAILURE(clickRow(pairs, 1));
    EXPECT_TRUE(pumpUntil([&] { return activePairs() == "01"; }))
        << neverCame("the output on 3/4 alone") << ": " << activePairs();
    EXPECT_TRUE(pumpUntil([&] { return checkedRows(menu.outputChannelsList()) == "01"; }))
        << neverCame("the refill with 3/4 alone checked") << ": " << checkedRows(menu.outputChannelsList());
}

TEST_F(SetupMenuTest, UncheckingAMidiInputSwitchesItOffAndRecordsIt)
{
    SetupMenu& menu = show(false);
    ASSERT_EQ(checkedRows(menu.midiInputsList()), "11");
    ASSERT_NO_FATAL_FAILURE(clickRow(menu.midiInputsList(), 0));
    EXPECT_TRUE(pumpUntil([&] { return !setup_->isMidiInputEnabled("M"); })) << neverCame("the input M switched off");
    EXPECT_FALSE(midi_->hasCallback("M", &midiCallback_));
    EXPECT_TRUE(setup_->isMidiInputEnabled("K"));
    ASSERT_EQ(setup_->settings().midiInputs.size(), 1u);
    EXPECT_FALSE(setup_->settings().midiInputs[0].enabled); // the saved entry took the choice

    ASSERT_NO_FATAL_FAILURE(clickRow(menu.midiInputsList(), 1));
    EXPECT_TRUE(pumpUntil([&] { return !setup_->isMidiInputEnabled("K"); })) << neverCame("the input K switched off");
    EXPECT_EQ(setup_->settings().midiInputs.size(), 1u); // no entry made for an input without one
}

TEST_F(SetupMenuTest, EveryBroadcastRefillsThePanel)
{
    SetupMenu& menu = show(false);
    // A device change made through the settings object shows in the lists and boxes.
    setup_->setOutputChannelEnabled(1, true);
    EXPECT_TRUE(pumpUntil([&] { return checkedRows(menu.outputChannelsList()) == "01"; }))
        << neverCame("the refill with 3/4 alone checked");
    // A MIDI input plugged in shows after the poll's broadcast.
    midi_->present = {"M", "K", "New"};
    EXPECT_TRUE(pumpUntil([&] { return menu.midiInputsList().getNumRows() == 3; }))
        << neverCame("the refill with the new input");
    EXPECT_EQ(checkedRows(menu.midiInputsList()), "111");
    // Choosing in a box applies through the settings object: the one rate and size JACK offers.
    menu.sampleRateBox().setSelectedId(1, juce::sendNotificationSync);
    menu.bufferSizeBox().setSelectedId(1, juce::sendNotificationSync);
    menu.audioOutputBox().setSelectedId(1, juce::sendNotificationSync);
    ASSERT_TRUE(test::runPostedMessages()) << notWithinGuard("what the choices posted");
    EXPECT_EQ(setup_->getCurrentAudioDeviceSamplingRate(), 48000.0);
    EXPECT_EQ(setup_->getCurrentAudioDeviceBufferSize(), 256);
    EXPECT_EQ(menu.sampleRateBox().getText(), "48000");
}

TEST_F(SetupMenuTest, CloseEndsTheDialogThatHoldsThePanel)
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Setup";
    options.dialogBackgroundColour = juce::Colour(61, 61, 61);
    options.useNativeTitleBar = true;
    options.resizable = false;
    auto* panel = new SetupMenu(*setup_, false);
    const juce::Component::SafePointer<SetupMenu> alive(panel);
    options.content.setOwned(panel);
    const juce::Component::SafePointer<juce::DialogWindow> dialog(options.launchAsync());
    ASSERT_TRUE(pumpUntil([&] { return dialog != nullptr && dialog->isShowing(); }))
        << notWithinGuard("the dialog shown");
    EXPECT_TRUE(dialog->isCurrentlyModal());
    panel->closeButton().triggerClick();
    EXPECT_TRUE(pumpUntil([&] { return alive == nullptr && dialog == nullptr; }))
        << neverCame("the end of the dialog and its panel");
}

// The list tells its listeners of the user's clicks only, the last added first, each once, and
// stops when a listener deletes it.
TEST(MultiSelectionListTest, ListenersHearOnceInReverseOrderAndStopWithTheList)
{
    juce::ScopedJuceInitialiser_GUI juce;
    struct Recorder : MultiSelectionList::Listener {
        Recorder(std::vector<std::string>& into, std::string called)
            : log(&into)
            , name(std::move(called))
        {
        }
        std::vector<std::string>* log;
        std::string name;
        std::unique_ptr<MultiSelectionList>* deletes = nullptr;
        void selectionChanged(MultiSelectionList&) override
        {
            log->push_back(name);
            if (deletes)
                deletes->reset();
        }
    };
    std::vector<std::string> log;
    auto list = std::make_unique<MultiSelectionList>();
    Recorder first(log, "first"), second(log, "second"), third(log, "third");
    list->addListener(&first);
    list->addListener(&second);
    list->addListener(&first);
    list->addItem("a", true);
    list->addItem("b", false);
    list->addItem("c", true);
    ASSERT_TRUE(test::runPostedMessages()) << notWithinGuard("what the selection posted");
    EXPECT_TRUE(log.empty()); // the program's own selection tells nobody
    EXPECT_EQ(list->getNumSelectedRows(), 2);
    EXPECT_TRUE(list->isRowSelected(0) && list->isRowSelected(2));

    list->triggerAsyncUpdate();
    list->triggerAsyncUpdate();
    ASSERT_TRUE(test::runPostedMessages()) << notWithinGuard("the list's update");
    EXPECT_EQ(log, (std::vector<std::string>{"second", "first"}));

    log.clear();
    third.deletes = &list;
    list->addListener(&third);
    list->triggerAsyncUpdate();
    ASSERT_TRUE(test::runPostedMessages()) << notWithinGuard("the list's update");
    EXPECT_EQ(log, std::vector<std::string>{"third"});
    EXPECT_EQ(list, nullptr);
}

} // namespace
} // namespace qel
