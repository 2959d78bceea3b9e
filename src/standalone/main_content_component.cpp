// The standalone program's main component: the plug-in's host, its audio and MIDI, the bottom bar.
#include "standalone/main_content_component.h"

#include "platform/floating_point_mode.h"
#include "platform/vst2/host_codes.h"
#include "plugin_frame/generic_vst_plugin_legacy.h"
#include "standalone/pipe_midi_input.h"
#include "standalone/setup_menu.h"
#include "standalone/standalone_interface_lua.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qel {
namespace {

// Text colour of the setup button and of the CPU label while the load is at or below the alarm.
const juce::Colour kBarText(200, 200, 200);
// CPU label colour while the load is above kCpuAlarmPercent.
const juce::Colour kAlarmText(255, 0, 0);
// Blocks longer than this reach a device without two output channels in pieces.
constexpr int kMinimumScratchFrames = 4096;

} // namespace

void ButtonStyle::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                       bool highlighted, bool down)
{
    // Focus multiplies saturation by 1.3, otherwise 0.9; a disabled button is drawn at half alpha.
    juce::Colour colour = backgroundColour.withMultipliedSaturation(button.hasKeyboardFocus(true) ? 1.3f : 0.9f)
                              .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f);
    // Pressed shifts the colour further than hovering, 0.2 against 0.05.
    if (down || highlighted)
        colour = colour.contrasting(down ? 0.2f : 0.05f);
    const juce::Rectangle<float> bounds = button.getLocalBounds().toFloat();
    g.setColour(colour);
    // Inset half a pixel on each side; the size is held at zero for buttons under one pixel.
    g.fillRect(bounds.getX() + 0.5f, bounds.getY() + 0.5f, std::max(bounds.getWidth() - 1.0f, 0.0f),
               std::max(bounds.getHeight() - 1.0f, 0.0f));
}

juce::Font ButtonStyle::getTextButtonFont(juce::TextButton&, int)
{
    return juce::Font("Helvetica", 12.0f, juce::Font::plain);
}

void ButtonStyle::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const juce::Font font(getTextButtonFont(button, button.getHeight()));
    g.setFont(font);
    g.setColour(button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                          : juce::TextButton::textColourOffId)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
    // The standard placing, with a text box 2 pixels taller.
    const int yIndent = std::min(4, button.proportionOfHeight(0.3f));
    const int cornerSize = std::min(button.getHeight(), button.getWidth()) / 2;
    // Example: a 60 x 24 button with the 12-point font gives yIndent 4, cornerSize 12, fontHeight
    // 7 and both indents 7, so the text box is 46 wide and 18 high at y 4.
    const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
    const int leftIndent = std::min(fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = std::min(fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;
    // A button too narrow for its indents draws no text.
    if (textWidth > 0)
        g.drawFittedText(button.getButtonText(), leftIndent, yIndent, textWidth,
                         button.getHeight() - yIndent * 2 + 2, juce::Justification::centred, 2);
}

MainContentComponent::MainContentComponent(PluginEntry entry, std::unique_ptr<MidiInputs> midiInputs)
    : setupButton_("Setup"), entry_(entry ? entry : &VSTPluginMain)
{
    // Without injected inputs the program's own are used; the setup's MIDI callbacks point at this
    // component.
    setup_ = std::make_unique<AudioMidiSetup>(deviceManager, *this,
                                              midiInputs ? std::move(midiInputs) : programMidiInputs(deviceManager));

    // The shared GUI state learns this component and the bar height, so GUI states made later can
    // reach them.
    StandaloneInterfaceState* state = getStandaloneInterfaceState();
    state->standalone = this;
    showSetupBar_ = state->showSetupBar;
    setupBarHeight_ = showSetupBar_ ? kSetupBarHeight : 0;
    state->setupBarHeight = setupBarHeight_;

    // Clicks go to the children only, not to this component.
    setInterceptsMouseClicks(false, true);
    if (showSetupBar_) {
        addAndMakeVisible(setupButton_);
        setupButton_.addListener(this);
        setupButton_.setColour(juce::TextButton::buttonColourId, juce::Colour(50, 50, 50));
        setupButton_.setColour(juce::TextButton::textColourOnId, kBarText);
        setupButton_.setColour(juce::TextButton::textColourOffId, kBarText);
        setupButton_.setLookAndFeel(&buttonStyle_);
        addAndMakeVisible(cpuLabel_);
        cpuLabel_.setColour(juce::Label::textColourId, kBarText);
        cpuLabel_.setJustificationType(juce::Justification::centredRight);
        cpuLabel_.setFont(juce::Font("Helvetica", 12.0f, juce::Font::plain));
        cpuLabel_.setText("0 %", juce::dontSendNotification);
    }
    // A placeholder size until createPlugin takes the editor's rectangle.
    setSize(200, 200);
    setup_->addChangeListener(this);
    // Set last; a resize posted from another thread reaches this component through it and is
    // dropped when it is null.
    asyncSelf_ = this;
}

MainContentComponent::~MainContentComponent()
{
    // Setup changes stop reaching the Lua callback, whose reference is then released, before
    // anything else is torn down.
    setup_->removeChangeListener(this);
    forgetUpdateCallback(true);
    stopTimer();
    // A program that never got its plug-in played on nothing: the devices saved before stay.
    if (plugin_ != nullptr)
        setup_->saveSettings();
    // MIDI callbacks are removed before the audio stops, so the inputs stop calling this
    // component.
    for (const std::string& name : setup_->getMidiInputList())
        setup_->applyMidiInputState(name, false);
    shutdownAudio();
    // The plug-in is closed only after the audio has stopped, so no block is processed during
    // effClose.
    if (plugin_ != nullptr) {
        dispatch(vst::effEditClose);
        dispatch(vst::effClose);
        plugin_ = nullptr;
    }
    // GUI states made after this one must not reach a main component that is gone.
    StandaloneInterfaceState* state = getStandaloneInterfaceState();
    if (state->standalone == this)
        state->standalone = nullptr;
    // The button's look and feel is detached before buttonStyle_ is destroyed.
    setupButton_.setLookAndFeel(nullptr);
    setup_.reset();
}

intptr_t MainContentComponent::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    // Needs plugin_; every caller checks it first or runs only after createPlugin succeeded.
    return plugin_->dispatcher(plugin_, opcode, index, value, ptr, opt);
}

