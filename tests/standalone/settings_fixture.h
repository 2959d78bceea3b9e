// What the settings and dialog tests share: a settings folder of the test's own, MIDI hardware the
// test plugs in and out, a MIDI callback that takes nothing, and the message loop run until a
// condition holds or until the messages posted so far have been handled.
#pragma once

#include "gui/message_loop.h"
#include "standalone/audio_midi_setup.h"
#include "standalone/midi_inputs.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace qel::test {

// The inputs a machine has: the test plugs them in and out; enabling one that is not plugged in
// fails, as opening absent hardware does.
struct MidiHardware {
    std::vector<std::string> present;
    std::set<std::string> enabled;
    std::map<std::string, std::set<juce::MidiInputCallback*>> callbacks;

    bool hasCallback(const std::string& name, juce::MidiInputCallback* callback) const
    {
        const auto found = callbacks.find(name);
        return found != callbacks.end() && found->second.count(callback) != 0;
    }
};

class FakeMidiInputs final : public MidiInputs {
public:
    explicit FakeMidiInputs(std::shared_ptr<MidiHardware> hardware)
        : hardware_(std::move(hardware))
    {
    }
    std::vector<std::string> names() const override { return hardware_->present; }
    bool isEnabled(const std::string& name) const override { return hardware_->enabled.count(name) != 0; }
    void setEnabled(const std::string& name, bool enabled) override
    {
        const auto& present = hardware_->present;
        if (enabled && std::find(present.begin(), present.end(), name) != present.end())
            hardware_->enabled.insert(name);
        else if (!enabled)
            hardware_->enabled.erase(name);
    }
    void addCallback(const std::string& name, juce::MidiInputCallback* callback) override
    {
        hardware_->callbacks[name].insert(callback);
    }
    void removeCallback(const std::string& name, juce::MidiInputCallback* callback) override
    {
        hardware_->callbacks[name].erase(callback);
    }

private:
    std::shared_ptr<MidiHardware> hardware_;
};

struct SilentMidiCallback : juce::MidiInputCallback {
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage&) override {}
};

// Counts the broadcasts of the settings object.
struct BroadcastCounter : juce::ChangeListener {
    int count = 0;
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
};

// Points the application-data folder at a new folder of the test's own.
class ScratchConfigFolder {
public:
    ScratchConfigFolder()
    {
        static int serial = 0;
        const char* scratch = std::getenv("TEST_TMPDIR");
        folder_ = std::string(scratch ? scratch : "/tmp") + "/config-" + std::to_string(getpid()) + "-"
                  + std::to_string(serial++);
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    }
    ~ScratchConfigFolder() { std::filesystem::remove_all(folder_); }

    void writeSettings(const std::string& content) const
    {
        std::filesystem::create_directories(standaloneSettingsFolder());
        std::ofstream(standaloneSettingsFile(), std::ios::binary) << content;
    }
    static std::string readSettings()
    {
        std::ifstream in(standaloneSettingsFile(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string folder_;
};

} // namespace qel::test
