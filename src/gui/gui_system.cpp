// JUCE's GUI layer shared by the process's GUIs, the screen scale factor, and the plug-in's
// message loop: the host's GUI thread while an editor is open, a thread of our own otherwise.
#include "gui/gui_system.h"

#include "platform/key_state.h"
#include "platform/screen_dpi.h"
#include "product_common/lua_state.h"
#include "gui/plugin_gui_services.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace juce {
// JUCE's Linux loop: dispatches one pending message; false when none was waiting.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace qel {
namespace {

std::atomic<int> guiReferences{0};
std::atomic<int> starts{0};
std::optional<juce::ScopedJuceInitialiser_GUI> juceGui;
// The last GUI went inside one of JUCE's own event calls, which still uses its objects after the
// GUI is gone: the layer stops at the next host call's end, or starts no second time.
std::atomic<bool> stopPending{false};

std::once_flag measureOnce;
ScreenDpi measured;

const ScreenDpi& screenDpi() noexcept
{
    std::call_once(measureOnce, [] { measured = measureScreenDpi(); });
    return measured;
}

bool heldByToolkit(HeldKey key)
{
    switch (key) {
    case HeldKey::Period: return juce::KeyPress::isKeyCurrentlyDown('.');
    case HeldKey::Minus: return juce::KeyPress::isKeyCurrentlyDown('-');
    case HeldKey::Plus: return juce::KeyPress::isKeyCurrentlyDown('+');
    case HeldKey::Comma: return juce::KeyPress::isKeyCurrentlyDown(',');
    case HeldKey::Space: return juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::spaceKey);
    }
    return false;
}

bool isStandaloneProgram()
{
    return juce::JUCEApplicationBase::isStandaloneApp();
}

// The plug-in's own message thread and what the host's calls know of it.
struct MessageLoop {
    std::mutex mutex;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<int> attachedEditors{0};
};

MessageLoop& loop()
{
    static MessageLoop instance;
    return instance;
}

thread_local int hostCallDepth = 0;

// The longest effEditIdle: hosts idle about every 10 to 50 ms.
constexpr double kIdleBudgetMilliseconds = 100.0;

void runPluginLoop(MessageLoop* state)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    while (!state->stop.load()) {
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Ends the plug-in's thread after the message it is in; a modal loop it runs is cancelled first,
// so that the join cannot wait on a dialog nobody sees.
void joinPluginLoop()
{
    std::thread running;
    {
        std::lock_guard<std::mutex> hold(loop().mutex);
        if (!loop().thread.joinable())
            return;
        running = std::move(loop().thread);
    }
    const std::thread::id id = running.get_id();
    juce::MessageManager::callAsync([id] {
        // Run later on another thread, the message finds no loop of ours to end.
        if (std::this_thread::get_id() != id)
            return;
        if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating())
            modal->cancelAllModalComponents();
    });
    loop().stop.store(true);
    running.join();
}

void startPluginLoopIfNeeded()
{
    if (isStandaloneProgram() || liveGuiCount() == 0 || loop().attachedEditors.load() > 0)
        return;
    std::lock_guard<std::mutex> hold(loop().mutex);
    if (loop().thread.joinable())
        return;
    loop().stop.store(false);
    loop().thread = std::thread(runPluginLoop, &loop());
}

void stopGuiSystem()
{
    setKeyStateQuery(nullptr);
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    juceGui.reset();
}

} // namespace

void acquireGuiSystem()
{
    if (guiReferences.fetch_add(1) != 0)
        return;
    if (stopPending.exchange(false))
        return;
    juceGui.emplace();
    starts.fetch_add(1);
    setKeyStateQuery(&heldByToolkit);
    if (!runningInStandalone.load())
        juce::Desktop::getInstance().setGlobalScaleFactor(screenScaleFactor());
}

void releaseGuiSystem()
{
    if (guiReferences.fetch_sub(1) != 1)
        return;
    stopGuiSystem();
}

void releaseGuiSystemAfterEvent()
{
    if (guiReferences.fetch_sub(1) != 1)
        return;
    stopPending.store(true);
}

int liveGuiCount() noexcept
{
    return guiReferences.load();
}

int guiSystemStarts() noexcept
{
    return starts.load();
}

bool screenAvailable() noexcept
{
    return screenDpi().hasDisplay;
}

float screenScaleFactor() noexcept
{
    if (runningInStandalone.load())
        return 1.0f;
    const ScreenDpi& dpi = screenDpi();
    const float factor = static_cast<float>(dpi.x + dpi.y) * 0.5f * 0.010416667f;
    return factor > 1.2f ? factor : 1.0f;
}

int dpiScaledSize(int size, float scale) noexcept
{
    const float scaled = scale * screenScaleFactor() * static_cast<float>(size) + 0.5f;
    // A script's absurd size must not become an undefined conversion.
    if (!(scaled > static_cast<float>(std::numeric_limits<int>::min())))
        return std::numeric_limits<int>::min();
    if (scaled >= static_cast<float>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(scaled);
}

void beginHostGuiCall()
{
    if (hostCallDepth++ > 0 || isStandaloneProgram())
        return;
    joinPluginLoop();
    if (auto* messages = juce::MessageManager::getInstanceWithoutCreating())
        messages->setCurrentThreadAsMessageThread();
}

void endHostGuiCall()
{
    if (--hostCallDepth > 0)
        return;
    // No call of JUCE's is running on this thread now, and the plug-in's loop thread stopped at
    // the call's beginning.
    if (guiReferences.load() == 0 && stopPending.exchange(false))
        stopGuiSystem();
    startPluginLoopIfNeeded();
}

void pumpHostGuiMessages()
{
    if (isStandaloneProgram() || !juce::MessageManager::getInstanceWithoutCreating())
        return;
    // Until none waits, as the toolkit's own plug-in wrappers pump, but never longer than a budget:
    // messages that keep coming (callbacks that post again, a window that keeps repainting on a
    // loaded machine) must not hold the host's GUI thread. What is left runs at the next idle.
    const double end = juce::Time::getMillisecondCounterHiRes() + kIdleBudgetMilliseconds;
    while (juce::dispatchNextMessageOnSystemQueue(true) && juce::Time::getMillisecondCounterHiRes() < end) {
    }
}

void noteEditorAttached() noexcept
{
    loop().attachedEditors.fetch_add(1);
}

void noteEditorDetached() noexcept
{
    loop().attachedEditors.fetch_sub(1);
}

bool pluginMessageThreadRunning() noexcept
{
    std::lock_guard<std::mutex> hold(loop().mutex);
    return loop().thread.joinable();
}

} // namespace qel
