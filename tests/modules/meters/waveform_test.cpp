// The waveform display feed: window timing, the scroll, refusals, unread inputs, and hand-overs
// from a script thread while the audio thread writes and a GUI thread reads.
#include "modules/meters/waveform.h"

#include "modular/adapters.h"
#include "support/module_rig.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace qel {
namespace {

using test::ModuleRig;

std::shared_ptr<SharedBuffer> makeDisplayBuffer(uint64_t floats)
{
    auto buffer = std::make_shared<SharedBuffer>();
    // The trailing () value-initialises the floats to zero, which the tests rely on for unwritten
    // slots. shared_ptr<float[]> releases them with delete[].
    buffer->values = std::shared_ptr<float[]>(new float[floats]());
    buffer->size = floats;
    return buffer;
}

int attach(CModule* record, SharedBuffer* buffer, int index)
{
    // Returns 1 when the module takes the buffer for the given slot index and 0 when it refuses.
    return record->attachService(record, kServiceSharedBuffer, buffer, index);
}

float read(const SharedBuffer& buffer, uint64_t k)
{
    // Read through atomic_ref because the audio thread may be storing to the same float while a
    // reader thread loads it.
    return std::atomic_ref<float>(buffer.values[k]).load(std::memory_order_relaxed);
}

TEST(Waveform, APairEveryFiftyMillisecondsOnTheFirstSampleAfterItsWindow)
{
    ModuleRig rig(create_waveform, "44100 1024 scope");
    ASSERT_NE(rig.module, nullptr) << engineDiagnostic();
    // 44100 × 0.05 = 2205 samples per (max, min) pair.
    EXPECT_EQ(static_cast<WaveformDisplayBackend*>(adaptedModule(rig.module))->samplesPerPair(), 2205);
    EXPECT_EQ(rig.module->acceptsService(rig.module, kServiceSharedBuffer), 1);
    EXPECT_EQ(rig.module->acceptsService(rig.module, 2), 0);
    auto buffer = makeDisplayBuffer(200);
    ASSERT_EQ(attach(rig.module, buffer.get(), 0), 1);
    rig.fillAll(0.5f);
    // 441 × 5 = 2205 samples: a full window, yet nothing is written until the next sample.
    rig.run(441);
    for (int k = 0; k < 4; ++k)
        rig.run(441); // 2205 samples
    for (uint64_t k = 0; k < 200; ++k)
        ASSERT_EQ(read(*buffer, k), 0.0f) << k;
    // The 2206th sample writes the first pair into the last two floats, 198 and 199, and leaves
    // the rest untouched.
    rig.run(1);
    EXPECT_EQ(read(*buffer, 198), 0.5f);
    EXPECT_EQ(read(*buffer, 199), 0.5f);
    for (uint64_t k = 0; k < 198; ++k)
        ASSERT_EQ(read(*buffer, k), 0.0f) << k;

    // The next window scrolls the pairs down: (max, min) of the window, oldest first.
    std::vector<float> ramp(2205);
    for (int i = 0; i < 2205; ++i)
        ramp[i] = static_cast<float>(i % 2205 - 1000) / 1000.0f;
    // The window's first sample was the 0.5 above.
    for (int i = 0; i < 2204;) {
        const int n = std::min(512, 2204 - i);
        for (int j = 0; j < n; ++j)
            rig.in(1)[j] = ramp[i + j];
        rig.run(n);
        i += n;
    }
    rig.in(1)[0] = 0.0f;
    // This sample closes the window and writes its pair.
    rig.run(1);
    // The earlier pair has moved down two slots to 196 and 197.
    EXPECT_EQ(read(*buffer, 196), 0.5f);
    EXPECT_EQ(read(*buffer, 197), 0.5f);
    // Max of the window is max(0.5, ramp[2203] = 1.203) = 1.203, and min is min(0.5, ramp[0] =
    // -1.0) = -1.0.
    EXPECT_EQ(read(*buffer, 198), ramp[2203]);
    EXPECT_EQ(read(*buffer, 199), ramp[0]);
}

TEST(Waveform, RefusesOtherSlotsAndOneFloatButTakesAnEmptyArray)
{
    ModuleRig rig(create_waveform, "44100 1024 scope");
    auto buffer = makeDisplayBuffer(8);
    auto single = makeDisplayBuffer(1);
    struct Case {
        SharedBuffer* buffer;
        int index;
        int answer;
    } cases[] = {
        {buffer.get(), 0, 1}, {buffer.get(), 1, 1}, {buffer.get(), 2, 0}, {buffer.get(), -1, 0},
        {buffer.get(), 1000000, 0}, {single.get(), 0, 0}, {nullptr, 0, 0},
    };
    // Only slots 0 and 1 are accepted. Other indices, a one-float buffer and a null buffer are
    // refused.
    for (const Case& c : cases)
        EXPECT_EQ(attach(rig.module, c.buffer, c.index), c.answer) << c.index;
    // Service type 2 is refused even with a valid buffer and slot.
    EXPECT_EQ(rig.module->attachService(rig.module, 2, buffer.get(), 0), 0);

    // A length of 0 is taken and writes nothing; two floats hold one pair, overwritten.
    auto empty = makeDisplayBuffer(4);
    // The size is zeroed while four floats stay allocated, to check that a size of 0 is accepted
    // but never written.
    empty->size = 0;
    auto pair = makeDisplayBuffer(2);
    ASSERT_EQ(attach(rig.module, empty.get(), 0), 1);
    ASSERT_EQ(attach(rig.module, pair.get(), 1), 1);
    rig.fill(1, 0.25f);
    // Slot 0 reads input 1 and slot 1 reads input 3, so the pair buffer in slot 1 holds -0.75.
    rig.fill(3, -0.75f);
    for (int k = 0; k < 10; ++k)
        rig.run(512);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(read(*empty, k), 0.0f);
    EXPECT_EQ(read(*pair, 0), -0.75f);
    EXPECT_EQ(read(*pair, 1), -0.75f);
    // The refused one-float buffer is never written.
    EXPECT_EQ(read(*single, 0), 0.0f);
}

TEST(Waveform, InputsTwoAndFourAreNotRead)
{
    std::vector<float> results[2];
    for (int variant = 0; variant < 2; ++variant) {
        ModuleRig rig(create_waveform, "48000 1024 scope");
        auto first = makeDisplayBuffer(40);
        auto second = makeDisplayBuffer(40);
        attach(rig.module, first.get(), 0);
        attach(rig.module, second.get(), 1);
        for (int block = 0; block < 100; ++block) {
            for (int i = 0; i < 512; ++i) {
                const int t = block * 512 + i;
                rig.in(1)[i] = static_cast<float>(t % 37) / 37.0f;
                rig.in(3)[i] = -static_cast<float>(t % 53) / 53.0f;
                // Only inputs 2 and 4 differ between the variants, with ±9 against 0.
                rig.in(2)[i] = variant ? 9.0f : 0.0f;
                rig.in(4)[i] = variant ? -9.0f : 0.0f;
            }
            rig.run(512);
        }
        for (int k = 0; k < 40; ++k) {
            results[variant].push_back(read(*first, k));
            results[variant].push_back(read(*second, k));
        }
    }
    // Identical buffers show that inputs 2 and 4 have no effect.
    EXPECT_EQ(results[0], results[1]);
    // Index 79 is the second buffer's last float. A nonzero value there shows the comparison is
    // not between two untouched buffers.
    EXPECT_NE(results[0][79], 0.0f);
}

TEST(Waveform, HandOversFromAScriptThreadWhileTheAudioThreadWritesAndTheGuiReads)
{
    ModuleRig rig(create_waveform, "44100 1024 scope");
    rig.fill(1, 0.5f);
    rig.fill(3, -0.5f);
    // The GUI's buffers, made before the threads start; the GUI keeps its share of each.
    std::vector<std::shared_ptr<SharedBuffer>> buffers;
    for (int k = 0; k < 64; ++k)
        buffers.push_back(makeDisplayBuffer(2 + 2 * (k % 7)));
    std::atomic<bool> done{false};
    std::atomic<int> attached{0};
    std::thread script([&] {
        for (int round = 0; round < 20; ++round)
            for (int k = 0; k < 64; ++k)
                attached += attach(rig.module, buffers[k].get(), k % 2);
    });
    std::thread gui([&] {
        double sum = 0.0;
        while (!done.load()) {
            for (const auto& b : buffers)
                for (uint64_t k = 0; k < b->size; ++k)
                    sum += read(*b, k);
        }
        // sum == sum is false only for NaN, so this catches a garbage float read mid-hand-over.
        EXPECT_TRUE(sum == sum);
    });
    // 4000 small blocks run on this thread concurrently with the script and GUI threads.
    for (int block = 0; block < 4000; ++block)
        rig.run(64);
    script.join();
    // After the script thread ends, further blocks let the module take the last attachments.
    for (int block = 0; block < 200; ++block)
        rig.run(512);
    done = true;
    gui.join();
    // Every attachment during the race was accepted.
    EXPECT_EQ(attached.load(), 20 * 64);
    // Whatever a buffer took, slot 0 wrote 0.5 pairs and slot 1 -0.5 pairs; the last ones hold them.
    for (int k = 62; k < 64; ++k) {
        const SharedBuffer& b = *buffers[k];
        EXPECT_EQ(read(b, b.size - 1), k % 2 ? -0.5f : 0.5f) << k;
    }
    for (const auto& b : buffers)
        for (uint64_t k = 0; k < b->size; ++k)
            ASSERT_TRUE(read(*b, k) == 0.0f || read(*b, k) == 0.5f || read(*b, k) == -0.5f);
}

TEST(Waveform, ProcessingTakesBuffersWithoutAllocatingOrLocking)
{
    ModuleRig rig(create_waveform, "44100 1024 scope");
    auto a = makeDisplayBuffer(100);
    auto b = makeDisplayBuffer(100);
    rig.fillAll(0.1f);
    attach(rig.module, a.get(), 0);
    {
        test::RealtimeWatch watch;
        for (int k = 0; k < 20; ++k)
            rig.run(512);
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_EQ(watch.counts().locks, 0);
    }
    attach(rig.module, b.get(), 0);
    // Two owners of a's floats: this test and the share taken when a was attached. Replacing it
    // with b in the same slot has not dropped that share.
    EXPECT_EQ(a->values.use_count(), 2);
    {
        test::RealtimeWatch watch;
        rig.run(512); // takes b; a is let go by the next attachment, not here
        EXPECT_EQ(watch.counts().allocations, 0);
        EXPECT_EQ(watch.counts().locks, 0);
    }
    EXPECT_EQ(a->values.use_count(), 2);
    auto c = makeDisplayBuffer(4);
    attach(rig.module, c.get(), 1);
    // Attaching c, even to the other slot, is what releases a's share, leaving only the test's.
    EXPECT_EQ(a->values.use_count(), 1);
}

} // namespace
} // namespace qel
