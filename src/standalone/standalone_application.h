// The standalone program's shell: the JUCE application object and its one main window, which
// carries the main component and turns the close button into an orderly quit.
#pragma once

#include "standalone/main_content_component.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qel {

// The running executable's file name without folder and extension.
juce::String getExecutableName();

class AudioAppExampleApplication : public juce::JUCEApplication {
public:
    class MainWindow : public juce::DocumentWindow {
    public:
        // Builds the main component and its plug-in; pluginCreated() tells whether the entry gave
        // one (the window then stays hidden, and nothing plays). Tests hand in a main component
        // of their own (not yet given its plug-in).
        explicit MainWindow(const juce::String& name, std::unique_ptr<MainContentComponent> mainComponent = nullptr);
        ~MainWindow() override;

        void closeButtonPressed() override;

        bool pluginCreated() const noexcept { return pluginCreated_; }
        MainContentComponent& mainComponent() noexcept { return *mainComponent_; }

    private:
        std::unique_ptr<MainContentComponent> mainComponent_;
        bool pluginCreated_ = false;
    };

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

private:
    std::unique_ptr<MainWindow> mainWindow_;
};

juce::JUCEApplicationBase* createApplicationInstance();

// The program's entry: JUCE's application start with the factory above; its exit code.
int runStandaloneApplication(int argc, char* argv[]);

} // namespace qel
