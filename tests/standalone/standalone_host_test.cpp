// The standalone program's host side without devices: the host callback's answers, the MIDI ring
// at its limit, the events the plug-in receives, the MIDI pipe's byte stream, and the numbers the
// scripts' texts give.
#include "standalone/midi_message_ring.h"
#include "standalone/pipe_midi_input.h"
#include "standalone/standalone_host.h"
#include "standalone/standalone_interface_lua.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace qel {
namespace {

// Each case calls the host callback with a 64-byte buffer prefilled with 0x55, so any byte the
// callback writes shows up as a changed byte.
TEST(StandaloneHostCallback, AnswersVersionAndProductStringAndNothingElse)
{
    struct Case {
        const char* what;
        int32_t opcode;
        bool withBuffer;
        intptr_t answer;
        const char* written; // what the buffer holds afterwards (null: untouched)
    };
    const Case cases[] = {
        {"version", vst::audioMasterVersion, false, 2400, nullptr},
        {"product string", vst::audioMasterGetProductString, true, 1, "QEL Universal Host"},
        {"product string without a buffer", vst::audioMasterGetProductString, false, 0, nullptr},
        {"vendor string", vst::audioMasterGetVendorString, true, 0, nullptr},
        {"vendor-specific request", vst::audioMasterVendorSpecific, true, 0, nullptr},
        {"can-do without an instance", vst::audioMasterCanDo, false, 0, nullptr},
        {"size without an instance", vst::audioMasterSizeWindow, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        std::array<char, 64> buffer;
        buffer.fill('\x55');
        void* ptr = c.withBuffer ? buffer.data() : nullptr;
        if (c.opcode == vst::audioMasterVendorSpecific)
            ptr = buffer.data();
        // With a null effect there is no instance listener to ask, so the host callback itself
        // gives each answer; index, value and opt stay zero.
        EXPECT_EQ(standaloneAudioMasterCallback(nullptr, c.opcode, 0, 0, ptr, 0.0f), c.answer) << c.what;
        if (c.written != nullptr) {
            // The text with its zero, 19 bytes, and not a byte more.
            EXPECT_EQ(std::memcmp(buffer.data(), c.written, std::strlen(c.written) + 1), 0) << c.what;
            EXPECT_EQ(std::strlen(c.written) + 1, 19u);
            // Byte 19 is the first byte past the terminator, and it must still hold 0x55: the
            // callback writes the text with its zero and does not pad the rest of the buffer.
            EXPECT_EQ(buffer[19], '\x55') << c.what;
        } else {
            // For cases that expect no text, an unchanged first byte shows nothing was written;
            // cases without a buffer pass null, so the buffer is never reached.
            EXPECT_EQ(buffer[0], '\x55') << c.what;
        }
    }
}

// A listener that handles the size request alone.
struct SizeListener : vst::AudioMasterListener {
    int calls = 0;
    // Counts every opcode it receives, so the test can tell which requests reached it; 7 is only
    // an answer to compare against.
    intptr_t audioMasterCallback(vst::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) override
    {
        ++calls;
        return opcode == vst::audioMasterSizeWindow ? 7 : 0;
    }
};

TEST(StandaloneHostCallback, AnInstancesListenerAnswersFirstAndFallsBackToTheHost)
{
    SizeListener listener;
    vst::AEffect effect{};
    // The host callback finds the listener through resvd1, so the address is cast to the base
    // class first and the stored pointer is that of the AudioMasterListener part.
    effect.resvd1 = reinterpret_cast<intptr_t>(static_cast<vst::AudioMasterListener*>(&listener));
    EXPECT_EQ(standaloneAudioMasterCallback(&effect, vst::audioMasterSizeWindow, 600, 400, nullptr, 0.0f), 7);
    // The listener leaves the version to the host callback.
    EXPECT_EQ(standaloneAudioMasterCallback(&effect, vst::audioMasterVersion, 0, 0, nullptr, 0.0f), 2400);
    // Both requests went to the listener first: its 0 for the version let the host's 2400 through.
    EXPECT_EQ(listener.calls, 2);
}

vst::AEffect* noInstance(vst::audioMasterCallback)
{
    return nullptr;
}

TEST(StandaloneHostCallback, AnEntryWithoutAnInstanceCreatesNothing)
{
    SizeListener listener;
    // An entry function that yields no AEffect makes createStandalonePlugin return null instead of
    // a plug-in.
    EXPECT_EQ(createStandalonePlugin(&listener, &noInstance), nullptr);
}

TEST(MidiMessageRing, HoldsAtMost9999MessagesAndDropsNewOnesWhileFull)
{
    MidiMessageRing ring;
    // Run the indices round the end of the array first.
    const uint8_t clock[] = {0xF8};
    // After 7000 pushes and a drain, the read and write indices both sit at 7000, so the following
    // kSize - 1 pushes wrap past the array's end.
    for (int i = 0; i < 7000; ++i)
        ASSERT_TRUE(ring.push(clock, 1));
    ring.drain([](const MidiMessageRing::Entry&) {});
    for (int i = 0; i < MidiMessageRing::kSize - 1; ++i) {
        // Every message is distinct so the drain can check the order: data1 is i % 128 and data2
        // is i / 128 % 128, so i = 300 gives 0x90, 44, 2.
        const uint8_t note[] = {0x90, static_cast<uint8_t>(i % 128), static_cast<uint8_t>(i / 128 % 128)};
        ASSERT_TRUE(ring.push(note, 3)) << i;
    }
    EXPECT_EQ(ring.waiting(), MidiMessageRing::kSize - 1);
    const uint8_t late[] = {0x80, 1, 2};
    // A full ring refuses the new message and keeps the ones already waiting, which the drain
    // below still finds in order.
    EXPECT_FALSE(ring.push(late, 3));
    int index = 0;
    bool inOrder = true;
    ring.drain([&](const MidiMessageRing::Entry& entry) {
        inOrder = inOrder && entry.status == 0x90 && entry.data1 == index % 128 && entry.data2 == index / 128 % 128;
        ++index;
    });
    EXPECT_EQ(index, MidiMessageRing::kSize - 1);
    EXPECT_TRUE(inOrder);
    // Draining frees the slots, so the message refused before is accepted now.
    EXPECT_TRUE(ring.push(late, 3));
}

TEST(StandaloneVstEvents, EachMessageBecomesTheRealTimeEventOfItsLength)
{
    struct Case {
        MidiMessageRing::Entry entry;
        std::array<uint8_t, 4> data;
    };
    // Bytes beyond the length are stale in the ring; the event has 0 there.
    const Case cases[] = {
        {{0xF8, 0x77, 0x66, 1}, {0xF8, 0, 0, 0}},
        {{0xC3, 0x05, 0x66, 2}, {0xC3, 0x05, 0, 0}},
        {{0x94, 0x3C, 0x64, 3}, {0x94, 0x3C, 0x64, 0}},
    };
    StandaloneVstEvents events;
    // A fresh event list has its reserved field at 0 before anything is added.
    EXPECT_EQ(events.events()->reserved, 0);
    for (const Case& c : cases)
        ASSERT_TRUE(events.add(c.entry));
    ASSERT_EQ(events.count(), 3);
    for (int i = 0; i < 3; ++i) {
        const auto* event = reinterpret_cast<const vst::VstMidiEvent*>(events.events()->events[i]);
        // Each entry, whatever its length, gives the same header: MIDI type 1, byteSize 32,
        // deltaFrames 0 and flags 1.
        EXPECT_EQ(event->type, 1);
        EXPECT_EQ(event->byteSize, 32);
        EXPECT_EQ(event->deltaFrames, 0);
        EXPECT_EQ(event->flags, 1);
        EXPECT_EQ(event->noteLength, 0);
        EXPECT_EQ(event->noteOffset, 0);
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(static_cast<uint8_t>(event->midiData[b]), cases[i].data[b]) << i << " byte " << b;
        EXPECT_EQ(event->detune, 0);
        EXPECT_EQ(event->noteOffVelocity, 0);
    }
    // A ring's worth of messages fits; one more does not.
    events.clear();
    for (int i = 0; i < StandaloneVstEvents::kCapacity; ++i)
        ASSERT_TRUE(events.add(cases[0].entry));
    EXPECT_FALSE(events.add(cases[0].entry));
}

TEST(MidiByteParser, CutsTheStreamIntoMessages)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<std::vector<uint8_t>> messages;
    };
    // Traced: a real-time 0xF8 is emitted as soon as it arrives, ahead of the note it interrupts.
    // Data bytes with no status before them give nothing. After a song position's two data bytes,
    // 0x03 and 0x04 are dropped because a system message sets no running status.
    const std::vector<Case> cases = {
        {"note on and off", {0x90, 0x45, 0x64, 0x80, 0x45, 0x00}, {{0x90, 0x45, 0x64}, {0x80, 0x45, 0x00}}},
        {"running status", {0x90, 0x3C, 0x40, 0x3E, 0x40}, {{0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x40}}},
        {"program change takes one byte", {0xC2, 0x05, 0x06}, {{0xC2, 0x05}, {0xC2, 0x06}}},
        {"real time inside a message", {0x90, 0x3C, 0xF8, 0x40}, {{0xF8}, {0x90, 0x3C, 0x40}}},
        {"system exclusive skipped whole", {0xF0, 0x7E, 0x01, 0xF7, 0x45, 0xB0, 0x07, 0x10}, {{0xB0, 0x07, 0x10}}},
        {"data without status", {0x45, 0x64}, {}},
        {"song position has no running status", {0xF2, 0x01, 0x02, 0x03, 0x04}, {{0xF2, 0x01, 0x02}}},
        {"tune request", {0xF6}, {{0xF6}}},
    };
    for (const Case& c : cases) {
        // A new parser for each case, so no running status carries over from the previous case.
        MidiByteParser parser;
        std::vector<juce::MidiMessage> messages;
        // Byte by byte, as a pipe may deliver it.
        for (const uint8_t byte : c.bytes)
            parser.feed(&byte, 1, messages);
        std::vector<std::vector<uint8_t>> got;
        for (const juce::MidiMessage& message : messages)
            got.emplace_back(message.getRawData(), message.getRawData() + message.getRawDataSize());
        EXPECT_EQ(got, c.messages) << c.what;
    }
}

