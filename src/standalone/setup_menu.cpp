// The setup dialog's panel.
#include "standalone/setup_menu.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace qel {
namespace {

// Fixed colours; kPanel also fills the boxes and buttons so they blend into the panel, which
// leaves kOutline to mark a box's edge.
const juce::Colour kPanel(245, 245, 245);
const juce::Colour kLabelText(66, 66, 66);
const juce::Colour kControlText(33, 33, 33);
const juce::Colour kOutline(189, 189, 189);
const juce::Colour kArrow(97, 97, 97);

// The texts the boxes hold are numbers written in the "C" locale: read them so, whatever the
// locale; leading blanks are skipped and the longest number is taken.
template <typename Number>
bool readNumber(const juce::String& text, Number& value)
{
    // std::from_chars ignores the locale, so "44100" reads the same anywhere; it works on a char
    // range, hence the UTF-8 copy, and on failure it leaves value untouched and false comes back.
    const std::string utf8 = text.toStdString();
    const char* begin = utf8.c_str();
    const char* end = begin + utf8.size();
    while (begin != end && std::isspace(static_cast<unsigned char>(*begin)))
        ++begin;
    return std::from_chars(begin, end, value).ec == std::errc();
}

// A rate as the box shows it: cut to an integer.
juce::String rateText(double rate)
{
    // Printing the truncated value with "%.0f" leaves only integer digits, e.g. 44100.7 gives
    // "44100"; 400 bytes hold any double printed this way.
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", std::trunc(rate));
    return text;
}

// Ids are index + 1 because id 0 means no item, so a selectedIndex of -1 gives id 0 and an empty
// box. Notifications are off so a refill never reaches comboBoxChanged and never writes back into
// the settings.
void fillBox(juce::ComboBox& box, const juce::StringArray& items, int selectedIndex)
{
    box.clear(juce::dontSendNotification);
    for (int i = 0; i < items.size(); ++i)
        box.addItem(items[i], i + 1);
    box.setSelectedId(selectedIndex >= 0 ? selectedIndex + 1 : 0, juce::dontSendNotification);
}

juce::String toJuce(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

} // namespace

SetupMenu::SetupMenu(AudioMidiSetup& setup, bool showMidiChannel)
    : setup_(setup)
{
    setLookAndFeel(&style_);
    setup_.addChangeListener(this);
    // 490 ends the panel below the MIDI inputs list (bottom 448), with Close at 460; the extra 50
    // make room for the channel row, whose box ends at 494 while Close moves to 510.
    setSize(280, showMidiChannel ? 540 : 490);

    for (juce::Label* label : {&audioDeviceLabel_, &audioOutputLabel_, &outputChannelsLabel_, &sampleRateLabel_,
                               &bufferSizeLabel_, &midiInputsLabel_, &midiChannelLabel_}) {
        label->setFont(SetupMenuStyle::font());
        label->setColour(juce::Label::textColourId, kLabelText);
    }
    for (juce::ComboBox* box : {&audioDeviceBox_, &audioOutputBox_, &sampleRateBox_, &bufferSizeBox_, &midiChannelBox_}) {
        box->setLookAndFeel(&style_);
        box->setColour(juce::ComboBox::backgroundColourId, kPanel);
        box->setColour(juce::ComboBox::outlineColourId, kOutline);
        box->setColour(juce::ComboBox::textColourId, kControlText);
        box->setColour(juce::ComboBox::arrowColourId, kArrow);
        box->addListener(this);
    }

    addRow(audioDeviceLabel_, "Audio Device", audioDeviceBox_);
    addRow(audioOutputLabel_, "Audio Output", audioOutputBox_);
    for (MultiSelectionList* list : {&outputChannelsList_, &midiInputsList_}) {
        list->setLookAndFeel(&style_);
        list->addListener(this);
    }
    addRow(outputChannelsLabel_, "Output Channels", outputChannelsList_);
    addRow(sampleRateLabel_, "Sample Rate", sampleRateBox_);
    addRow(bufferSizeLabel_, "Buffer Size", bufferSizeBox_);
    addRow(midiInputsLabel_, "MIDI Inputs", midiInputsList_);
    // Without showMidiChannel the channel label and box are never made children, so they do not
    // show, although resized still places them.
    if (showMidiChannel)
        addRow(midiChannelLabel_, "MIDI Channel", midiChannelBox_);

    for (juce::TextButton* button : {&editButton_, &closeButton_}) {
        button->setColour(juce::TextButton::buttonColourId, kPanel);
        button->setColour(juce::TextButton::buttonOnColourId, kPanel);
        button->setColour(juce::TextButton::textColourOffId, kControlText);
        button->setColour(juce::TextButton::textColourOnId, kControlText);
        button->addListener(this);
    }
    editButton_.setButtonText("Edit");
    addChildComponent(editButton_);
    closeButton_.setButtonText("Close");
    addAndMakeVisible(closeButton_);

    // The first fill runs last, once every listener is in place; fillBox sends no notifications,
    // so this fill writes nothing back into setup_.
    changeListenerCallback(&setup_);
}

SetupMenu::~SetupMenu()
{
    // Listening stops first so no broadcast reaches a panel that is being torn down; then the
    // children and the panel drop their pointer to style_, a member that is destroyed with the
    // panel.
    setup_.removeChangeListener(this);
    for (juce::Component* child : getChildren())
        child->setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);
}

