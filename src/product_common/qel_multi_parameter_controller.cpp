// Curves, descriptions and the controller that presents one or two parameter sets as one list.
#include "product_common/qel_multi_parameter_controller.h"

#include <algorithm>
#include <cmath>

namespace qel {

// ---- ParameterCurve

float ParameterCurve::toValue(float position) const noexcept
{
    // With curved set, f passes through min at 0, max at 1 and mid at 0.5. For min 0, max 100 and
    // mid 25, k is 2·ln 3 and norm is 8, so f(0.5) = expm1(ln 3)·100/8 = 25.
    const auto f = [this](float d) {
        if (curved != 0.0f)
            return min + std::expm1(k * d) * range / norm;
        return min + range * d;
    };
    // Bipolar splits the travel at 0.5. The upper half runs f over 0 to 1 and the lower half
    // mirrors it, so position 0 gives -f(1) and position 0.5 gives f(0).
    if (!bipolar)
        return f(position);
    if (position >= 0.5f)
        return f(2.0f * position - 1.0f);
    return -f(1.0f - 2.0f * position);
}

float ParameterCurve::toPosition(float value) const noexcept
{
    // An empty range has one value: it sits at position 0 rather than at NaN.
    if (range == 0.0f)
        return 0.0f;
    // g inverts f because invK is 1/k. For the curve above, the value 25 gives a = 0.25, and
    // log1p(0.25·8)/(2·ln 3) = 0.5.
    const auto g = [this](float a) {
        if (curved != 0.0f)
            return std::log1p(a * norm) * invK;
        return a;
    };
    if (!bipolar)
        return g((value - min) / range);
    if (value >= 0.0f)
        return 0.5f * g((value - min) / range) + 0.5f;
    return 0.5f - 0.5f * g((-value - min) / range);
}

// ---- MultiParameterSet

void MultiParameterSet::setParameterInfo(int index, const std::string& name, float min, float max, float mid,
                                         bool isIndexed, bool canAutomate, bool isReversed, const char* formatterName,
                                         double formatterFactor, const std::vector<std::string>& labels)
{
    // An index outside the descriptions is ignored without error.
    if (index < 0 || static_cast<std::size_t>(index) >= infos_.size())
        return;
    MultiParameterInfo& info = infos_[index];
    // Formatter, factor and labels are not compared, so a call that differs only in them returns
    // here and keeps the old ones.
    if (name == info.name && min == info.cachedMin && max == info.cachedMax && mid == info.cachedMid &&
        isIndexed == info.isIndexed && canAutomate == info.canAutomate && isReversed == info.isReversed)
        return;
    ParameterCurve& curve = info.curve;
    curve.bipolar = false;
    curve.min = min;
    curve.max = max;
    curve.mid = mid;
    curve.range = max - min;
    // h is the middle's place in the range as a fraction; the curve is built so that position 0.5
    // lands on it.
    const float h = (mid - min) / curve.range;
    // A middle outside the open range (or an empty range) has no finite curve: straight instead.
    const bool curvable = std::isfinite(h) && h > 0.0f && h < 1.0f;
    // At h = 0.5 the log below is 0, which would make k and norm 0 and have f divide 0 by 0.
    // Within 1e-4 of that, the straight line is used, since it already passes mid at 0.5.
    curve.curved = curvable && std::fabs(0.5f - h) > 1e-4f ? 1.0f : 0.0f;
    if (curve.curved != 0.0f) {
        // o is positive for h below 0.5 and negative above it, which bends the curve either way;
        // for h 0.25, o = ln 3.
        const float o = std::log(1.0f / h - 1.0f);
        curve.k = 2.0f * o;
        curve.norm = std::expm1(curve.k);
        curve.invK = 0.5f / o;
    }
    info.cachedMin = min;
    info.cachedMax = max;
    info.cachedMid = mid;
    info.isIndexed = isIndexed;
    info.name = name;
    info.canAutomate = canAutomate;
    info.isReversed = isReversed;
    const Formatter* formatter = Formatter::Get(formatterName);
    info.toText = formatter->valueToString;
    info.fromText = formatter->stringToValue;
    info.formatterFactor = formatterFactor;
    info.labels = labels;
    // Release pairs with the controller's acquire loads, so a reader that sees the new count also
    // sees the fields written above.
    info.changeCount.fetch_add(1, std::memory_order_release);
}

SimpleMultiParameterSet::SimpleMultiParameterSet(std::size_t count)
    : MultiParameterSet(count), positions_(new std::atomic<float>[count])
{
    // Every position starts at 0.
    for (std::size_t i = 0; i < count; ++i)
        positions_[i].store(0.0f, std::memory_order_relaxed);
}

float SimpleMultiParameterSet::getPosition(int index)
{
    // Reads outside the list give 0, and writes outside it are dropped.
    if (index < 0 || static_cast<std::size_t>(index) >= parameterCount())
        return 0.0f;
    return positions_[index].load(std::memory_order_relaxed);
}

void SimpleMultiParameterSet::setPosition(int index, float position)
{
    if (index >= 0 && static_cast<std::size_t>(index) < parameterCount())
        positions_[index].store(position, std::memory_order_relaxed);
}

// ---- QelMultiParameterController

namespace {

float indexedLow(const ParameterCurve& curve) noexcept
{
    // A bipolar indexed parameter steps from -max up to max; any other steps from min up to max.
    return curve.bipolar ? -curve.max : curve.min;
}

} // namespace

QelMultiParameterController::QelMultiParameterController(MultiParameterSet* set, bool notifyHost)
    : QelMultiParameterController(set, nullptr, notifyHost)
{
}

QelMultiParameterController::QelMultiParameterController(MultiParameterSet* set1, MultiParameterSet* set2,
                                                         bool notifyHost)
    : set1_(set1), set2_(set2), count1_(set1->parameterCount()),
      count_(set1->parameterCount() + (set2 ? set2->parameterCount() : 0)), positions_(new std::atomic<float>[count_]),
      values_(new std::atomic<float>[count_]), changeCounts_(new std::atomic<int64_t>[count_]), notifyHost_(notifyHost)
{
    // Fills positions, values and change counts for every flat index, so the caches hold real
    // values before the first getParameter. set1 must not be null.
    for (std::size_t i = 0; i < count_; ++i)
        read(static_cast<int>(i));
}

QelMultiParameterController::~QelMultiParameterController()
{
    // Its destructor unlinks it from this controller.
    ownedListener_.reset();
}

QelMultiParameterController::Target QelMultiParameterController::target(int index) const noexcept
{
    // Indices from count1_ on belong to set2 when it exists: with count1_ 8, index 10 is set2's
    // local 2. Without set2, such an index stays in set1 and info comes back null.
    Target t{set1_, index, nullptr};
    if (set2_ && static_cast<std::size_t>(index) >= count1_) {
        t.set = set2_;
        t.local = index - static_cast<int>(count1_);
    }
    t.info = t.set->info(static_cast<std::size_t>(t.local));
    return t;
}

void QelMultiParameterController::read(int index) noexcept
{
    const Target t = target(index);
    const float p = t.set->getPosition(t.local);
    positions_[index].store(p, std::memory_order_relaxed);
    if (!t.info) {
        values_[index].store(0.0f, std::memory_order_relaxed);
        changeCounts_[index].store(0, std::memory_order_relaxed);
        return;
    }
    // Taken first: a description edited meanwhile leaves an old count, so it is read again.
    const int64_t count = t.info->changeCount.load(std::memory_order_acquire);
    // Reversal is applied before the curve, so a reversed parameter gives max at position 0.
    const float q = t.info->isReversed ? 1.0f - p : p;
    const ParameterCurve& curve = t.info->curve;
    float value;
    if (t.info->isIndexed) {
        const float lo = indexedLow(curve);
        // Equal steps across the travel: with lo 1 and max 4, q 0.6 gives floor(2.4) = 2, so the
        // value is 3. For q 1, floor gives 4, and the min clamps it to 3, so the value is 4.
        value = lo + std::min(std::floor((curve.max - lo + 1.0f) * q), curve.max - lo);
    } else {
        value = curve.toValue(q);
    }
    values_[index].store(value, std::memory_order_relaxed);
    // The count is stored last. getParameter compares it with the description's count to decide
    // whether to read again.
    changeCounts_[index].store(count, std::memory_order_relaxed);
}

void QelMultiParameterController::refreshParameter(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= count_)
        return;
    read(index);
    if (listener)
        listener->parameterChanged(index, values_[index].load(std::memory_order_relaxed));
}

