// The VST 3 editor view: the plug-in's own editor inside the host's X11 window.
#include "vst3/generic_vst3_view.h"

#include <cstdio>
#include <cstring>

#include "vst3/generic_vst3_processor.h"

namespace Steinberg {
// Defines the interface ids that both queryInterface methods compare against and that attached
// uses to ask the frame for its run loop.
DEF_CLASS_IID(IPlugView)
DEF_CLASS_IID(IPlugFrame)
namespace Linux {
DEF_CLASS_IID(ITimerHandler)
DEF_CLASS_IID(IRunLoop)
} // namespace Linux
} // namespace Steinberg

namespace qel {

using namespace Steinberg;

namespace {

// Marks a packed size as pending, so a stored 0 means no request. A 0 by 0 resize is still
// distinguishable from none.
constexpr std::uint64_t kPendingBit = std::uint64_t{1} << 63;

std::uint64_t packSize(int32 width, int32 height)
{
    // Width takes bits 32..62 and height bits 0..31. 800 by 600 packs to the pending bit | 800 <<
    // 32 | 600, and onIdleTimer unpacks it with the same masks.
    return kPendingBit | (std::uint64_t{static_cast<uint32>(width) & 0x7FFFFFFFu} << 32) | static_cast<uint32>(height);
}

} // namespace

GenericVst3View::GenericVst3View(GenericVst3Processor* processor, vst::AEffect* plugin)
    : processor_(processor), plugin_(plugin), viewThread_(std::this_thread::get_id())
{
}

GenericVst3View::~GenericVst3View()
{
    // The timer is stopped first, so no idle call reaches the view while it is torn down.
    stopTimer();
    if (processor_)
        processor_->forgetView(this);
}

tresult PLUGIN_API GenericVst3View::queryInterface(const TUID iid, void** obj)
{
    QUERY_INTERFACE(iid, obj, IPlugView::iid, IPlugView)
    return FObject::queryInterface(iid, obj);
}

tresult PLUGIN_API GenericVst3View::IdleTimer::queryInterface(const TUID id, void** obj)
{
    if (FUnknownPrivate::iidEqual(id, FUnknown::iid) || FUnknownPrivate::iidEqual(id, Linux::ITimerHandler::iid)) {
        // The reference is taken on the timer, not on the view. FUnknown and ITimerHandler are the
        // only interfaces it answers.
        addRef();
        *obj = static_cast<Linux::ITimerHandler*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

intptr_t GenericVst3View::dispatch(int32 opcode, int32 index, intptr_t value, void* pointer, float opt) const
{
    return plugin_ ? plugin_->dispatcher(plugin_, opcode, index, value, pointer, opt) : 0;
}

tresult PLUGIN_API GenericVst3View::isPlatformTypeSupported(FIDString type)
{
    if (!type)
        return kInvalidArgument;
    // On Linux the host's parent is an X11 window id, which the plug-in's editor embeds into.
    if (std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0)
        return kResultTrue;
    std::fprintf(stderr, "QEL VST3 ERROR: Unsupported platform type %s\n", type);
    return kResultFalse;
}

tresult PLUGIN_API GenericVst3View::attached(void* parent, FIDString)
{
    if (!parent)
        return kInvalidArgument;
    if (!plugin_)
        return kResultFalse;
    // The attaching thread becomes the view's thread, which resizePluginView compares against.
    viewThread_.store(std::this_thread::get_id());
    dispatch(vst::effEditOpen, 0, 0, parent);

    // The editor's message loop runs on idle calls; on Linux only the host's run loop gives them.
    stopTimer();
    Linux::IRunLoop* runLoop = nullptr;
    IPlugFrame* frame = frame_.load();
    // The run loop returned by queryInterface carries a reference, which is kept in runLoop_ and
    // released in stopTimer.
    if (!frame || frame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&runLoop)) != kResultOk ||
        !runLoop) {
        std::fprintf(stderr, "GenericVst3View: the host's frame offers no run loop; the editor gets no idle calls\n");
        // The editor stays open without a timer, and attaching still succeeds.
        return kResultOk;
    }
    if (runLoop->registerTimer(&idleTimer_, kIdleMilliseconds) != kResultOk) {
        std::fprintf(stderr, "GenericVst3View: the host's run loop refused the editor's timer\n");
        runLoop->release();
        return kResultOk;
    }
    runLoop_ = runLoop;
    return kResultOk;
}

void GenericVst3View::stopTimer()
{
    if (!runLoop_)
        return;
    runLoop_->unregisterTimer(&idleTimer_);
    runLoop_->release();
    runLoop_ = nullptr;
}

tresult PLUGIN_API GenericVst3View::removed()
{
    stopTimer(); // no idle call may reach an editor being closed
    // A resize queued from another thread is dropped rather than applied to a later editor.
    pendingSize_.store(0);
    if (plugin_)
        dispatch(vst::effEditClose);
    return kResultOk;
}

tresult PLUGIN_API GenericVst3View::onWheel(float)
{
    return kResultFalse;
}

tresult PLUGIN_API GenericVst3View::onKeyDown(char16 key, int16 keyCode, int16 modifiers)
{
    if (!plugin_)
        return kResultFalse;
    // VST 3's virtual keys and modifier bits are numbered as VST 2's: they pass unchanged.
    const intptr_t took = dispatch(vst::effEditKeyDown, static_cast<uint16>(key), static_cast<int16>(keyCode), nullptr,
                                   static_cast<float>(modifiers));
    return took != 0 ? kResultOk : kResultFalse;
}

tresult PLUGIN_API GenericVst3View::onKeyUp(char16, int16, int16)
{
    return kResultFalse;
}

tresult PLUGIN_API GenericVst3View::getSize(ViewRect* size)
{
    if (!size)
        return kInvalidArgument;
    if (!plugin_)
        return kResultFalse;
    vst::ERect* rect = nullptr;
    // The plug-in answers with a pointer to its own rectangle, so the values are copied out at
    // once.
    dispatch(vst::effEditGetRect, 0, 0, &rect);
    if (!rect)
        return kResultFalse;
    size->left = rect->left;
    size->top = rect->top;
    size->right = rect->right;
    size->bottom = rect->bottom;
    return kResultOk;
}

tresult PLUGIN_API GenericVst3View::onSize(ViewRect* newSize)
{
    if (!newSize)
        return kInvalidArgument;
    // onSize is accepted only inside resizeOnThisThread, which sets resizing_ around its call to
    // the host.
    if (!resizing_)
        return kResultFalse; // the editor sets its own size
    sizeAccepted_ = true;
    return kResultOk;
}

tresult PLUGIN_API GenericVst3View::onFocus(TBool)
{
    return kResultOk;
}

tresult PLUGIN_API GenericVst3View::setFrame(IPlugFrame* frame)
{
    frame_.store(frame);
    return kResultOk;
}

tresult PLUGIN_API GenericVst3View::canResize()
{
    return kResultFalse;
}

tresult PLUGIN_API GenericVst3View::checkSizeConstraint(ViewRect*)
{
    return kResultFalse;
}

bool GenericVst3View::resizePluginView(int32 width, int32 height)
{
    if (!frame_.load())
        return false;
    if (std::this_thread::get_id() != viewThread_.load()) {
        // From any other thread the size is only stored. A later request replaces one not yet
        // applied, and true here means queued, not done.
        pendingSize_.store(packSize(width, height));
        return true;
    }
    return resizeOnThisThread(width, height);
}

bool GenericVst3View::resizeOnThisThread(int32 width, int32 height)
{
    IPlugFrame* frame = frame_.load();
    if (!frame)
        return false;
    // The resize counts as accepted only if the host calls onSize before resizeView returns.
    resizing_ = true;
    ViewRect rect(0, 0, width, height);
    frame->resizeView(this, &rect);
    if (sizeAccepted_) {
        resizing_ = false;
        sizeAccepted_ = false;
        return true;
    }
    resizing_ = false;
    return false;
}

void GenericVst3View::onIdleTimer()
{
    // exchange takes and clears the request in one step. A size stored by another thread after it
    // is kept for the next tick.
    const std::uint64_t pending = pendingSize_.exchange(0);
    if (pending & kPendingBit)
        resizeOnThisThread(static_cast<int32>((pending >> 32) & 0x7FFFFFFFu), static_cast<int32>(pending & 0xFFFFFFFFu));
    // Each timer tick, every kIdleMilliseconds, gives the editor one idle call after any pending
    // resize.
    if (plugin_)
        dispatch(vst::effEditIdle);
}

} // namespace qel