void SetupMenu::addRow(juce::Label& label, const char* text, juce::Component& control)
{
    label.setText(text, juce::dontSendNotification);
    addAndMakeVisible(label);
    addAndMakeVisible(control);
}

void SetupMenu::paint(juce::Graphics& g)
{
    g.fillAll(kPanel);
}

void SetupMenu::resized()
{
    // Each label sits over its control; the numbers in the comments are the y of the standard heights.
    audioDeviceLabel_.setBounds(17, 10, 80, 15);
    // Each box sits 18 below its label and the next label 30 below the box; after a 100-high list
    // the gap is 10 (8 before the channel row), e.g. 124 + 100 + 10 = 234.
    audioDeviceBox_.setBounds(20, audioDeviceLabel_.getY() + 18, 240, 20);                 // 28
    audioOutputLabel_.setBounds(17, audioDeviceBox_.getY() + 30, 80, 15);                  // 58
    audioOutputBox_.setBounds(20, audioOutputLabel_.getY() + 18, 240, 20);                 // 76
    outputChannelsLabel_.setBounds(17, audioOutputBox_.getY() + 30, 120, 15);              // 106
    outputChannelsList_.setBounds(20, outputChannelsLabel_.getY() + 18, 240, 100);         // 124
    sampleRateLabel_.setBounds(17, outputChannelsList_.getBottom() + 10, 80, 15);          // 234
    sampleRateBox_.setBounds(20, sampleRateLabel_.getY() + 18, 240, 20);                   // 252
    bufferSizeLabel_.setBounds(17, sampleRateBox_.getY() + 30, 80, 15);                    // 282
    bufferSizeBox_.setBounds(20, bufferSizeLabel_.getY() + 18, 240, 20);                   // 300
    midiInputsLabel_.setBounds(17, bufferSizeBox_.getY() + 30, 80, 15);                    // 330
    midiInputsList_.setBounds(20, midiInputsLabel_.getY() + 18, 240, 100);                 // 348
    midiChannelLabel_.setBounds(17, midiInputsList_.getBottom() + 8, 80, 15);              // 456
    midiChannelBox_.setBounds(20, midiChannelLabel_.getY() + 18, 240, 20);                 // 474
    editButton_.setBounds(audioDeviceBox_.getRight() - 30, 10, 30, 15);
    // Close is pinned to the bottom right, so it follows the height the constructor chose: in 280
    // x 490 it lands at (230, 460).
    closeButton_.setBounds(getWidth() - 50, getHeight() - 30, 40, 20);
}

