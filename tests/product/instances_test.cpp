// Several instances of the installed plug-in in one process, as hosts run them: each on a thread of
// its own, others opened, played, saved, loaded and closed beside it. The library is loaded once
// for all of them, so whatever it keeps process-wide is shared; none of it may reach the sound.
// Each instance therefore renders bit for bit what the same host calls render on an instance
// playing alone.
#include "product_fixture.h"
#include "support/render_measures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace qel::test {
namespace {

using tools::TimedMidi;
using tools::Vst2TestHost;

// A host's automation: the normalised value set before the block that holds the frame.
struct Automation {
    int64_t frame;
    int index;
    float normal;
};

// What one instance plays: a state loaded after the rate is set, then the notes and the automation
// in blocks of one size. Times are in frames (the fixture's helpers count 44.1 kHz frames, so a
// phrase at another rate plays a little faster or slower).
struct Phrase {
    const char* name;
    double rate;
    int32_t blockSize;
    int64_t frames;
    std::map<std::string, double> state;
    std::vector<TimedMidi> midi;
    std::vector<Automation> automation;
};

TimedMidi pitchBend(double second, int value) // 0 .. 16383, 8192 at rest
{
    return {static_cast<int64_t>(second * kRate), 0xE0, static_cast<uint8_t>(value & 0x7F),
            static_cast<uint8_t>(value >> 7)};
}

TimedMidi sustainPedal(double second, bool down)
{
    return {static_cast<int64_t>(second * kRate), 0xB0, 64, static_cast<uint8_t>(down ? 127 : 0)};
}

Automation automate(double second, int index, float normal)
{
    return {static_cast<int64_t>(second * kRate), index, normal};
}

int64_t frames(double seconds) { return static_cast<int64_t>(seconds * kRate); }

// Phrases that differ in everything an instance could pass on to another: rate, block size, wave
// shapes, filter and envelopes, notes, velocities, pedal, bend and automation. The noise wave is
// left out: the noise sources draw from one process-wide sequence of seeds, as from the platform's
// shared generator, so which noise an instance plays depends on what was built before it while the
// library stayed loaded. Nothing else of its sound may.
const Phrase kChords{
    "chords at 44.1 kHz in blocks of 512",
    44100.0,
    512,
    frames(2.5),
    {{"osc1_wave", 3}, {"osc2_wave", 2}, {"osc2_pulse_width", 20}, {"cutoff", 900}, {"resonance", 0.6},
     {"filter_env_amount", 3}, {"amp_attack", 0.01}, {"amp_release", 0.25}},
    {noteOn(0.0, 48, 100), noteOn(0.0, 52, 70), noteOn(0.02, 55, 40), noteOn(0.5, 59, 110), noteOff(0.9, 48),
     noteOff(0.9, 52), noteOff(1.0, 55), noteOff(1.0, 59), sustainPedal(1.1, true), noteOn(1.2, 45, 90),
     noteOn(1.2, 57, 60), noteOff(1.4, 45), noteOff(1.4, 57), pitchBend(1.6, 12000), sustainPedal(1.9, false),
     pitchBend(2.1, 8192)},
    {automate(0.3, 9, 0.7f), automate(0.7, 10, 0.2f), automate(1.3, 9, 0.35f), automate(1.8, 21, 0.9f)},
};

const Phrase kLead{
    "a lead line at 48 kHz in blocks of 160",
    48000.0,
    160,
    frames(2.5),
    {{"osc1_wave", 1}, {"osc2_wave", 3}, {"osc2_octave", 1}, {"osc2_detune", -23}, {"cutoff", 5000},
     {"key_track", 1}, {"filter_decay", 0.15}, {"amp_decay", 0.1}, {"amp_sustain", 0.6}, {"volume", -6}},
    {noteOn(0.05, 72, 30), noteOff(0.3, 72), noteOn(0.3, 74, 60), noteOff(0.55, 74), noteOn(0.55, 77, 127),
     noteOn(0.8, 79, 90), noteOff(0.85, 77), noteOff(1.3, 79), noteOn(1.35, 84, 50), pitchBend(1.5, 2000),
     noteOff(1.9, 84)},
    {automate(0.4, 6, 0.9f), automate(0.9, 12, 0.1f), automate(1.2, 2, 0.3f), automate(1.6, 11, 1.0f)},
};

// Before each block the host may wait (a host pacing its threads); it is told how much is played.
using BeforeBlock = std::function<void(double playedFraction)>;

Stereo play(Vst2TestHost& host, const Phrase& phrase, const BeforeBlock& beforeBlock = {})
{
    host.switchRate(phrase.rate, phrase.blockSize);
    EXPECT_GT(setChunk(host, stateText(phrase.state)), 0) << phrase.name;
    const auto size = static_cast<size_t>(phrase.frames);
    Stereo out{std::vector<float>(size), std::vector<float>(size)};
    for (int64_t start = 0; start < phrase.frames; start += phrase.blockSize) {
        const int64_t end = std::min(start + phrase.blockSize, phrase.frames);
        if (beforeBlock)
            beforeBlock(static_cast<double>(start) / static_cast<double>(phrase.frames));
        for (const Automation& a : phrase.automation)
            if (a.frame >= start && a.frame < end)
                host.setParameter(a.index, a.normal);
        std::vector<TimedMidi> events;
        for (const TimedMidi& m : phrase.midi)
            if (m.frame >= start && m.frame < end)
                events.push_back({m.frame - start, m.status, m.data1, m.data2});
        host.render(out.left.data() + start, out.right.data() + start, end - start, phrase.blockSize, events);
    }
    return out;
}

// The first frame where two renders differ in any bit of either channel; -1 where they are one.
int64_t firstDifference(const Stereo& a, const Stereo& b)
{
    if (a.left.size() != b.left.size() || a.right.size() != b.right.size())
        return 0;
    for (size_t i = 0; i < a.left.size(); ++i)
        if (std::memcmp(&a.left[i], &b.left[i], sizeof(float)) != 0 ||
            std::memcmp(&a.right[i], &b.right[i], sizeof(float)) != 0)
            return static_cast<int64_t>(i);
    return -1;
}

class ProductInstances : public testing::Test {
protected:
    // A new instance on a host of its own.
    static std::unique_ptr<Vst2TestHost> open()
    {
        auto host = std::make_unique<Vst2TestHost>();
        std::string error;
        EXPECT_TRUE(host->load(kStagedPlugin, &error)) << error;
        return host;
    }

