// Tempo-sync arithmetic and the transport input port: divisions, control positions, block advances.
#include "dsp/sync_division.h"
#include "modular/sync_input_port.h"
#include "modular/tempo_sync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qel {
namespace {

TEST(TempoSync, NearestDivisionOfALength)
{
    struct Case {
        float beats;
        int index;
    } cases[] = {
        {0.17f, 3},  {0.18f, 2},  // 1/6 and 3/16 lie close together
        {100.0f, 23}, {0.0f, 0}, {-3.0f, 0},
        {20.0f, 22}, // as far from 16 as from 24: the lower index
        {0.7f, 9},   {0.72f, 8}, // 2/3 comes after 3/4 in the list
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nearestSyncDivision(c.beats), c.index) << c.beats;
    for (int i = 0; i < kControlSyncDivisionCount; ++i)
        EXPECT_EQ(nearestSyncDivision(syncDivisionBeats(i)), i);
    EXPECT_EQ(syncDivisionBeats(6), 0.33333334f);
    EXPECT_EQ(syncDivisionBeats(21), 10.666667f);
    EXPECT_EQ(syncDivisionBeats(24), 0.0f);
}

// The record-style control's 24 lengths and the 25 named divisions of choice parameters are two
// tables; every index their users compute lies inside the table it reads.
TEST(TempoSync, EveryIndexTheUsersComputeReadsADivisionOfItsTable)
{
    // The control's table: the divisions a 0..127 control position selects, and those a panel
    // shows as the nearest to a length, each have a length (0 means outside the table). Every
    // division is reachable, each one's own position lies on the control, and the control's
    // ends select the shortest and the longest.
    std::vector<int> selected(kControlSyncDivisionCount, 0);
    for (int step = 0; step <= 127 * 64; ++step) {
        const float position = static_cast<float>(step) / 64.0f;
        const int index = syncDivisionFromPosition(position);
        ASSERT_GT(syncDivisionBeats(index), 0.0f) << position;
        ++selected[static_cast<std::size_t>(index)];
    }
    for (int step = 0; step <= 32 * 64; ++step) {
        const float beats = static_cast<float>(step) / 64.0f;
        ASSERT_GT(syncDivisionBeats(nearestSyncDivision(beats)), 0.0f) << beats;
    }
    for (int i = 0; i < kControlSyncDivisionCount; ++i) {
        EXPECT_GT(selected[static_cast<std::size_t>(i)], 0) << i;
        EXPECT_GE(positionFromSyncDivision(i), 0.0f) << i;
        EXPECT_LE(positionFromSyncDivision(i), 127.0f) << i;
    }
    EXPECT_EQ(syncDivisionBeats(syncDivisionFromPosition(0.0f)), 0.083333336f);
    EXPECT_EQ(syncDivisionBeats(syncDivisionFromPosition(127.0f)), 24.0f);
}

TEST(TempoSync, ControlPositionsAndDivisions)
{
    struct Case {
        float position;
        int index;
    } cases[] = {
        {0.0f, 0},   {127.0f, 23}, {5.29f, 0}, {5.3f, 1},   {64.0f, 12},
        {-5.0f, 0},  {1e30f, 23},  {std::numeric_limits<float>::infinity(), 23},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(syncDivisionFromPosition(c.position), c.index) << c.position;
    EXPECT_EQ(positionFromSyncDivision(23), 124.35418f);
    EXPECT_EQ(positionFromSyncDivision(0), 2.6458335f);
    for (int i = 0; i < kControlSyncDivisionCount; ++i)
        EXPECT_EQ(syncDivisionFromPosition(positionFromSyncDivision(i)), i) << i;
}

TEST(TempoSync, BeatsToSecondsAndBlockAdvance)
{
    SyncTransport transport;
    EXPECT_EQ(beatsToSeconds(transport, 1.0f), 0.5f);
    EXPECT_EQ(beatsToSeconds(transport, 3.0f), 1.5f);
    transport.tempo = 90.0f;
    EXPECT_FLOAT_EQ(beatsToSeconds(transport, 0.5f), 1.0f / 3.0f);

    transport.tempo = 120.0f;
    const float blockBeats = 512.0f * 120.0f / (48000.0f * 60.0f);
    EXPECT_NEAR(blockBeats, 0.021333, 1e-6);
    EXPECT_EQ(transportPositionAfter(transport, 512, 48000.0f), static_cast<double>(blockBeats));
    // The block's share is computed in single precision and added to the double position.
    transport.position = 1e6;
    EXPECT_EQ(transportPositionAfter(transport, 512, 48000.0f), 1e6 + static_cast<double>(blockBeats));
}

TEST(SyncInputPort, CountsOnByItself)
{
    CSyncInputPort port;
    EXPECT_FALSE(port.isHostLinked());
    EXPECT_FALSE(port.followsHost());
    EXPECT_FALSE(port.current.playing);
    EXPECT_EQ(port.current.tempo, 120.0f);
    EXPECT_EQ(port.next.position, 0.0);

    EXPECT_EQ(port.advance(44100, 44100.0f), 2.0);
    EXPECT_EQ(port.next.position, 2.0);
    EXPECT_EQ(port.current.position, 0.0);
    EXPECT_EQ(port.advance(44100, 44100.0f), 4.0);
    EXPECT_EQ(port.current.position, 2.0);
}

TEST(SyncInputPort, FollowsTheHostWhileItPlays)
{
    QelSyncInputPort port;
    EXPECT_TRUE(port.isHostLinked());
    EXPECT_TRUE(port.followsHost());
    // No source yet: the port runs on its own.
    EXPECT_EQ(port.advance(22050, 44100.0f), 1.0);

    HostTransport host;
    port.setSource(&host);
    const double step90 = static_cast<double>(512.0f * 90.0f / (48000.0f * 60.0f));
    struct Block {
        bool playing;
        double position;
        double tempo;
        bool currentPlaying;
        float currentTempo;
        double currentPosition;
        double next;
    } blocks[] = {
        // Playing: the host's position and tempo.
        {true, 8.0, 90.0, true, 90.0f, 8.0, 8.0 + step90},
        {true, 32.0, 90.0, true, 90.0f, 32.0, 32.0 + step90},
        // Stopped: the host's tempo, the port's own count from where it was.
        {false, 0.0, 90.0, false, 90.0f, 32.0 + step90, 32.0 + 2 * step90},
        {false, 0.0, 90.0, false, 90.0f, 32.0 + 2 * step90, 32.0 + 3 * step90},
        // The tempo is narrowed to single precision.
        {true, 4.0, 120.123456789, true, static_cast<float>(120.123456789), 4.0,
         4.0 + static_cast<double>(512.0f * static_cast<float>(120.123456789) / (48000.0f * 60.0f))},
    };
    for (const Block& b : blocks) {
        host.playing = b.playing;
        host.position = b.position;
        host.tempo = b.tempo;
        EXPECT_EQ(port.advance(512, 48000.0f), b.next);
        EXPECT_EQ(port.current.playing, b.currentPlaying);
        EXPECT_EQ(port.current.tempo, b.currentTempo);
        EXPECT_EQ(port.current.position, b.currentPosition);
        EXPECT_EQ(port.next.position, b.next);
    }

    port.setSource(nullptr);
    const double before = port.next.position;
    port.advance(512, 48000.0f);
    EXPECT_EQ(port.current.position, before);
}

} // namespace
} // namespace qel