bool MainContentComponent::createPlugin()
{
    // A null plug-in leaves the program without editor, audio or timer.
    plugin_ = createStandalonePlugin(this, entry_);
    if (plugin_ == nullptr)
        return false;
    vst::ERect* rect = nullptr;
    dispatch(vst::effEditGetRect, 0, 0, &rect);
    if (rect != nullptr)
        setSize(rect->right - rect->left, rect->bottom - rect->top + setupBarHeight_);
    juce::ComponentPeer* peer = getTopLevelComponent()->getPeer();
    dispatch(vst::effEditOpen, 0, 0, peer ? peer->getNativeHandle() : nullptr);
    // Audio opens only now, so prepareToPlay and getNextAudioBlock find the plug-in.
    setAudioChannels(0, 2);
    repaint();
    startTimer(kTimerMilliseconds);
    return true;
}

void MainContentComponent::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    if (plugin_ == nullptr)
        return;
    for (std::vector<float>& channel : scratch_)
        channel.assign(static_cast<std::size_t>(std::max(samplesPerBlockExpected, kMinimumScratchFrames)), 0.0f);
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    // Sample rate first, then the plug-in is switched on.
    dispatch(vst::effMainsChanged, 0, 1);
    // Set last, so MIDI is queued only once the plug-in is running.
    devicePlaying_.store(true);
}

void MainContentComponent::releaseResources()
{
    // MIDI is refused before the plug-in is switched off.
    devicePlaying_.store(false);
    if (plugin_ != nullptr)
        dispatch(vst::effMainsChanged, 0, 0);
}