void QelMultiParameterController::beginParameterChange(int index)
{
    // Only automatable parameters of set1 are reported. Nothing is reported while silenceCounter
    // is non-zero or when the controller was made without notifyHost.
    if (silenceCounter.load() != 0 || !notifyHost_ || index < 0 || static_cast<std::size_t>(index) >= count1_)
        return;
    const MultiParameterInfo* info = set1_->info(static_cast<std::size_t>(index));
    if (info && info->canAutomate)
        set1_->beginChange(index);
}

void QelMultiParameterController::endParameterChange(int index)
{
    if (silenceCounter.load() != 0 || !notifyHost_ || index < 0 || static_cast<std::size_t>(index) >= count1_)
        return;
    const MultiParameterInfo* info = set1_->info(static_cast<std::size_t>(index));
    if (info && info->canAutomate)
        set1_->endChange(index);
}

void QelMultiParameterController::setParameter(int index, float value)
{
    if (index < 0 || static_cast<std::size_t>(index) >= count_)
        return;
    const Target t = target(index);
    float p = 0.0f;
    if (t.info) {
        const ParameterCurve& curve = t.info->curve;
        if (t.info->isIndexed) {
            const float lo = indexedLow(curve);
            // A single step has no travel: it sits at position 0.
            p = curve.max == lo ? 0.0f : (value - lo) / (curve.max - lo);
        } else {
            p = curve.toPosition(value);
        }
        if (t.info->isReversed)
            p = 1.0f - p;
    }
    // The value is cached as given, not snapped to a step. An indexed 3.4 stores position 0.8, and
    // getParameter keeps answering 3.4 until the position or the description changes.
    values_[index].store(value, std::memory_order_relaxed);
    const float old = positions_[index].load(std::memory_order_relaxed);
    // Returns when the position did not move, and also when either side is NaN, so the set is
    // written only for a real change.
    if (!(p < old || p > old))
        return;
    positions_[index].store(p, std::memory_order_relaxed);
    // The same gate as begin and end, except that here set2 is reached too.
    if (notifyHost_ && silenceCounter.load() == 0)
        t.set->setPositionAndNotify(t.local, p);
    else
        t.set->setPosition(t.local, p);
}