    // The phrase on an instance of its own, nothing else open: the library is loaded afresh.
    static Stereo alone(const Phrase& phrase)
    {
        const auto host = open();
        return play(*host, phrase);
    }

    static void expectTheSame(const Stereo& rendered, const Stereo& reference, const Phrase& phrase)
    {
        const int64_t at = firstDifference(rendered, reference);
        EXPECT_EQ(at, -1) << phrase.name << " differs from its render alone from "
                          << static_cast<double>(at) / phrase.rate << " s";
    }

    // Two instances, built one after the other (as a host builds them), play at once, each on its
    // thread and neither more than a few blocks ahead of the other.
    static void expectEachPlaysAsAloneWhileBothPlay(const Phrase& first, const Phrase& second)
    {
        const Phrase* phrases[2] = {&first, &second};
        const Stereo reference[2] = {alone(first), alone(second)};
        // Both sound and differ, so that one reaching into the other would show.
        for (const Stereo& r : reference)
            ASSERT_GT(rms(r.left, 0, r.left.size()), 0.01);
        ASSERT_NE(firstDifference(reference[0], reference[1]), -1);

        std::unique_ptr<Vst2TestHost> hosts[2] = {open(), open()};
        std::atomic<double> played[2] = {0.0, 0.0};
        std::atomic<bool> ended[2] = {false, false}, paced[2] = {true, true};
        Stereo together[2];
        std::thread threads[2];
        for (int i = 0; i < 2; ++i)
            threads[i] = std::thread([&, i] {
                const int other = 1 - i;
                together[i] = play(*hosts[i], *phrases[i], [&](double fraction) {
                    played[i] = fraction;
                    // A pacing wait that hits its guard gives up pacing: the test still ends, and says so.
                    if (paced[i] && !waitFor([&] { return ended[other] || played[other] >= fraction - 0.02; }))
                        paced[i] = false;
                });
                ended[i] = true;
            });
        for (std::thread& t : threads)
            t.join();
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(paced[i]) << notWithinGuard(std::string("the instance beside ") + phrases[i]->name + " moving on");
            expectTheSame(together[i], reference[i], *phrases[i]);
        }
    }

