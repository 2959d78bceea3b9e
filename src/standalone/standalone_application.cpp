// The standalone program's application object and main window.
#include "standalone/standalone_application.h"

#include "platform/files.h"

#include <cstdio>

namespace qel {

juce::String getExecutableName()
{
    // The stem of the module location, so the application is named after its executable file.
    return juce::String::fromUTF8(getModuleLocation().stem.c_str());
}

AudioAppExampleApplication::MainWindow::MainWindow(const juce::String& name,
                                                   std::unique_ptr<MainContentComponent> mainComponent)
    : juce::DocumentWindow(name, juce::Colours::black,
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar(true);
    // Without a component from the caller the window builds the default one; the window keeps
    // ownership and only shows it, and true sizes the window to the component, the size
    // centreWithSize then keeps.
    mainComponent_ = mainComponent ? std::move(mainComponent) : std::make_unique<MainContentComponent>();
    setContentNonOwned(mainComponent_.get(), true);
    setResizable(false, false);
    pluginCreated_ = mainComponent_->createPlugin();
    // When the plug-in could not be created, the window is neither centred nor shown.
    if (!pluginCreated_)
        return;
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
    mainComponent_->repaint();
}

AudioAppExampleApplication::MainWindow::~MainWindow()
{
    // The content leaves the window before the component is freed, so the window never holds a
    // freed pointer.
    clearContentComponent();
    mainComponent_.reset();
}

void AudioAppExampleApplication::MainWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

const juce::String AudioAppExampleApplication::getApplicationName()
{
    return getExecutableName();
}

const juce::String AudioAppExampleApplication::getApplicationVersion()
{
    return "1.0";
}

bool AudioAppExampleApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void AudioAppExampleApplication::anotherInstanceStarted(const juce::String&) {}

void AudioAppExampleApplication::initialise(const juce::String&)
{
    mainWindow_ = std::make_unique<MainWindow>(getApplicationName());
    // Without a plug-in the program reports it on stderr and quits with exit code 1.
    if (!mainWindow_->pluginCreated()) {
        std::fprintf(stderr, "%s: the Korvex 2 plug-in could not be created\n", getApplicationName().toRawUTF8());
        std::fflush(stderr);
        setApplicationReturnValue(1);
        quit();
    }
}

void AudioAppExampleApplication::shutdown()
{
    if (mainWindow_)
        mainWindow_->removeFromDesktop();
    mainWindow_.reset();
}

void AudioAppExampleApplication::systemRequestedQuit()
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr) {
        // Both steps are queued in order: open modal components are closed first, then the quit
        // runs; without a message manager the program quits at once.
        juce::MessageManager::callAsync([] { juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); });
        juce::MessageManager::callAsync([] { juce::JUCEApplicationBase::quit(); });
        return;
    }
    quit();
}

juce::JUCEApplicationBase* createApplicationInstance()
{
    return new AudioAppExampleApplication();
}

int runStandaloneApplication(int argc, char* argv[])
{
    // The factory must be set before JUCE's main, which builds the application object through it.
    juce::JUCEApplicationBase::createInstance = &createApplicationInstance;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}

} // namespace qel
