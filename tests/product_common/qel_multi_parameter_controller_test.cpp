// The multi-parameter controller: curves, descriptions, the joined list over two sets, and what
// reaches the sets and the listener.
#include "product_common/qel_multi_parameter_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel {
namespace {

// A set that records what the controller asks of it.
class RecordingSet final : public SimpleMultiParameterSet {
public:
    using SimpleMultiParameterSet::SimpleMultiParameterSet;
    // Logs "set N" before storing, so a test can tell a plain store from a notifying one. The
    // controller takes this path when host notification is off or inside a SilentChangeScope, as
    // the later tests expect.
    void setPosition(int index, float position) override
    {
        calls.push_back("set " + std::to_string(index));
        SimpleMultiParameterSet::setPosition(index, position);
    }
    // Logs "notify N" but stores through the base setPosition, so the position still changes while
    // the log entry takes the place of any notification the base class would send.
    void setPositionAndNotify(int index, float position) override
    {
        calls.push_back("notify " + std::to_string(index));
        SimpleMultiParameterSet::setPosition(index, position);
    }
    // Begin and end are only logged and reach no base class.
    void beginChange(int index) override { calls.push_back("begin " + std::to_string(index)); }
    void endChange(int index) override { calls.push_back("end " + std::to_string(index)); }
    // Moves a position as the set's own host would.
    void hostMoves(int index, float position) { SimpleMultiParameterSet::setPosition(index, position); }

