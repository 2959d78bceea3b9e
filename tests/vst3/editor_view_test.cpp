// The editor view as a VST 3 host drives it: creation, platform types, the run loop's idle
// timer, sizes asked by the plug-in from the view's thread and from another, and keys.
#include "vst3_fixture.h"

#include <atomic>
#include <thread>

#include "pluginterfaces/gui/iplugview.h"
#include "vst3/generic_vst3_view.h"
#include "vst3/wrapper_host_callback.h"

namespace qel::test {
namespace {

using namespace Steinberg;

// A host frame with a run loop of its own: it records timers and resize requests, and calls the
// view's onSize during resizeView unless told not to.
class TestFrame : public IPlugFrame, public Linux::IRunLoop {
public:
    // When false, queryInterface refuses Linux::IRunLoop, so the view finds no run loop to
    // register its idle timer with.
    bool offersRunLoop = true;
    // When false, resizeView records the request but never calls onSize; askSize then answers 0,
    // which shows the plug-in's answer comes from onSize and not from resizeView's own result.
    bool callsOnSize = true;
    // Starts at kResultFalse, so a resize during which onSize was never called cannot pass for an
    // accepted one.
    tresult onSizeAnswer = kResultFalse;
    std::vector<ViewRect> resizes;
    // The thread each resizeView ran on, so a test can check that a deferred resize is carried out
    // on the test's own thread.
    std::vector<std::thread::id> resizeThreads;
    // Only one handler is kept; a later registerTimer replaces the earlier one.
    Linux::ITimerHandler* timer = nullptr;
    Linux::TimerInterval interval = 0;
    int registered = 0;
    int unregisteredAtCall = -1; // the fake's call count when the timer was unregistered
    // Set by a test so that unregisterTimer can note how far the fake's call log had got; without
    // it the note is 0.
    FakeVst2Control* control = nullptr;

    // Always returns kResultOk; whether the resize took effect is read from onSizeAnswer and from
    // askSize's result.
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override
    {
        resizes.push_back(*newSize);
        resizeThreads.push_back(std::this_thread::get_id());
        if (callsOnSize)
            onSizeAnswer = view->onSize(newSize);
        return kResultOk;
    }
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor) override { return kResultFalse; }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler*) override { return kResultFalse; }
    // Counts every registration, so a test can see that reattaching registers the timer again.
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        ++registered;
        timer = handler;
        interval = milliseconds;
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        // A handler other than the recorded one is ignored, though the call still returns
        // kResultOk.
        if (handler == timer) {
            timer = nullptr;
            unregisteredAtCall = control ? control->callCount : 0;
        }
        return kResultOk;
    }
    // Fires the registered timer as the run loop would; with no timer, as after unregisterTimer, a
    // tick does nothing.
    void tick()
    {
        if (timer)
            timer->onTimer();
    }
    // FUnknown and IPlugFrame both yield the IPlugFrame pointer; IRunLoop is given only while
    // offersRunLoop holds; anything else gets a null pointer and kNoInterface.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        if (offersRunLoop && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            *obj = static_cast<Linux::IRunLoop*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Fixed counts: the frame is a member of the fixture and lives as long as the test, so
    // reference counting has nothing to free.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class Vst3View : public ProcessorFixture {
protected:
    // Tests that release the view themselves set it to nullptr first, so it is not released a
    // second time here.
    void TearDown() override
    {
        if (view)
            view->release();
        ProcessorFixture::TearDown();
    }
    // The plug-in's audioMasterSizeWindow, as its GUI sends it.
    intptr_t askSize(int32 width, int32 height)
    {
        // Width goes as the index and height as the value, the argument order in which a VST 2
        // plug-in sends audioMasterSizeWindow.
        return wrapperAudioMasterCallback(processor->plugin(), vst::audioMasterSizeWindow, width, height, nullptr, 0.0f);
    }
    // Counts log entries with the opcode from index from up to callCount; a nonzero from counts
    // only the calls made after a chosen point.
    int countOf(int32 opcode, int from = 0) const
    {
        int count = 0;
        for (int i = from; i < control.callCount; ++i)
            count += control.calls[i].opcode == opcode ? 1 : 0;
        return count;
    }

    IPlugView* view = nullptr;
    TestFrame frame;
    int parentWindow = 0; // its address stands for an X11 window id
};

