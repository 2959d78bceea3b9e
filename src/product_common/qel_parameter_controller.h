// QelParameterControllerInterface: the synth side's access to the numbered parameters, with at
// most one listener that it tells about changes it did not make itself.
#pragma once

#include <atomic>
#include <cstdint>

namespace qel {

class QelParameterControllerInterface;

class QelParameterListener {
public:
    QelParameterListener() = default;
    // Unlinks itself from a controller that still points at it.
    virtual ~QelParameterListener();
    QelParameterListener(const QelParameterListener&) = delete;
    QelParameterListener& operator=(const QelParameterListener&) = delete;

    // index is 0-based.
    virtual void parameterChanged(int index, float value) = 0;

    QelParameterControllerInterface* controller = nullptr; // not owned
};

class QelParameterControllerInterface {
public:
    QelParameterControllerInterface() = default;
    // Unlinks the attached listener.
    virtual ~QelParameterControllerInterface();
    QelParameterControllerInterface(const QelParameterControllerInterface&) = delete;
    QelParameterControllerInterface& operator=(const QelParameterControllerInterface&) = delete;

    virtual void beginParameterChange(int index) {}
    virtual void endParameterChange(int index) {}
    virtual void setParameter(int index, float value) = 0;
    virtual float getParameter(int index) = 0;
    virtual void syncParameters() {}
    // True for a multi-parameter controller built with a second parameter list: then every
    // engine parameter lives in the controller, not only the exported ones.
    virtual bool hasSecondParameterList() const { return false; }

    // The previous listener loses its link; then listener and controller point to each other.
    void attachListener(QelParameterListener* newListener) noexcept;

    QelParameterListener* listener = nullptr; // not owned
    std::atomic<int32_t> silenceCounter{0};
};

// While open, the controller tells the host nothing about changes.
class SilentChangeScope {
public:
    explicit SilentChangeScope(QelParameterControllerInterface* controller) noexcept : controller_(controller)
    {
        if (controller_)
            controller_->silenceCounter.fetch_add(1);
    }
    ~SilentChangeScope()
    {
        if (controller_)
            controller_->silenceCounter.fetch_sub(1);
    }
    SilentChangeScope(const SilentChangeScope&) = delete;
    SilentChangeScope& operator=(const SilentChangeScope&) = delete;

private:
    QelParameterControllerInterface* controller_;
};

} // namespace qel
