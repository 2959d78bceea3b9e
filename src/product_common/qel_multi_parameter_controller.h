// QelMultiParameterController: one flat list of parameters in their own units over one or two
// parameter sets that hold normalised positions, converted through per-parameter curves.
#pragma once

#include "params/formatter.h"
#include "product_common/qel_parameter_controller.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel {

// Maps a position (0 to 1) to a value and back: straight, curved through a middle value, or
// mirrored around zero (bipolar).
struct ParameterCurve {
    float min = 0.0f;
    float max = 1.0f;
    float mid = 0.5f;
    float range = 1.0f;
    float curved = 0.0f; // 1 curved, 0 straight
    float k = 0.0f;
    float norm = 0.0f;
    float invK = 0.0f;
    bool bipolar = false;

    float toValue(float position) const noexcept;
    float toPosition(float value) const noexcept;
};

// The description of one parameter of a set.
struct MultiParameterInfo {
    std::string name;
    ParameterCurve curve;
    float cachedMin = 0.0f;
    float cachedMax = 0.0f;
    float cachedMid = 0.0f;
    Formatter::ValueToString toText;
    Formatter::StringToValue fromText;
    double formatterFactor = 1.0;
    std::vector<std::string> labels;
    bool isIndexed = false;
    bool canAutomate = false;
    bool isReversed = false;
    // Published after the fields above, so that a reader on another thread that saw an old count
    // reads the description again.
    std::atomic<int64_t> changeCount{0};
};

// Parameters held as positions, with their descriptions. Never owned by a controller; it must
// outlive every controller made over it.
class MultiParameterSet {
public:
    explicit MultiParameterSet(std::size_t count) : infos_(count) {}
    virtual ~MultiParameterSet() = default;
    MultiParameterSet(const MultiParameterSet&) = delete;
    MultiParameterSet& operator=(const MultiParameterSet&) = delete;

    virtual float getPosition(int index) = 0;
    // Stores a position without telling anyone.
    virtual void setPosition(int index, float position) = 0;
    // Stores a position and reports it to the set's own host.
    virtual void setPositionAndNotify(int index, float position) = 0;
    virtual void beginChange(int) {}
    virtual void endChange(int) {}
    // Descriptions were edited.
    virtual void parameterInfoChanged() {}

    // Replaces one description; an unchanged one (name, range, middle and flags) is left alone.
    void setParameterInfo(int index, const std::string& name, float min, float max, float mid, bool isIndexed,
                          bool canAutomate, bool isReversed, const char* formatterName, double formatterFactor,
                          const std::vector<std::string>& labels);

    std::size_t parameterCount() const noexcept { return infos_.size(); }
    // Null beyond the list.
    const MultiParameterInfo* info(std::size_t index) const noexcept
    {
        return index < infos_.size() ? &infos_[index] : nullptr;
    }

    uint64_t maxNameLength = 0;
    uint64_t maxValueLength = 0;

private:
    std::vector<MultiParameterInfo> infos_;
};

// A set that keeps its positions in memory and has no host to tell.
class SimpleMultiParameterSet : public MultiParameterSet {
public:
    explicit SimpleMultiParameterSet(std::size_t count);

    float getPosition(int index) override;
    void setPosition(int index, float position) override;
    void setPositionAndNotify(int index, float position) override { setPosition(index, position); }

private:
    std::unique_ptr<std::atomic<float>[]> positions_;
};

class QelMultiParameterController : public QelParameterControllerInterface {
public:
    QelMultiParameterController(MultiParameterSet* set, bool notifyHost);
    QelMultiParameterController(MultiParameterSet* set1, MultiParameterSet* set2, bool notifyHost);
    // Releases an owned listener; the base unlinks any other.
    ~QelMultiParameterController() override;

    void beginParameterChange(int index) override;
    void endParameterChange(int index) override;
    void setParameter(int index, float value) override;
    float getParameter(int index) override;
    void syncParameters() override;
    bool hasSecondParameterList() const override { return set2_ != nullptr; }

    // Reads one parameter again from its set and reports it to the listener.
    void refreshParameter(int index);

    // Attaches a listener the controller keeps alive until it is replaced or the controller dies.
    void attachOwnedListener(std::shared_ptr<QelParameterListener> owned);
    // Attaches a listener kept alive by others; an owned listener it replaces is released.
    void attachForeignListener(QelParameterListener* foreign);
    bool ownsListener() const noexcept { return ownedListener_ != nullptr; }

    MultiParameterSet* set1() const noexcept { return set1_; }
    MultiParameterSet* set2() const noexcept { return set2_; }
    std::size_t parameterCount() const noexcept { return count_; }
    bool notifyHost() const noexcept { return notifyHost_; }

private:
    struct Target {
        MultiParameterSet* set;
        int local;
        const MultiParameterInfo* info; // null beyond the set's descriptions
    };
    Target target(int index) const noexcept;
    void read(int index) noexcept;

    MultiParameterSet* set1_;
    MultiParameterSet* set2_;
    std::size_t count1_;
    std::size_t count_;
    // Written by the audio thread (MIDI links, the parameter push) and the scripts without a lock.
    std::unique_ptr<std::atomic<float>[]> positions_;
    std::unique_ptr<std::atomic<float>[]> values_;
    std::unique_ptr<std::atomic<int64_t>[]> changeCounts_;
    bool notifyHost_;
    std::shared_ptr<QelParameterListener> ownedListener_;
};

} // namespace qel