// Only the exact name "editor" gives a view: changing the case or adding a trailing space is
// refused, and so is a null name.
TEST_F(Vst3View, CreateViewAnswersOnlyForTheEditorName)
{
    ASSERT_EQ(start(), kResultOk);
    EXPECT_EQ(processor->createView(nullptr), nullptr);
    EXPECT_EQ(processor->createView("Editor"), nullptr);
    EXPECT_EQ(processor->createView("editor "), nullptr);
    EXPECT_EQ(processor->currentView(), nullptr);
    view = processor->createView("editor");
    ASSERT_NE(view, nullptr);
    EXPECT_NE(processor->currentView(), nullptr);

    // A later view is the current one; releasing the earlier one leaves it so.
    IPlugView* second = processor->createView("editor");
    ASSERT_NE(second, nullptr);
    // The second view, which is now the current one.
    GenericVst3View* current = processor->currentView();
    view->release();
    view = second;
    EXPECT_EQ(processor->currentView(), current);
    second->release();
    view = nullptr;
    // Once the last view is released, the processor has no current view.
    EXPECT_EQ(processor->currentView(), nullptr);
}

TEST_F(Vst3View, OnlyX11WindowIdsAreSupported)
{
    ASSERT_EQ(start(), kResultOk);
    view = processor->createView("editor");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kInvalidArgument);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    // The lowercase spelling shows that the comparison is exact; each refused type writes exactly
    // one stderr line naming it.
    for (FIDString type : {kPlatformTypeHWND, kPlatformTypeNSView, "x11embedwindowid"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(view->isPlatformTypeSupported(type), kResultFalse) << type;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("QEL VST3 ERROR: Unsupported platform type ") + type + "\n");
    }
}