void MainContentComponent::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    const ScopedFlushDenormals flush;
    // The buffer is cleared first, so with no plug-in the device plays silence.
    info.clearActiveBufferRegion();
    if (plugin_ == nullptr || info.buffer == nullptr)
        return;
    juce::AudioBuffer<float>& buffer = *info.buffer;
    const int channels = buffer.getNumChannels();
    vstEvents_.clear();
    // Every queued MIDI message goes to the plug-in with this block.
    midiRing_.drain([this](const MidiMessageRing::Entry& entry) { vstEvents_.add(entry); });
    dispatch(vst::effProcessEvents, 0, 0, vstEvents_.events());
    if (channels >= 2) {
        float* outputs[2] = {buffer.getWritePointer(0, info.startSample), buffer.getWritePointer(1, info.startSample)};
        plugin_->processReplacing(plugin_, nullptr, outputs, info.numSamples);
        return;
    }
    // A device with fewer than two active outputs: the missing ones are scratch, never null; the
    // events went with the first piece.
    const int capacity = static_cast<int>(scratch_[0].size());
    // Example: 10000 frames with 4096 scratch frames run as 4096, 4096 and 1808; with 0 channels
    // both outputs go to scratch.
    for (int done = 0; done < info.numSamples && capacity > 0; done += capacity) {
        const int frames = std::min(capacity, info.numSamples - done);
        float* outputs[2] = {channels > 0 ? buffer.getWritePointer(0, info.startSample + done) : scratch_[0].data(),
                             scratch_[1].data()};
        // Later pieces get an empty event list, so no message is played twice.
        if (done > 0) {
            vstEvents_.clear();
            dispatch(vst::effProcessEvents, 0, 0, vstEvents_.events());
        }
        plugin_->processReplacing(plugin_, nullptr, outputs, frames);
    }
}

void MainContentComponent::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    // Messages before prepareToPlay or after releaseResources are dropped.
    if (!devicePlaying_.load())
        return;
    const int size = message.getRawDataSize();
    const uint8_t* bytes = message.getRawData();
    // System exclusive, active sensing, empty messages and those over three bytes are dropped.
    if (size < 1 || bytes == nullptr || bytes[0] == 0xF0 || bytes[0] == 0xFE || size > 3)
        return;
    if (const int channel = setup_->getCurrentMidiChannel(); channel != 0) {
        // The channel is the status byte's low nibble plus one: 0x93 passes only filter 4; system
        // messages pass only with filter 0.
        if (bytes[0] >= 0xF0 || (bytes[0] & 0x0F) + 1 != channel)
            return;
    }
    // The ring is drained on the audio thread at the next block.
    midiRing_.push(bytes, size);
}

void MainContentComponent::showCpuLoad(double usage)
{
    // Example: usage 0.857 shows "85 %".
    const int load = static_cast<int>(usage * 100.0);
    // The colour changes only when the load crosses kCpuAlarmPercent.
    if (load > kCpuAlarmPercent && !cpuLabelIsRed_) {
        cpuLabelIsRed_ = true;
        cpuLabel_.setColour(juce::Label::textColourId, kAlarmText);
    } else if (load <= kCpuAlarmPercent && cpuLabelIsRed_) {
        cpuLabelIsRed_ = false;
        cpuLabel_.setColour(juce::Label::textColourId, kBarText);
    }
    cpuLabel_.setText(juce::String(load) + " %", juce::dontSendNotification);
}

void MainContentComponent::timerCallback()
{
    // One repaint on the first tick after createPlugin.
    if (repaintOnFirstTick_) {
        repaintOnFirstTick_ = false;
        repaint();
    }
    // Without the bar there is no CPU label to update.
    if (!showSetupBar_)
        return;
    showCpuLoad(deviceManager.getCpuUsage());
}

void MainContentComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // With no callback set, or a nil or no-ref reference, setup changes reach no script.
    if (updateCallbackState_ == nullptr || updateCallbackReference_ == LUA_NOREF
        || updateCallbackReference_ == LUA_REFNIL)
        return;
    lua_State* L = updateCallbackState_;
    enterLock(updateCallbackLock_);
    LockGuard hold(updateCallbackLock_);
    const int top = lua_gettop(L);
    // debug.traceback sits under the function as the message handler, at top + 1, so an error
    // comes back with a stack trace.
    lua_getglobal(L, "debug");
    lua_getfield(L, -1, "traceback");
    lua_remove(L, -2);
    lua_rawgeti(L, LUA_REGISTRYINDEX, updateCallbackReference_);
    if (lua_pcall(L, 0, 0, top + 1) != 0) {
        const char* text = lua_tostring(L, -1);
        std::fprintf(stderr, "Error in standalone update callback:\n%s\n", text ? text : "(error object is not a string)");
        std::fflush(stderr);
    }
    // The handler and any error are popped, leaving the stack as it was.
    lua_settop(L, top);
}

