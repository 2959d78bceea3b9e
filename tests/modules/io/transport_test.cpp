// The transport: its clock, run gate and reset trigger, tempo messages and panel values, host
// following, tap tempo, state text and binding; the master sync input; the tap stopwatch.
#include "modular/module.h"
#include "modular/sync_input_port.h"
#include "modules/io/master_sync_input.h"
#include "modules/io/stopwatch.h"
#include "modules/io/transport.h"
#include "platform/threads.h"

#include "modules/io/host_io_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace qel {
namespace {

using test::ControlRig;
using test::runWithoutInputs;
using Reports = std::vector<std::pair<int, int>>;

// Samples at which a signal changes level.
std::vector<int> edges(const std::vector<float>& signal)
{
    std::vector<int> at;
    for (std::size_t i = 1; i < signal.size(); ++i)
        if (signal[i] != signal[i - 1])
            at.push_back(static_cast<int>(i));
    return at;
}

struct TransportRig : ControlRig {
    TransportRig() : ControlRig(create_transport, "44100 1024 clock") {}
    TransportData& data() { return *transportData(record); }
    std::vector<std::vector<float>> run(int n) { return runWithoutInputs(*this, n); }
    float tempo() { return panel(8).value.f; }
    void setTempo(float bpm) { send(8, kMessageValue, bpm); }
    void setModulator(float octaves) { send(10, kMessageValue, octaves); }
    // Moves the last tap (or creation) back by that many seconds.
    void wait(double seconds)
    {
        data().tap.stopwatch->start -= static_cast<uint64_t>(seconds * static_cast<double>(stopwatchTicksPerSecond()));
    }
    // A press and a release. The interval the press measures lies between the stopwatch's reading
    // just before it and that reading plus the time the press took.
    void tap()
    {
        const double before = stopwatchElapsedSeconds(data().tap.stopwatch);
        const double start = performanceCounterSeconds();
        send(100, kMessagePosition, 1);
        intervals.emplace_back(before, before + (performanceCounterSeconds() - start));
        send(100, kMessagePosition, 0);
    }
    float tapTempo() { return panel(101).value.f; }
    // The tap tempo must be the average of the last `count` intervals in beats per minute.
    void expectAverageOfLast(std::size_t count)
    {
        ASSERT_GE(intervals.size(), count);
        double slowest = 0.0;
        double fastest = 0.0;
        for (std::size_t k = intervals.size() - count; k < intervals.size(); ++k) {
            slowest += 60.0 / intervals[k].second / static_cast<double>(count);
            fastest += 60.0 / intervals[k].first / static_cast<double>(count);
        }
        const double tempo = tapTempo();
        EXPECT_GE(tempo, slowest - 1e-3);
        EXPECT_LE(tempo, fastest + 1e-3);
    }
    std::vector<std::pair<double, double>> intervals; // shortest and longest, in seconds
};

TEST(Transport, ANewClockToggles480TimesPerBeatWithTheOtherOutputsLow)
{
    TransportRig clock;
    ASSERT_NE(clock.record, nullptr);
    EXPECT_STREQ(clock.record->typeName, "transport");
    EXPECT_EQ(clock.record->inputCount, 0);
    EXPECT_EQ(clock.record->outputCount, 3);
    const std::vector<std::vector<float>> out = clock.run(2 * 44100);
    EXPECT_EQ(out[0][44], 0.0f);
    EXPECT_EQ(out[0][45], 1.0f); // the 46th sample passes 45.9375
    const std::vector<int> toggles = edges(out[0]);
    ASSERT_GE(toggles.size(), 1919u);
    // 960 toggles a second at 120 beats per minute, the fraction carried across blocks.
    EXPECT_NEAR((toggles[1918] - toggles[0]) / 1918.0, 45.9375, 1e-3);
    EXPECT_EQ(out[1], std::vector<float>(2 * 44100, 0.0f));
    EXPECT_EQ(out[2], std::vector<float>(2 * 44100, 0.0f));
}

TEST(Transport, PlayStopAndTheResetTrigger)
{
    TransportRig clock;
    clock.send(5, kMessagePosition, 1);
    EXPECT_EQ(clock.writer.ints(), (Reports{{5, 1}}));
    std::vector<std::vector<float>> out = clock.run(300);
    EXPECT_EQ(out[1], std::vector<float>(300, 1.0f));
    EXPECT_EQ(out[2], std::vector<float>(300, 0.0f));

    clock.writer.clear();
    clock.send(6, kMessagePosition, 1);
    EXPECT_EQ(clock.writer.ints(), (Reports{{5, 0}})); // 6 has no panel value to send
    out = clock.run(300);
    EXPECT_EQ(out[1], std::vector<float>(300, 0.0f));
    EXPECT_EQ(out[2][0], 1.0f);
    EXPECT_EQ(edges(out[2]), (std::vector<int>{1}));
    EXPECT_EQ(clock.run(10)[2], std::vector<float>(10, 0.0f));

    // The run gate follows play positions; the clock runs whatever the gate does.
    clock.send(5, kMessagePositionFloat, 0.5f);
    EXPECT_EQ(clock.panel(5).value.i, 0);
    EXPECT_FALSE(edges(clock.run(200)[0]).empty());
}

TEST(Transport, TempoMessagesAndPanelValues)
{
    struct Row {
        float start;      // set through message 8
        int id;           // then this message (kind 1), or none for 0
        int value;
        float tempo;      // the tempo afterwards
        int integerPanel; // kind 2
        int tenthsPanel;  // kind 3
    };
    const Row rows[] = {
        {120.4f, 2, 119, 120.4f, 119, 4},
        {120.4f, 3, 7, 120.7f, 119, 7},
        {120.96f, 0, 0, 120.96f, 120, 0},
        {99.95f, 3, 2, 100.2f, 99, 2},
        {120.0f, 2, 59, 60.0f, 59, 0},
    };
    for (const Row& row : rows) {
        TransportRig clock;
        clock.setTempo(row.start);
        if (row.id != 0)
            clock.send(row.id, kMessagePosition, row.value);
        EXPECT_FLOAT_EQ(clock.tempo(), row.tempo) << row.start << " " << row.id;
        EXPECT_EQ(clock.panel(2).value.i, row.integerPanel) << row.start << " " << row.id;
        EXPECT_EQ(clock.panel(3).value.i, row.tenthsPanel) << row.start << " " << row.id;
        EXPECT_FLOAT_EQ(clock.data().tickLength, 44100.0f * 30.0f / (row.tempo * 240.0f));
    }

    // Message 8 takes only values in beats per minute; its panel value is that value.
    TransportRig clock;
    clock.send(8, kMessagePosition, 90);
    EXPECT_EQ(clock.tempo(), 120.0f);
    EXPECT_EQ(clock.panel(8).kind, kMessageValue);
    int answer = 0;
    for (int id : {6, 7, 1, 102}) {
        clock.panel(id, &answer);
        EXPECT_EQ(answer, 1) << id;
    }
    EXPECT_TRUE(clock.writer.ints().empty()); // tempo messages report nothing
}

TEST(Transport, TheModulatorScalesTheTempoByPowersOfTwoWithoutCompounding)
{
    TransportRig clock;
    clock.setModulator(1.0f);
    EXPECT_EQ(clock.tempo(), 240.0f);
    clock.setModulator(-1.0f);
    EXPECT_EQ(clock.tempo(), 60.0f);
    clock.setTempo(100.0f);
    EXPECT_EQ(clock.tempo(), 50.0f);
    clock.send(9, kMessagePosition, 0); // back to the module's own tempo: the base, modulated
    EXPECT_EQ(clock.tempo(), 50.0f);

    // Rate changes keep the tempo; only the clock's period follows the rate.
    clock.setModulator(1.0f);
    for (int rate : {48000, 96000, 48000})
        clock.record->setSampleRate(clock.record, rate);
    EXPECT_EQ(clock.tempo(), 200.0f);
    EXPECT_EQ(clock.data().tickLength, 48000.0f * 30.0f / (200.0f * 240.0f));
    const std::vector<int> toggles = edges(clock.run(1000)[0]);
    ASSERT_GE(toggles.size(), 3u);
    EXPECT_EQ(toggles[2] - toggles[1], 30); // 30 samples per half-period at 48 kHz and 200 bpm

    // The modulator is neither saved nor loaded.
    EXPECT_EQ(clock.save(""), " tempo       200\n sync_on_off 0\n");
}

TEST(Transport, AStretchAtTempoZeroHoldsTheClockAndResumesWithoutABurst)
{
    TransportRig clock;
    clock.run(100);
    clock.setTempo(0.0f);
    const std::vector<float> held = clock.run(5000)[0];
    EXPECT_TRUE(edges(held).empty());
    clock.setTempo(120.0f);
    const std::vector<int> toggles = edges(clock.run(460)[0]);
    EXPECT_GE(toggles.size(), 9u);
    EXPECT_LE(toggles.size(), 11u);
}

struct HostFixture {
    HostTransport host;
    QelSyncInputPort port;
    HostFixture()
    {
        host.tempo = 100.0;
        port.setSource(&host);
        advance();
    }
    void advance() { port.advance(512, 44100.0f); }
};

TEST(Transport, FollowingTheHostTakesItsPlayStateAndTempoWithOneResetOnStart)
{
    HostFixture fixture;
    TransportRig clock;
    EXPECT_EQ(clock.record->attachService(clock.record, kServiceTransport, static_cast<CSyncInputPort*>(&fixture.port)),
              1);
    clock.send(4, kMessagePosition, 1);
    EXPECT_EQ(clock.writer.ints(), (Reports{{2, 119}, {3, 0}}));
    EXPECT_EQ(clock.panel(4).value.i, 1);

    clock.writer.clear();
    std::vector<std::vector<float>> out = clock.run(512);
    EXPECT_EQ(clock.tempo(), 100.0f);
    EXPECT_EQ(out[1][0], 0.0f);
    EXPECT_EQ(out[2], std::vector<float>(512, 0.0f));
    EXPECT_EQ(clock.writer.ints(), (Reports{{4, 1}, {9, 1}, {2, 99}, {3, 0}, {5, 0}}));

    // The host starts: one reset trigger, the gate high from the block's first sample.
    fixture.host.playing = true;
    fixture.advance();
    out = clock.run(512);
    EXPECT_EQ(out[1], std::vector<float>(512, 1.0f));
    EXPECT_EQ(out[2][0], 1.0f);
    EXPECT_EQ(edges(out[2]), (std::vector<int>{1}));
    fixture.advance();
    clock.writer.clear();
    out = clock.run(512);
    EXPECT_EQ(out[2], std::vector<float>(512, 0.0f));
    EXPECT_TRUE(clock.writer.ints().empty()); // nothing changed, nothing reported

    // The module's own tempo lasts until the next block; the modulator applies to the host's.
    clock.send(2, kMessagePosition, 139);
    EXPECT_EQ(clock.tempo(), 140.0f);
    clock.run(16);
    EXPECT_EQ(clock.tempo(), 100.0f);
    clock.setModulator(1.0f);
    clock.run(16);
    EXPECT_EQ(clock.tempo(), 200.0f);
    fixture.host.tempo = 90.0;
    fixture.advance();
    clock.run(16);
    EXPECT_EQ(clock.tempo(), 180.0f);

    // The host stops: the gate falls and no trigger comes; tapping is ignored while following.
    fixture.host.playing = false;
    fixture.advance();
    out = clock.run(16);
    EXPECT_EQ(out[1], std::vector<float>(16, 0.0f));
    EXPECT_EQ(out[2], std::vector<float>(16, 0.0f));
    clock.tap();
    clock.wait(0.5);
    clock.tap();
    EXPECT_EQ(clock.data().tap.tapCount, 0);

    // Switching off by message 9 returns to the module's own base tempo (140 since message 2),
    // modulated.
    clock.send(9, kMessagePosition, 0);
    EXPECT_EQ(clock.tempo(), 280.0f);
    EXPECT_EQ(clock.panel(9).value.i, 0);
    fixture.host.playing = true;
    fixture.advance();
    EXPECT_EQ(clock.run(16)[1], std::vector<float>(16, 0.0f));
}

TEST(Transport, SynchronisationWaitsForASourceThatFollowsTheHost)
{
    TransportRig clock;
    clock.send(4, kMessagePosition, 1);
    EXPECT_TRUE(clock.data().syncRequested);
    EXPECT_EQ(clock.panel(4).value.i, 1);
    EXPECT_EQ(clock.save(""), " tempo       120\n sync_on_off 1\n");

    CSyncInputPort own;
    clock.record->attachService(clock.record, kServiceTransport, &own);
    EXPECT_TRUE(clock.data().syncRequested);
    EXPECT_FALSE(clock.data().synced);

    HostFixture fixture;
    fixture.host.playing = true;
    fixture.advance();
    clock.record->attachService(clock.record, kServiceTransport, static_cast<CSyncInputPort*>(&fixture.port));
    EXPECT_TRUE(clock.data().synced);
    EXPECT_FALSE(clock.data().syncRequested);
    const std::vector<std::vector<float>> out = clock.run(64);
    EXPECT_EQ(clock.tempo(), 100.0f);
    EXPECT_EQ(out[2][0], 1.0f); // the host was already playing: the module starts with it

    // A source taken away leaves the module on its own tempo, still synchronised in name.
    clock.record->attachService(clock.record, kServiceTransport, static_cast<CSyncInputPort*>(nullptr));
    clock.setTempo(130.0f);
    clock.run(16);
    EXPECT_EQ(clock.tempo(), 130.0f);
}

TEST(Transport, StateTextRoundTrips)
{
    struct Row {
        const char* text;
        bool withHostSource;
        float tempo;
        bool synced;
        bool requested;
    };
    const Row rows[] = {
        {" tempo 90.5 sync_on_off 0 }", true, 90.5f, false, false},
        {" tempo 90.5 sync_on_off 1 }", true, 90.5f, true, false},
        {" sync_on_off 1 tempo 90.5 }", false, 90.5f, false, true},
        {" tempo_modulator 2 tempo 80 other 3 }", false, 80.0f, false, false},
    };
    for (const Row& row : rows) {
        HostFixture fixture;
        TransportRig clock;
        clock.setModulator(1.0f);
        if (row.withHostSource)
            clock.record->attachService(clock.record, kServiceTransport, static_cast<CSyncInputPort*>(&fixture.port));
        clock.writer.clear();
        EXPECT_EQ(clock.load(row.text), "") << row.text;
        EXPECT_EQ(clock.tempo(), row.tempo) << row.text; // loaded as it was saved, modulation included
        EXPECT_EQ(clock.data().synced, row.synced) << row.text;
        EXPECT_EQ(clock.data().syncRequested, row.requested) << row.text;
        const int on = row.synced || row.requested ? 1 : 0;
        const int whole = static_cast<int>(row.tempo);
        EXPECT_EQ(clock.writer.ints(), (Reports{{4, on}, {9, on}, {2, whole - 1}, {3, row.tempo == 90.5f ? 5 : 0},
                                                {5, 0}}))
            << row.text;
        EXPECT_EQ(clock.data().tempoModulator.value, 1.0f);

        TransportRig copy;
        const std::string saved = clock.save("");
        copy.load(saved + "}");
        EXPECT_EQ(copy.save(""), saved);
    }
}

TEST(Transport, TapsAverageTheirLastThreeIntervals)
{
    TransportRig clock;
    EXPECT_EQ(clock.tapTempo(), 120.0f); // no interval yet: the tempo in force
    clock.tap();
    clock.wait(0.5);
    clock.tap();
    clock.expectAverageOfLast(1); // 120 beats per minute, less what the press itself took
    EXPECT_NEAR(clock.tapTempo(), 120.0f, 5.0f);
    clock.run(8);
    ASSERT_EQ(clock.writer.count, 1);
    EXPECT_EQ(clock.writer.messages[0].parameterId, 101);
    EXPECT_EQ(clock.writer.messages[0].type, kMessagePositionFloat);
    EXPECT_EQ(clock.writer.messages[0].value.f, clock.tapTempo());
    clock.run(8);
    EXPECT_EQ(clock.writer.count, 1); // reported once
    EXPECT_EQ(clock.tempo(), 120.0f); // a tap tempo is only reported

    clock.wait(0.6);
    clock.tap();
    clock.expectAverageOfLast(2); // about (120 + 100) / 2
    clock.wait(0.4);
    clock.tap();
    clock.expectAverageOfLast(3); // about (120 + 100 + 150) / 3
    clock.wait(0.4);
    clock.tap(); // the oldest interval drops out
    clock.expectAverageOfLast(3);
    EXPECT_NEAR(clock.tapTempo(), (100.0f + 150.0f + 150.0f) / 3.0f, 5.0f);

    // A second press without a release is no tap.
    clock.send(100, kMessagePosition, 1);
    clock.wait(0.3);
    clock.send(100, kMessagePosition, 1);
    EXPECT_EQ(clock.data().tap.tapCount, 4);
    clock.send(100, kMessagePosition, 0);

    // More than 2 s since the last tap starts a new sequence.
    clock.wait(2.5);
    clock.tap();
    EXPECT_EQ(clock.data().tap.tapCount, 1);
    EXPECT_EQ(clock.tapTempo(), 120.0f);

    // So does a tap after the button was held longer than a second.
    clock.wait(0.5);
    clock.tap();
    EXPECT_EQ(clock.data().tap.tapCount, 2);
    clock.send(100, kMessagePosition, 1);
    clock.wait(1.2);
    clock.send(100, kMessagePosition, 0);
    clock.wait(0.1);
    clock.tap();
    EXPECT_EQ(clock.data().tap.tapCount, 1);

    // Negative values are neither presses nor releases.
    clock.send(100, kMessagePosition, 1);
    clock.send(100, kMessagePosition, -1);
    EXPECT_TRUE(clock.data().tap.tapPressed);
    EXPECT_EQ(clock.data().tap.tapCount, 2);
}

TEST(Transport, BindingReadsTheTempoOfTransportsOnly)
{
    TransportRig clock;
    clock.setTempo(97.5f);
    CModule* binding = nullptr;
    toTransportModule(&binding, clock.record);
    EXPECT_EQ(binding, clock.record);
    EXPECT_EQ(getTransportTempo(binding), 97.5f);

    CModule* slave = create_master_sync_input("44100 1024 slave");
    ASSERT_NE(slave, nullptr);
    EXPECT_STREQ(slave->typeName, "transport_slave");
    toTransportModule(&binding, slave);
    EXPECT_EQ(binding, nullptr);
    EXPECT_EQ(getTransportTempo(binding), 120.0f);
    toTransportModule(&binding, clock.record);
    toTransportModule(&binding, nullptr);
    EXPECT_EQ(binding, nullptr);
    freeModuleRecord(slave);
}

TEST(MasterSyncInput, PassesTheAttachedSignalsOrSilence)
{
    ControlRig sync(create_master_sync_input, "44100 1024 sync");
    ASSERT_NE(sync.record, nullptr);
    EXPECT_EQ(sync.record->outputCount, 3);
    for (int kind = 0; kind <= 26; ++kind)
        EXPECT_EQ(sync.record->acceptsService(sync.record, kind) != 0, kind == kServiceMasterSync) << kind;
    for (const std::vector<float>& out : runWithoutInputs(sync, 600))
        EXPECT_EQ(out, std::vector<float>(600, 0.0f));

    std::vector<float> clock(512, 1.0f);
    std::vector<float> reset(512, 0.25f);
    EXPECT_EQ(sync.record->attachService(sync.record, kServiceMasterSync, clock.data(),
                                         static_cast<float*>(nullptr), reset.data()),
              1);
    const std::vector<std::vector<float>> out = runWithoutInputs(sync, 600, {300});
    EXPECT_EQ(out[0], std::vector<float>(600, 1.0f));
    EXPECT_EQ(out[1], std::vector<float>(600, 0.0f));
    EXPECT_EQ(out[2], std::vector<float>(600, 0.25f));
    EXPECT_EQ(sync.record->attachService(sync.record, kServiceTransport, nullptr), 0);
}

TEST(Stopwatch, MeasuresElapsedTimeAcrossTheMillisecondWrap)
{
    Stopwatch* watch = stopwatchNew();
    ASSERT_NE(watch, nullptr);
    stopwatchStart(watch);
    const double first = stopwatchElapsedSeconds(watch);
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 1.0);
    watch->start -= 3 * stopwatchTicksPerSecond();
    EXPECT_NEAR(stopwatchElapsedSeconds(watch), 3.0, 0.5);
    stopwatchDelete(watch);
    stopwatchDelete(nullptr);
    EXPECT_EQ(stopwatchElapsedSeconds(nullptr), 0.0);

    EXPECT_DOUBLE_EQ(millisecondClockElapsed(0xFFFFFF00u, 0x100u), 0.512);
    EXPECT_DOUBLE_EQ(millisecondClockElapsed(1000u, 1250u), 0.25);
}

} // namespace
} // namespace qel