    // One instance plays on a thread; on another, instances come and go, each opened, played at a
    // rate of its own, saved, loaded with other values, played again and closed. The player was
    // opened after another instance (a host's session holds several) and keeps pace with the
    // others: each share of its phrase waits until one more of their steps has begun.
    static void expectOnePlaysAsAloneWhileOthersComeAndGo(const Phrase& phrase)
    {
        const Stereo reference = alone(phrase);
        constexpr int kCycles = 3;
        constexpr int kSteps = kCycles * 6;
        const auto session = open();
        const auto playing = open();
        std::atomic<int> begun{0};
        std::atomic<bool> paced{true};
        Stereo steady;
        std::thread player([&] {
            steady = play(*playing, phrase, [&](double fraction) {
                const int due = 1 + static_cast<int>(fraction * kSteps);
                if (paced && !waitFor([&] { return begun >= due; }))
                    paced = false;
            });
        });
        const Phrase* played[kCycles] = {&kLead, &kChords, &kLead};
        std::string saved[kCycles], loaded[kCycles];
        double loudness[kCycles] = {};
        std::thread others([&] {
            for (int c = 0; c < kCycles; ++c) {
                ++begun;
                auto other = open();
                ++begun;
                play(*other, *played[c]);
                ++begun;
                saved[c] = getChunk(*other);
                ++begun;
                EXPECT_GT(setChunk(*other, stateText({{"osc1_wave", 2 + c}, {"cutoff", 300 + 100 * c}, {"amp_sustain", 1}})),
                          0);
                loaded[c] = getChunk(*other);
                ++begun;
                // The fixture's render counts 44.1 kHz frames, whatever the rate: its last two thirds.
                const std::vector<float> note = render(*other, 0.3, {noteOn(0.0, 60 + c)}).left;
                loudness[c] = rms(note, note.size() / 3, note.size());
                ++begun;
                other.reset();
            }
        });
        others.join();
        player.join();

        EXPECT_TRUE(paced) << notWithinGuard("the instances coming and going taking their next step");
        expectTheSame(steady, reference, phrase);
        // The others did what they were asked: saved their phrase's state, took the new one and played it.
        for (int c = 0; c < kCycles; ++c) {
            SCOPED_TRACE(c);
            const auto wave = static_cast<int>(played[c]->state.at("osc1_wave"));
            EXPECT_NE(saved[c].find("\nosc1_wave " + std::to_string(wave) + "\n"), std::string::npos) << saved[c];
            EXPECT_NE(loaded[c].find("\ncutoff " + std::to_string(300 + 100 * c) + "\n"), std::string::npos) << loaded[c];
            EXPECT_GT(loudness[c], 0.01);
        }
    }

    StagedProduct product; // the environment is set before any thread starts and kept until all ended
};

TEST_F(ProductInstances, TwoInstancesPlayingAtOnceOnTwoThreadsEachRenderWhatTheyRenderAlone)
{
    // Alone twice, one instance after the other: the same, or nothing below could hold.
    ASSERT_EQ(firstDifference(alone(kChords), alone(kChords)), -1);
    expectEachPlaysAsAloneWhileBothPlay(kChords, kLead);
}

TEST_F(ProductInstances, AnInstanceRendersTheSameWhileOthersAreOpenedPlayedSavedLoadedAndClosed)
{
    expectOnePlaysAsAloneWhileOthersComeAndGo(kChords);
}

} // namespace
} // namespace qel::test
