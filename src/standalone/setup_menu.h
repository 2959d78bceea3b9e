// The setup dialog's panel: device type, output, output pair, sample rate, buffer size, MIDI inputs
// and (where shown) the MIDI channel, read and written through the settings object and refilled at
// each of its broadcasts, so that it always shows what the device manager really has.
#pragma once

#include "standalone/audio_midi_setup.h"
#include "standalone/multi_selection_list.h"
#include "standalone/setup_menu_style.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel {

class SetupMenu : public juce::Component,
                  public juce::ChangeListener,
                  public juce::ComboBox::Listener,
                  public juce::Button::Listener,
                  public MultiSelectionList::Listener {
public:
    SetupMenu(AudioMidiSetup& setup, bool showMidiChannel);
    ~SetupMenu() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void selectionChanged(MultiSelectionList& list) override;
    void buttonClicked(juce::Button* button) override;

    // The controls, for the program's tests and for scripts that look at the dialog.
    juce::ComboBox& audioDeviceBox() noexcept { return audioDeviceBox_; }
    juce::ComboBox& audioOutputBox() noexcept { return audioOutputBox_; }
    MultiSelectionList& outputChannelsList() noexcept { return outputChannelsList_; }
    juce::ComboBox& sampleRateBox() noexcept { return sampleRateBox_; }
    juce::ComboBox& bufferSizeBox() noexcept { return bufferSizeBox_; }
    MultiSelectionList& midiInputsList() noexcept { return midiInputsList_; }
    juce::ComboBox& midiChannelBox() noexcept { return midiChannelBox_; }
    juce::TextButton& editButton() noexcept { return editButton_; }
    juce::TextButton& closeButton() noexcept { return closeButton_; }

private:
    void addRow(juce::Label& label, const char* text, juce::Component& control);

    AudioMidiSetup& setup_;
    SetupMenuStyle style_;
    juce::Label audioDeviceLabel_;
    juce::ComboBox audioDeviceBox_;
    juce::Label audioOutputLabel_;
    juce::ComboBox audioOutputBox_;
    juce::Label outputChannelsLabel_;
    MultiSelectionList outputChannelsList_;
    juce::Label sampleRateLabel_;
    juce::ComboBox sampleRateBox_;
    juce::Label bufferSizeLabel_;
    juce::ComboBox bufferSizeBox_;
    juce::Label midiInputsLabel_;
    MultiSelectionList midiInputsList_;
    juce::Label midiChannelLabel_;
    juce::ComboBox midiChannelBox_;
    juce::TextButton editButton_;
    juce::TextButton closeButton_;
};

} // namespace qel