void MainContentComponent::setUpdateCallback(lua_State* L, int reference, Lock* lock, juce::Component* mainLuaComponent)
{
    // Any previous reference is released before the new one is kept.
    forgetUpdateCallback(true);
    updateCallbackState_ = L;
    updateCallbackReference_ = reference;
    updateCallbackLock_ = lock;
    updateCallbackOwner_ = mainLuaComponent;
    // Watching the owner lets its deletion clear the callback while the state is going away.
    if (updateCallbackOwner_ != nullptr)
        updateCallbackOwner_->addComponentListener(&ownerWatch_);
}

void MainContentComponent::forgetUpdateCallback(bool release)
{
    if (updateCallbackOwner_ != nullptr) {
        updateCallbackOwner_->removeComponentListener(&ownerWatch_);
        updateCallbackOwner_ = nullptr;
    }
    // The reference is released under the callback's lock; with release false only the fields are
    // cleared.
    if (release && updateCallbackState_ != nullptr) {
        enterLock(updateCallbackLock_);
        luaL_unref(updateCallbackState_, LUA_REGISTRYINDEX, updateCallbackReference_);
        leaveLock(updateCallbackLock_);
    }
    updateCallbackState_ = nullptr;
    updateCallbackReference_ = LUA_REFNIL;
    updateCallbackLock_ = nullptr;
}

void MainContentComponent::CallbackOwnerWatch::componentBeingDeleted(juce::Component& component)
{
    // The state closed with its main component: nothing of it may be touched, not even to unref.
    if (&component == owner.updateCallbackOwner_)
        owner.forgetUpdateCallback(false);
}

void MainContentComponent::buttonClicked(juce::Button* button)
{
    if (button == &setupButton_)
        showAudioAndMidiSetup();
}

void MainContentComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(10, 10, 10));
}

void MainContentComponent::resized()
{
    if (!showSetupBar_)
        return;
    // The bar takes the bottom setupBarHeight_ pixels, below the editor.
    const int top = getHeight() - setupBarHeight_;
    setupButton_.setBounds(10, top + 4, 60, setupBarHeight_ - 8);
    cpuLabel_.setBounds(getWidth() - 70, top + 5, 60, setupBarHeight_ - 8);
}

void MainContentComponent::showAudioAndMidiSetup()
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Setup";
    options.dialogBackgroundColour = juce::Colour(61, 61, 61);
    // The dialog owns the SetupMenu, which works on this component's AudioMidiSetup.
    options.content.setOwned(new SetupMenu(*setup_, getStandaloneInterfaceState()->showMidiChannelSelector));
    options.componentToCentreAround = this;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    options.launchAsync();
}

void MainContentComponent::declareExtraLua(lua_State* L)
{
    registerStandaloneInterface(L, *this);
}

void MainContentComponent::resizeForEditor(int width, int height)
{
    // The editor size plus the setup bar.
    setSize(width, height + setupBarHeight_);
    if (juce::Component* top = getTopLevelComponent())
        top->repaint();
}

intptr_t MainContentComponent::audioMasterCallback(vst::AEffect*, int32_t opcode, int32_t index, intptr_t value,
                                                   void* ptr, float)
{
    switch (opcode) {
    case vst::audioMasterSizeWindow: {
        // The editor's width comes as index, its height as value.
        const int width = index;
        const int height = static_cast<int>(value);
        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        if (messages != nullptr && messages->isThisTheMessageThread()) {
            resizeForEditor(width, height);
        } else {
            // A script's resize from the synth side's worker: the size changes on the message thread.
            juce::MessageManager::callAsync([self = asyncSelf_, width, height] {
                if (self != nullptr)
                    self->resizeForEditor(width, height);
            });
        }
        // Answered 1 whether the resize ran now or was posted.
        return 1;
    }
    case vst::audioMasterCanDo:
        // Only the window-resize capability is answered yes.
        return ptr != nullptr && std::strcmp(static_cast<const char*>(ptr), vst::hostCanDo::kSizeWindow) == 0 ? 1 : 0;
    default:
        // Every other host request answers 0.
        return 0;
    }
}

} // namespace qel