void SetupMenu::changeListenerCallback(juce::ChangeBroadcaster* /*source*/)
{
    juce::AudioDeviceManager& deviceManager = setup_.deviceManager();

    // Every box is filled alike: the index of the item equal to the current value is remembered,
    // -1 when none matches, and fillBox selects it or leaves the box empty.
    juce::StringArray types;
    int selected = -1;
    for (const std::string& type : setup_.getAudioDeviceTypeList()) {
        if (toJuce(type) == deviceManager.getCurrentAudioDeviceType())
            selected = types.size();
        types.add(toJuce(type));
    }
    fillBox(audioDeviceBox_, types, selected);

    juce::StringArray outputs;
    selected = -1;
    const std::string currentOutput = setup_.getCurrentAudioDeviceOutputName();
    for (const std::string& output : setup_.getAudioDeviceOutputsList()) {
        if (output == currentOutput)
            selected = outputs.size();
        outputs.add(toJuce(output));
    }
    fillBox(audioOutputBox_, outputs, selected);

    juce::StringArray rates;
    selected = -1;
    const double currentRate = setup_.getCurrentAudioDeviceSamplingRate();
    // Rates are matched exactly as doubles but shown truncated, so 48000.0 is listed as "48000".
    for (const double rate : setup_.getAudioDeviceSamplingRateList()) {
        if (rate == currentRate)
            selected = rates.size();
        rates.add(rateText(rate));
    }
    fillBox(sampleRateBox_, rates, selected);

    juce::StringArray sizes;
    selected = -1;
    const int currentSize = setup_.getCurrentAudioDeviceBufferSize();
    for (const int size : setup_.getAudioDeviceBufferSizeList()) {
        if (size == currentSize)
            selected = sizes.size();
        sizes.add(juce::String(size));
    }
    fillBox(bufferSizeBox_, sizes, selected);

    // Both lists are rebuilt row by row, each row selected as the settings say; in the output list
    // a row's index is the pair's index, which selectionChanged passes back.
    midiInputsList_.clearItems();
    for (const std::string& name : setup_.getMidiInputList())
        midiInputsList_.addItem(name, setup_.isMidiInputEnabled(name));

    outputChannelsList_.clearItems();
    const std::vector<std::string> pairs = setup_.getAudioOutputChannels();
    for (std::size_t pair = 0; pair < pairs.size(); ++pair)
        outputChannelsList_.addItem(pairs[pair], setup_.isAudioOutputChannelEnabled(static_cast<int>(pair)));

    juce::StringArray channels;
    for (const int channel : AudioMidiSetup::getMidiChannelList())
        channels.add(channel == 0 ? juce::String("All") : juce::String(channel));
    const int channel = setup_.getCurrentMidiChannel();
    // The channel is used as the item index, so 0 selects "All" and 5 the sixth item; values
    // outside 0..16 leave the box empty.
    fillBox(midiChannelBox_, channels, channel >= 0 && channel <= 16 ? channel : -1);

    juce::AudioIODevice* device = deviceManager.getCurrentAudioDevice();
    editButton_.setVisible(device != nullptr && device->hasControlPanel());
}

void SetupMenu::comboBoxChanged(juce::ComboBox* box)
{
    // The selected item's text is the value: names go on as they stand, numbers are read back from
    // the text, and a text that reads as no number changes nothing; "All" is tested first because
    // it stands for channel 0.
    const juce::String text = box->getItemText(box->getSelectedItemIndex());
    if (box == &audioDeviceBox_) {
        setup_.setCurrentAudioDeviceType(text.toStdString());
    } else if (box == &audioOutputBox_) {
        setup_.setCurrentAudioDeviceOutputName(text.toStdString());
    } else if (box == &sampleRateBox_) {
        double rate = 0.0;
        if (readNumber(text, rate))
            setup_.setCurrentAudioDeviceSamplingRate(rate);
    } else if (box == &bufferSizeBox_) {
        int size = 0;
        if (readNumber(text, size))
            setup_.setCurrentAudioDeviceBufferSize(size);
    } else if (box == &midiChannelBox_) {
        int channel = 0;
        if (text == "All")
            setup_.setCurrentMidiChannel(0);
        else if (readNumber(text, channel))
            setup_.setCurrentMidiChannel(channel);
    }
}

void SetupMenu::selectionChanged(MultiSelectionList& list)
{
    // Every MIDI row writes its state under its name, so one click sends the state of each input
    // again.
    if (&list == &midiInputsList_) {
        const std::vector<std::string> names = list.itemNames();
        for (std::size_t row = 0; row < names.size(); ++row)
            setup_.setMidiInputEnabled(names[row], list.isRowSelected(static_cast<int>(row)));
        return;
    }
    if (&list != &outputChannelsList_)
        return;
    // Exactly one pair stays selected: the active one, or the one just clicked on.
    const int active = setup_.getActiveOutputPair();
    if (list.getNumSelectedRows() == 0) {
        list.selectRow(active, false, true);
        return;
    }
    if (list.getNumSelectedRows() == 2)
        list.deselectRow(active);
    const int chosen = list.getSelectedRow(0);
    if (chosen >= 0)
        setup_.setOutputChannelEnabled(chosen, true);
}

void SetupMenu::buttonClicked(juce::Button* button)
{
    // The device is looked up again on click, as it may have changed since the button was shown.
    if (button == &editButton_) {
        juce::AudioIODevice* device = setup_.deviceManager().getCurrentAudioDevice();
        if (device != nullptr && device->hasControlPanel())
            device->showControlPanel();
    } else if (button == &closeButton_) {
        // Close ends the enclosing dialog window's modal state with result 0; outside a dialog
        // window it does nothing.
        if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
            dialog->exitModalState(0);
    }
}

} // namespace qel