TEST_F(Vst3View, AttachedOpensTheEditorInTheParentAndIdlesItFromTheRunLoopUntilRemoved)
{
    ASSERT_EQ(start(), kResultOk);
    frame.control = &control;
    view = processor->createView("editor");
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    // A null parent is refused before the plug-in's editor is asked to open.
    EXPECT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kInvalidArgument);
    EXPECT_EQ(countOf(vst::effEditOpen), 0);
    ASSERT_EQ(view->attached(&parentWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(control.editParent, &parentWindow);
    ASSERT_NE(frame.timer, nullptr);
    EXPECT_EQ(frame.interval, GenericVst3View::kIdleMilliseconds);

    // Each tick sends the plug-in one effEditIdle.
    frame.tick();
    frame.tick();
    EXPECT_EQ(countOf(vst::effEditIdle), 2);

    // before is the log index just ahead of removed(); effEditClose must be the first call logged
    // after it, and unregisteredAtCall equal to before means the timer was gone before the close
    // was logged.
    const int before = control.callCount;
    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(frame.timer, nullptr);
    ASSERT_EQ(countOf(vst::effEditClose, before), 1);
    EXPECT_EQ(frame.unregisteredAtCall, before); // unregistered before the editor closed
    EXPECT_EQ(control.calls[before].opcode, vst::effEditClose);

    // Reattached, the timer runs again.
    ASSERT_EQ(view->attached(&parentWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(frame.registered, 2);
    // Removed again so that the timer is unregistered before the test ends.
    view->removed();
}

TEST_F(Vst3View, AFrameWithoutARunLoopGetsOneLineAndTheEditorStillOpens)
{
    ASSERT_EQ(start(), kResultOk);
    frame.offersRunLoop = false;
    view = processor->createView("editor");
    view->setFrame(&frame);
    testing::internal::CaptureStderr();
    EXPECT_EQ(view->attached(&parentWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the number of lines is checked, not their text.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(control.editParent, &parentWindow);
    EXPECT_EQ(frame.registered, 0);
    EXPECT_EQ(view->removed(), kResultOk);
}

TEST_F(Vst3View, ThePluginResizesOnlyThroughTheHostsFrameAndOnSize)
{
    ASSERT_EQ(start(), kResultOk);
    view = processor->createView("editor");
    ViewRect rect(0, 0, 300, 200);
    EXPECT_EQ(view->onSize(nullptr), kInvalidArgument);
    // Outside a resize that the plug-in asked for, onSize refuses any rectangle.
    EXPECT_EQ(view->onSize(&rect), kResultFalse); // the host cannot resize the editor
    EXPECT_EQ(askSize(640, 480), 0);              // no frame yet

    view->setFrame(&frame);
    // Asked from the view's own thread, the request goes through resizeView at once; onSize
    // accepts inside that call and the plug-in gets 1.
    EXPECT_EQ(askSize(640, 480), 1);
    ASSERT_EQ(frame.resizes.size(), 1u);
    EXPECT_EQ(frame.resizes[0].left, 0);
    EXPECT_EQ(frame.resizes[0].top, 0);
    EXPECT_EQ(frame.resizes[0].right, 640);
    EXPECT_EQ(frame.resizes[0].bottom, 480);
    EXPECT_EQ(frame.onSizeAnswer, kResultOk);
    // After resizeView returns, onSize refuses again.
    EXPECT_EQ(view->onSize(&rect), kResultFalse); // the resize is over

    frame.callsOnSize = false;
    // resizeView still runs and is recorded, a second entry, but without onSize the plug-in gets
    // 0.
    EXPECT_EQ(askSize(800, 600), 0);
    EXPECT_EQ(frame.resizes.size(), 2u);
    frame.callsOnSize = true;
    // The refused request leaves nothing pending, so a fresh one succeeds.
    EXPECT_EQ(askSize(800, 600), 1); // a refused request leaves nothing behind

    // A view that is no longer the processor's current one is not resized.
    view->release();
    view = nullptr;
    EXPECT_EQ(askSize(100, 100), 0);
}

TEST_F(Vst3View, ASizeAskedFromAnotherThreadIsAnsweredAtOnceAndReachesTheFrameAtTheNextTick)
{
    ASSERT_EQ(start(), kResultOk);
    view = processor->createView("editor");
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(&parentWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
    intptr_t answer = -1;
    // From another thread the answer 1 comes back at once, but resizeView is not called on that
    // thread.
    std::thread worker([&] { answer = askSize(1024, 700); });
    worker.join();
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(frame.resizes.empty());

    const int idles = countOf(vst::effEditIdle);
    // The next tick carries out the pending resize on the timer's thread and still idles the
    // editor, one more effEditIdle.
    frame.tick();
    ASSERT_EQ(frame.resizes.size(), 1u);
    EXPECT_EQ(frame.resizes[0].right, 1024);
    EXPECT_EQ(frame.resizes[0].bottom, 700);
    EXPECT_EQ(frame.resizeThreads[0], std::this_thread::get_id());
    EXPECT_EQ(frame.onSizeAnswer, kResultOk);
    EXPECT_EQ(countOf(vst::effEditIdle), idles + 1);
    frame.tick();
    EXPECT_EQ(frame.resizes.size(), 1u); // carried out once

    // Of two requests before a tick the later one holds.
    std::thread twice([&] {
        askSize(10, 20);
        askSize(30, 40);
    });
    twice.join();
    frame.tick();
    ASSERT_EQ(frame.resizes.size(), 2u);
    EXPECT_EQ(frame.resizes[1].right, 30);
    EXPECT_EQ(frame.resizes[1].bottom, 40);
    view->removed();
}

TEST_F(Vst3View, KeysAndSizesReachThePlugin)
{
    ASSERT_EQ(start(), kResultOk);
    view = processor->createView("editor");
    // keyAnswer 0 gives kResultFalse and 1 gives kResultOk; the character goes as the index, key
    // code 12 as the value and modifiers 3 as opt.
    for (intptr_t took : {0, 1}) {
        control.keyAnswer = took;
        const int from = control.callCount;
        EXPECT_EQ(view->onKeyDown(u'a', 12, 3), took ? kResultOk : kResultFalse);
        ASSERT_EQ(control.calls[from].opcode, vst::effEditKeyDown);
        EXPECT_EQ(control.calls[from].index, 'a');
        EXPECT_EQ(control.calls[from].value, 12);
        EXPECT_EQ(control.calls[from].opt, 3.0f);
    }
    // Key-up and wheel events answer kResultFalse.
    EXPECT_EQ(view->onKeyUp(u'a', 0, 0), kResultFalse);
    EXPECT_EQ(view->onWheel(1.0f), kResultFalse);

    ViewRect size;
    EXPECT_EQ(view->getSize(nullptr), kInvalidArgument);
    EXPECT_EQ(view->getSize(&size), kResultFalse); // the plug-in gives no rectangle
    control.hasRect = true;
    // ERect's field order is top, left, bottom, right, so {5, 6, 405, 806} is an editor 800 wide
    // and 400 high, with its corner at left 6, top 5.
    control.rect = {5, 6, 405, 806};
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.top, 5);
    EXPECT_EQ(size.left, 6);
    EXPECT_EQ(size.bottom, 405);
    EXPECT_EQ(size.right, 806);
    // The editor's size is fixed: resizing and size constraints are refused, while focus changes
    // are accepted.
    EXPECT_EQ(view->canResize(), kResultFalse);
    EXPECT_EQ(view->checkSizeConstraint(&size), kResultFalse);
    EXPECT_EQ(view->onFocus(true), kResultOk);
}

TEST_F(Vst3View, WithoutAPluginTheViewAnswersWithoutTouchingIt)
{
    // Without start() there is no plug-in: a view is still created, but attached, getSize and
    // onKeyDown answer kResultFalse, while removed still returns kResultOk.
    processor = new GenericVst3Processor(); // never initialised
    view = processor->createView("editor");
    ASSERT_NE(view, nullptr);
    ViewRect size;
    EXPECT_EQ(view->attached(&parentWindow, kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(view->getSize(&size), kResultFalse);
    EXPECT_EQ(view->onKeyDown(u'a', 0, 0), kResultFalse);
    EXPECT_EQ(view->removed(), kResultOk);
}

} // namespace
} // namespace qel::test