TEST(StandaloneInterfaceNumbers, TextsAreReadAsAStreamReadsNumbers)
{
    struct RateCase {
        const char* text;
        double value;
    };
    // Only a leading number counts. Empty or blank text gives the fallback, 44100, but text that
    // starts with a non-number, such as "Hz", gives 0.
    const RateCase rates[] = {{"48000", 48000.0}, {"48000 Hz", 48000.0}, {"", 44100.0}, {"  ", 44100.0},
                              {"Hz", 0.0},        {" 88200.5", 88200.5}, {"-1", -1.0}};
    for (const RateCase& c : rates)
        EXPECT_EQ(readRateText(c.text, 44100.0), c.value) << '"' << c.text << '"';
    struct IntegerCase {
        const char* text;
        int fallback;
        int value;
    };
    // "+7x" gives 7 because the sign and leading digits are read and the rest is ignored; "x7"
    // gives 0. An empty text gives the fallback, 44100 here, while "512 samples" gives 512 despite
    // that fallback.
    const IntegerCase integers[] = {{"5", 0, 5},     {"all", 0, 0},       {"17", 0, 17},  {"", 0, 0},
                                    {"", 44100, 44100}, {"512 samples", 44100, 512}, {"+7x", 0, 7}, {"x7", 0, 0}};
    for (const IntegerCase& c : integers)
        EXPECT_EQ(readIntegerText(c.text, c.fallback), c.value) << '"' << c.text << '"';
}

} // namespace
} // namespace qel