    // Entries are kept in call order; the tests compare the whole vector, so an extra or reordered
    // call fails them.
    std::vector<std::string> calls;
};

struct Heard final : QelParameterListener {
    // Keeps every (index, value) pair in arrival order, so a test can count how often the
    // controller told it.
    void parameterChanged(int index, float value) override { changes.push_back({index, value}); }
    std::vector<std::pair<int, float>> changes;
};

// Fills one description named "p" plus the index; the defaults leave it continuous, not automated
// and not reversed, and the last three arguments are the same for every test.
void describe(MultiParameterSet& set, int index, float min, float max, float mid, bool indexed = false,
              bool automate = false, bool reversed = false)
{
    set.setParameterInfo(index, "p" + std::to_string(index), min, max, mid, indexed, automate, reversed, nullptr, 1.0,
                         {});
}

TEST(ParameterCurve, ConvertsPositionsAndValuesBothWays)
{
    struct Case {
        const char* name;
        float min, max, mid;
        bool bipolar;
        float position, value;
    };
    // Each case goes from position to value and back. For middle 25 in 0 to 100 the curve puts 25
    // at position 0.5 and still reaches 100 at 1. The bipolar cases lie on one line through 0 at
    // the centre, so 0.25 and 0.75 give -5 and 5. A middle at or outside the range's ends falls
    // back to the straight line.
    const Case cases[] = {
        {"straight", 0, 100, 50, false, 0.25f, 25.0f},
        {"middle within 1e-4 of halfway is straight", 0, 100, 50.005f, false, 0.25f, 25.0f},
        {"curved through its middle", 0, 100, 25, false, 0.5f, 25.0f},
        {"curved ends", 0, 100, 25, false, 1.0f, 100.0f},
        {"bipolar low", 0, 10, 5, true, 0.25f, -5.0f},
        {"bipolar centre", 0, 10, 5, true, 0.5f, 0.0f},
        {"bipolar high", 0, 10, 5, true, 0.75f, 5.0f},
        // No usable curve: straight instead of NaN.
        {"middle below the range", 0, 100, -10, false, 0.25f, 25.0f},
        {"middle above the range", 0, 100, 150, false, 0.75f, 75.0f},
        {"middle at the bottom", 0, 100, 0, false, 0.5f, 50.0f},
    };
    for (const Case& c : cases) {
        RecordingSet set(1);
        describe(set, 0, c.min, c.max, c.mid);
        // A copy, so switching bipolar on affects only this case and not the set's description.
        ParameterCurve curve = set.info(0)->curve;
        curve.bipolar = c.bipolar;
        // The tolerance scales with the range top: 2e-3 for a top of 100, 2e-4 for a top of 10.
        EXPECT_NEAR(curve.toValue(c.position), c.value, 2e-5f * std::fabs(c.max)) << c.name;
        EXPECT_NEAR(curve.toPosition(c.value), c.position, 1e-6f) << c.name;
    }

    // The curve's steepness from its middle: h = 0.25 gives k = 2 ln 3.
    RecordingSet set(1);
    describe(set, 0, 0, 100, 25);
    // Curved is set because 25 lies a quarter of the range from halfway, far beyond the 1e-4 of
    // the range within which a middle such as 50.005 (5e-5 of 100) still counts as straight.
    EXPECT_EQ(set.info(0)->curve.curved, 1.0f);
    EXPECT_NEAR(set.info(0)->curve.k, 2.0f * std::log(3.0f), 1e-6f);

    // An empty range: one value, at position 0.
    describe(set, 0, 5, 5, 5);
    // With min equal to max, every position reads 5 and 5 reads back as position 0.
    EXPECT_EQ(set.info(0)->curve.toValue(0.7f), 5.0f);
    EXPECT_EQ(set.info(0)->curve.toPosition(5.0f), 0.0f);
}

TEST(MultiParameterController, ReadsAndWritesThroughDescriptions)
{
    struct Case {
        const char* name;
        float min, max, mid;
        bool indexed, reversed;
        float position, value;
        float written; // the position a set of value writes
    };
    // Indexed 1 to 4 has four values, a quarter of the travel each on reading (0.25 gives 2, 0.75
    // already gives 4), while writing value v stores (v - 1) / 3, so 2 writes 1/3. Reversed 0 to
    // 10 reads position 0.2 as 10 - 2 = 8 and writes 8 back as 0.2. A single-step range writes 0.
    const Case cases[] = {
        {"indexed 0", 1, 4, 2.5f, true, false, 0.0f, 1.0f, 0.0f},
        {"indexed 0.25", 1, 4, 2.5f, true, false, 0.25f, 2.0f, 1.0f / 3.0f},
        {"indexed 0.5", 1, 4, 2.5f, true, false, 0.5f, 3.0f, 2.0f / 3.0f},
        {"indexed 0.75", 1, 4, 2.5f, true, false, 0.75f, 4.0f, 1.0f},
        {"indexed 1", 1, 4, 2.5f, true, false, 1.0f, 4.0f, 1.0f},
        {"reversed", 0, 10, 5, false, true, 0.2f, 8.0f, 0.2f},
        {"single step", 3, 3, 3, true, false, 0.6f, 3.0f, 0.0f},
    };
    for (const Case& c : cases) {
        RecordingSet set(1);
        describe(set, 0, c.min, c.max, c.mid, c.indexed, false, c.reversed);
        set.hostMoves(0, c.position);
        // The second argument true turns host notification on, as the false case in the next test
        // shows.
        QelMultiParameterController controller(&set, true);
        EXPECT_NEAR(controller.getParameter(0), c.value, 1e-6f) << c.name;
        // Moving the position away and reading it means the write below has to move the position
        // again.
        set.hostMoves(0, 0.123f);
        controller.getParameter(0);
        controller.setParameter(0, c.value);
        EXPECT_NEAR(set.getPosition(0), c.written, 1e-6f) << c.name;
        // Compared exactly, so the written value must read back as the very value given.
        EXPECT_EQ(controller.getParameter(0), c.value) << c.name;
    }
}

TEST(MultiParameterController, JoinsTwoSetsAndTellsOnlyWhatChanged)
{
    RecordingSet first(3);
    RecordingSet second(2);
    for (int i = 0; i < 3; ++i)
        describe(first, i, 0, 10, 5, false, true);
    for (int i = 0; i < 2; ++i)
        describe(second, i, 0, 10, 5, false, true);
    second.hostMoves(1, 0.5f);
    // The first set's three parameters take joined indices 0 to 2 and the second's two take 3 and
    // 4. So index 4 reads the second set's parameter 1, at 0.5 of 0 to 10, as 5, while indices 5
    // and -1 lie outside and read 0.
    QelMultiParameterController controller(&first, &second, true);
    EXPECT_TRUE(controller.hasSecondParameterList());
    EXPECT_EQ(controller.parameterCount(), 5u);
    EXPECT_EQ(controller.getParameter(4), 5.0f);
    EXPECT_EQ(controller.getParameter(5), 0.0f);
    EXPECT_EQ(controller.getParameter(-1), 0.0f);

    // Index 4 is the second set's parameter 1, and 2.0 of 0 to 10 is position 0.2; index 7 lies
    // outside both sets and reaches neither.
    controller.setParameter(4, 2.0f);
    controller.setParameter(1, 3.0f);
    controller.setParameter(1, 3.0f); // same position: the set hears nothing
    controller.setParameter(7, 3.0f);
    controller.beginParameterChange(4); // set2 never begins or ends
    controller.beginParameterChange(1);
    controller.endParameterChange(1);
    {
        // Inside the scope a write is stored without notification ("set 2") and the begin is not
        // passed on at all.
        SilentChangeScope silent(&controller);
        controller.setParameter(2, 1.0f);
        controller.beginParameterChange(2);
    }
    EXPECT_EQ(second.calls, (std::vector<std::string>{"notify 1"}));
    EXPECT_EQ(first.calls, (std::vector<std::string>{"notify 1", "begin 1", "end 1", "set 2"}));
    EXPECT_NEAR(second.getPosition(1), 0.2f, 1e-6f);

    // Without host notification the sets are only stored to.
    RecordingSet quiet(1);
    // With host notification off, the write is a plain store and beginParameterChange reaches
    // nothing.
    QelMultiParameterController silentController(&quiet, false);
    silentController.setParameter(0, 0.5f);
    silentController.beginParameterChange(0);
    EXPECT_EQ(quiet.calls, (std::vector<std::string>{"set 0"}));
}

TEST(MultiParameterController, ListenersHearChangesMadeElsewhere)
{
    RecordingSet set(2);
    describe(set, 0, 0, 10, 5);
    describe(set, 1, 0, 10, 5);
    QelMultiParameterController controller(&set, true);

    // Without a listener a sync does nothing, though positions moved.
    set.hostMoves(0, 0.3f);
    // With no listener attached, parameter 0's move is not reported, and the next sync shows it
    // still counts as a change once a listener exists.
    controller.syncParameters();
    Heard heard;
    controller.attachListener(&heard);
    // Only parameter 0 moved, to 0.3 of 0 to 10, so one change at 3.0 is heard; the repeated sync
    // finds nothing new.
    controller.syncParameters();
    ASSERT_EQ(heard.changes.size(), 1u);
    EXPECT_EQ(heard.changes[0].first, 0);
    EXPECT_NEAR(heard.changes[0].second, 3.0f, 1e-6f);
    controller.syncParameters();
    EXPECT_EQ(heard.changes.size(), 1u);

    // A new description: the next read recomputes and tells once.
    describe(set, 1, 0, 100, 50);
    set.hostMoves(1, 0.5f);
    // The new description raises the parameter's changeCount. The first read after it recomputes
    // position 0.5 of 0 to 100 as 50 and tells the listener once; the second read tells nothing.
    EXPECT_EQ(controller.getParameter(1), 50.0f);
    EXPECT_EQ(controller.getParameter(1), 50.0f);
    EXPECT_EQ(heard.changes.size(), 2u);
    // The same description again changes nothing.
    const int64_t count = set.info(1)->changeCount.load();
    describe(set, 1, 0, 100, 50);
    EXPECT_EQ(set.info(1)->changeCount.load(), count);

    // An owned listener is released exactly once, when replaced; a foreign one never.
    auto owned = std::make_shared<Heard>();
    std::weak_ptr<Heard> watch = owned;
    // The controller holds the shared pointer, so watch stays unexpired until a foreign listener
    // replaces it; heard itself is not released by the controller.
    controller.attachOwnedListener(std::move(owned));
    EXPECT_EQ(heard.controller, nullptr);
    EXPECT_TRUE(controller.ownsListener());
    EXPECT_FALSE(watch.expired());
    controller.attachForeignListener(&heard);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(controller.ownsListener());
    EXPECT_EQ(controller.listener, &heard);
}

} // namespace
} // namespace qel
