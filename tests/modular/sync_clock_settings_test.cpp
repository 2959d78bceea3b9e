// The clock settings the sync LFOs and the sync chorus share: messages with their recomputations,
// panel values at the ends of the integer range, and the state keys with each module's reading.
#include "modular/sync_clock_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <sstream>
#include <string>

namespace qel {
namespace {

struct FakeData {
    int32_t clockSource = 5, tempoCoarse = 5, tempoFine = 5, steps = 5;
    int tempoRecomputed = 0, stepsRecomputed = 0;
};

struct FakeClock {
    using Data = FakeData;
    static constexpr SyncClockSettingIds ids{.clockSource = 11, .tempoCoarse = 12, .tempoFine = 13, .steps = 14};
    static void recomputeTempo(Data& d) noexcept { ++d.tempoRecomputed; }
    static void recomputeSteps(Data& d) noexcept { ++d.stepsRecomputed; }
};

TEST(SyncClockSettings, MessagesSetAndRecompute)
{
    struct Case {
        int id;
        int32_t x;
        bool known;
        FakeData after; // only the fields compared below
        int tempoRecomputed, stepsRecomputed;
    } cases[] = {
        {11, 0, true, {0, 5, 5, 5}, 0, 0},
        {12, 119, true, {5, 120, 5, 5}, 1, 0}, // the control shows the tempo less one
        {12, INT32_MAX, true, {5, INT32_MAX, 5, 5}, 1, 0},
        {12, -1, true, {5, 0, 5, 5}, 1, 0},
        {13, 7, true, {5, 5, 7, 5}, 1, 0},
        {14, 30, true, {5, 5, 5, 30}, 0, 1},
        {10, 3, false, {5, 5, 5, 5}, 0, 0},
        {15, 3, false, {5, 5, 5, 5}, 0, 0},
    };
    for (const Case& c : cases) {
        FakeData d;
        EXPECT_EQ(applySyncClockSetting<FakeClock>(d, c.id, c.x), c.known) << c.id << ' ' << c.x;
        EXPECT_EQ(d.clockSource, c.after.clockSource) << c.id;
        EXPECT_EQ(d.tempoCoarse, c.after.tempoCoarse) << c.id;
        EXPECT_EQ(d.tempoFine, c.after.tempoFine) << c.id;
        EXPECT_EQ(d.steps, c.after.steps) << c.id;
        EXPECT_EQ(d.tempoRecomputed, c.tempoRecomputed) << c.id;
        EXPECT_EQ(d.stepsRecomputed, c.stepsRecomputed) << c.id;
    }
}

TEST(SyncClockSettings, PanelValuesAnswerWhatMessagesSet)
{
    for (const int32_t position : {INT32_MIN + 1, -1, 0, 119, INT32_MAX - 1, INT32_MAX}) {
        FakeData d;
        applySyncClockSetting<FakeClock>(d, 12, position);
        int32_t value = 0;
        ASSERT_TRUE(syncClockSettingValue<FakeClock>(d, 12, value));
        // The largest position keeps its tempo, so it reads back one lower.
        EXPECT_EQ(value, position == INT32_MAX ? INT32_MAX - 1 : position);
    }
    FakeData d;
    d.tempoCoarse = INT32_MIN; // only a state text gives it; the panel does not wrap
    int32_t value = 0;
    ASSERT_TRUE(syncClockSettingValue<FakeClock>(d, 12, value));
    EXPECT_EQ(value, INT32_MIN);
    value = 42;
    EXPECT_FALSE(syncClockSettingValue<FakeClock>(d, 15, value));
    EXPECT_EQ(value, 42);
}

TEST(SyncClockSettings, StateKeysAndReading)
{
    FakeData d;
    std::ostringstream text;
    for (const auto& [key, field] : syncClockSavedSettings(d))
        text << key << *field << '\n';
    EXPECT_EQ(text.str(), "clock_source_param   5\n"
                          "tempo_coarse_param   5\n"
                          "tempo_fine_param     5\n"
                          "steps_param          5\n");

    const auto twice = [](const std::string& v) { return 2 * std::stoi(v); };
    struct Case {
        const char* name;
        bool known;
        int32_t FakeData::*field;
    } cases[] = {
        {"clock_source_param", true, &FakeData::clockSource},
        {"tempo_coarse_param", true, &FakeData::tempoCoarse},
        {"tempo_fine_param", true, &FakeData::tempoFine},
        {"steps_param", true, &FakeData::steps},
        {"steps", false, nullptr},                 // a key cut short
        {"steps_param_x", false, nullptr},         // a key run on
        {"steps_param__and_on_past_the_end_of_every_key", false, nullptr}, // longer than the padded key
        {"", false, nullptr},
        {"mode", false, nullptr},
    };
    for (const Case& c : cases) {
        FakeData loaded;
        EXPECT_EQ(loadSyncClockSetting(loaded, c.name, "21", twice), c.known) << c.name;
        if (c.field) {
            EXPECT_EQ(loaded.*c.field, 42) << c.name;
        }
        EXPECT_EQ(loaded.clockSource + loaded.tempoCoarse + loaded.tempoFine + loaded.steps, c.known ? 57 : 20)
            << c.name;
    }
}

} // namespace
} // namespace qel