float QelMultiParameterController::getParameter(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= count_)
        return 0.0f;
    const Target t = target(index);
    const int64_t count = t.info ? t.info->changeCount.load(std::memory_order_acquire) : 0;
    // Refreshes when the description changed or someone else, such as the host, moved the set's
    // position. Otherwise the cached value is returned without any curve math.
    if (changeCounts_[index].load(std::memory_order_relaxed) != count ||
        t.set->getPosition(t.local) != positions_[index].load(std::memory_order_relaxed))
        refreshParameter(index);
    return values_[index].load(std::memory_order_relaxed);
}

void QelMultiParameterController::syncParameters()
{
    // Without a listener there is nothing to report, and getParameter refreshes lazily anyway.
    if (!listener)
        return;
    for (std::size_t i = 0; i < count_; ++i) {
        const int index = static_cast<int>(i);
        const Target t = target(index);
        const int64_t count = t.info ? t.info->changeCount.load(std::memory_order_acquire) : 0;
        if (changeCounts_[i].load(std::memory_order_relaxed) != count ||
            t.set->getPosition(t.local) != positions_[i].load(std::memory_order_relaxed))
            refreshParameter(index);
    }
}

void QelMultiParameterController::attachOwnedListener(std::shared_ptr<QelParameterListener> owned)
{
    // previous holds the old owned listener until return, so it is released only after
    // attachListener has replaced it.
    std::shared_ptr<QelParameterListener> previous = std::move(ownedListener_);
    attachListener(owned.get());
    ownedListener_ = std::move(owned);
    // Released once, after it lost its link.
}

void QelMultiParameterController::attachForeignListener(QelParameterListener* foreign)
{
    // Moving out clears ownedListener_, so ownsListener turns false and the old owned listener is
    // released at return.
    std::shared_ptr<QelParameterListener> previous = std::move(ownedListener_);
    attachListener(foreign);
}

} // namespace qel
