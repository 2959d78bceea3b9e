// The VST 3 editor view: the plug-in's own editor inside the host's X11 window, idled by a timer
// of the host's run loop, resized by the plug-in through the host's frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "base/source/fobject.h"
#include "pluginterfaces/gui/iplugview.h"
#include "platform/vst2/vst2_interface.h"

namespace qel {

class GenericVst3Processor;

class GenericVst3View : public Steinberg::FObject, public Steinberg::IPlugView {
public:
    // The editor's message loop is driven at this period while it is attached.
    static constexpr Steinberg::uint64 kIdleMilliseconds = 10;

    GenericVst3View(GenericVst3Processor* processor, vst::AEffect* plugin);
    ~GenericVst3View() override;

    static Steinberg::FClassID getFClassID() { return "QELGenericVst3View"; }
    Steinberg::FClassID isA() const override { return getFClassID(); }
    bool isA(Steinberg::FClassID s) const override { return isTypeOf(s, false); }
    bool isTypeOf(Steinberg::FClassID s, bool askBaseClass = true) const override
    {
        return classIDsEqual(s, getFClassID()) || (askBaseClass && FObject::isTypeOf(s, true));
    }
    REFCOUNT_METHODS(FObject)
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;

    // IPlugView
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onWheel(float distance) override;
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                            Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode,
                                          Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API canResize() override;
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

    // The plug-in asks for a new editor size (audioMasterSizeWindow); true when the host took it.
    // From a thread other than the view's the request waits for the next timer tick and is
    // answered true at once: the asking thread may hold locks that the host's GUI thread needs.
    bool resizePluginView(Steinberg::int32 width, Steinberg::int32 height);

    // One tick of the run loop's timer: a waiting size request, then the editor's idle call.
    void onIdleTimer();

private:
    // The run loop's handler, a face of the view: its references are the view's.
    class IdleTimer : public Steinberg::Linux::ITimerHandler {
    public:
        explicit IdleTimer(GenericVst3View& view) : view_(view) {}
        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID id, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return view_.addRef(); }
        Steinberg::uint32 PLUGIN_API release() override { return view_.release(); }
        void PLUGIN_API onTimer() override { view_.onIdleTimer(); }

    private:
        GenericVst3View& view_;
    };

    bool resizeOnThisThread(Steinberg::int32 width, Steinberg::int32 height);
    intptr_t dispatch(Steinberg::int32 opcode, Steinberg::int32 index = 0, intptr_t value = 0,
                      void* pointer = nullptr, float opt = 0.0f) const;
    void stopTimer();

    GenericVst3Processor* processor_;
    vst::AEffect* plugin_;
    std::atomic<Steinberg::IPlugFrame*> frame_{nullptr};
    bool resizing_ = false;
    bool sizeAccepted_ = false;
    IdleTimer idleTimer_{*this};
    Steinberg::Linux::IRunLoop* runLoop_ = nullptr; // held with a reference while the timer runs
    std::atomic<std::thread::id> viewThread_;
    // A size asked from another thread: valid bit, width and height; 0 when none waits.
    std::atomic<std::uint64_t> pendingSize_{0};
};

} // namespace qel
