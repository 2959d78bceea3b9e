// The message channel between the GUI and synth scripts: order, bytes, overrun, late endpoints,
// delivery without a listener, and the synth state's library "qelGUICommunicationInterface".
#include "product_common/qel_gui_communication.h"

#include "product_common/lua_test_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qel {
namespace {

// Stores each delivered message as a std::string built from the pointer and the length, so
// embedded zero bytes survive and whole sequences can be compared.
class RecordingListener : public QelGUIMessageListener {
public:
    void receive(const char* bytes, std::size_t length) override { messages.emplace_back(bytes, length); }
    std::vector<std::string> messages;
};

// Returns "message first" through "message last", both included; for example numbered(7, 1030)
// gives 1024 strings, and first greater than last gives an empty vector.
std::vector<std::string> numbered(int first, int last)
{
    std::vector<std::string> messages;
    for (int i = first; i <= last; ++i)
        messages.push_back("message " + std::to_string(i));
    return messages;
}

// Both directions behave alike: each case runs from the GUI to the synth and back.
struct Ends {
    // Declared before the endpoints, so it is constructed before they take its address.
    GuiChannel channel;
    QelSimpleGUICommunicationForGUI gui{&channel};
    QelSimpleGUICommunicationForSynth synth{&channel};
};

// Runs the check twice on fresh Ends with the sender and reader roles swapped, so nothing one
// direction leaves behind reaches the other.
template <typename Check>
void inBothDirections(Check check)
{
    {
        SCOPED_TRACE("GUI to synth");
        Ends ends;
        check(ends.gui, ends.synth);
    }
    {
        SCOPED_TRACE("synth to GUI");
        Ends ends;
        check(ends.synth, ends.gui);
    }
}

TEST(GuiChannelTest, DeliversInOrderOnceWithEveryByte)
{
    inBothDirections([](QelGUICommunicationInterface& sender, QelGUICommunicationInterface& reader) {
        RecordingListener listener;
        reader.listener = &listener;
        EXPECT_FALSE(reader.hasIncoming());
        // The length argument keeps both zero bytes; constructing from the bare literal would stop
        // at the first one.
        const std::string withZeros("a\0b\0", 4);
        for (const std::string& message : {std::string("one"), withZeros, std::string("three")})
            sender.send(message.data(), message.size());
        EXPECT_TRUE(reader.hasIncoming());
        EXPECT_FALSE(sender.hasIncoming()) << "a sender does not read its own ring";
        reader.processIncoming();
        EXPECT_EQ(listener.messages, (std::vector<std::string>{"one", withZeros, "three"}));
        EXPECT_FALSE(reader.hasIncoming());
        // A second read with nothing pending must deliver nothing again.
        reader.processIncoming();
        EXPECT_EQ(listener.messages.size(), 3u) << "each message once";
    });
}

TEST(GuiChannelTest, EmptyMessagesAreNotSent)
{
    inBothDirections([](QelGUICommunicationInterface& sender, QelGUICommunicationInterface& reader) {
        // Neither a zero-length message nor a null pointer with a non-zero length may reach the
        // reader.
        sender.send("", 0);
        sender.send(nullptr, 5);
        EXPECT_FALSE(reader.hasIncoming());
    });
}

TEST(GuiChannelTest, AReaderAFullRingBehindGetsTheNewestAndHearsOfTheRest)
{
    // Worked numbers for a ring of 1024 messages: sending 1030 leaves the newest 1024, messages 7
    // to 1030, and reports 6 dropped; sending 2053 leaves 1030 to 2053 and reports 1029 dropped.
    const struct {
        int sent;
        int firstDelivered;
        const char* printed;
    } cases[] = {
        {1023, 1, ""},
        // Exactly one ring's worth still arrives whole: "no messages" would lose them all.
        {1024, 1, ""},
        {1030, 7, "6 older messages were dropped"},
        {2048 + 5, 1030, "1029 older messages were dropped"},
    };
    for (const auto& c : cases) {
        inBothDirections([&c](QelGUICommunicationInterface& sender, QelGUICommunicationInterface& reader) {
            SCOPED_TRACE(c.sent);
            RecordingListener listener;
            reader.listener = &listener;
            for (const std::string& message : numbered(1, c.sent))
                sender.send(message.data(), message.size());
            // Only the read is captured, so any warning text must come from processIncoming.
            testing::internal::CaptureStderr();
            reader.processIncoming();
            const std::string printed = testing::internal::GetCapturedStderr();
            EXPECT_EQ(listener.messages, numbered(c.firstDelivered, c.sent));
            // An empty expectation means nothing at all may be printed; otherwise the notice must
            // be a single line.
            if (*c.printed == '\0') {
                EXPECT_EQ(printed, "");
            } else {
                EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
                EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
            }
            // The reader is in step again.
            sender.send("next", 4);
            reader.processIncoming();
            EXPECT_EQ(listener.messages.back(), "next");
        });
    }
}

TEST(GuiChannelTest, LateEndpointsAndEndpointsWithoutListenerMissWhatCameBefore)
{
    GuiChannel channel;
    QelSimpleGUICommunicationForGUI gui(&channel);
    // Sent before the synth endpoint exists; the test expects that endpoint never sees it.
    gui.send("early", 5);
    QelSimpleGUICommunicationForSynth synth(&channel);
    EXPECT_FALSE(synth.hasIncoming());

    // Without a listener the waiting messages are dropped at the next read.
    gui.send("unheard", 7);
    // With no listener the pending message is consumed rather than kept for later.
    synth.processIncoming();
    EXPECT_FALSE(synth.hasIncoming());
    RecordingListener listener;
    synth.listener = &listener;
    gui.send("heard", 5);
    synth.processIncoming();
    EXPECT_EQ(listener.messages, std::vector<std::string>{"heard"});
}

// A listener that answers on the other ring, and detaches itself, from inside its callback.
class AnsweringListener : public QelGUIMessageListener {
public:
    explicit AnsweringListener(QelGUICommunicationInterface& end) : end_(end) {}
    void receive(const char* bytes, std::size_t length) override
    {
        // Built from pointer and length, so the answer keeps any zero bytes of the received
        // message.
        const std::string answer = "re: " + std::string(bytes, length);
        end_.send(answer.data(), answer.size());
        ++received;
        // Detaching inside the callback must stop delivery of the messages still waiting in the
        // same read.
        end_.listener = nullptr;
    }
    int received = 0;

private:
    QelGUICommunicationInterface& end_;
};

TEST(GuiChannelTest, AListenerMaySendAndDetachWhileItReceives)
{
    Ends ends;
    AnsweringListener answering(ends.synth);
    ends.synth.listener = &answering;
    ends.gui.send("a", 1);
    ends.gui.send("b", 1);
    ends.synth.processIncoming();
    // "b" is consumed without a listener, and only the answer to "a" reaches the GUI ring.
    EXPECT_EQ(answering.received, 1) << "the second message finds no listener";
    RecordingListener gui;
    ends.gui.listener = &gui;
    ends.gui.processIncoming();
    EXPECT_EQ(gui.messages, std::vector<std::string>{"re: a"});
}

TEST(GuiChannelTest, SynthStateSendsAndReceivesThroughItsLibrary)
{
    test::TestLuaState L;
    Lock* lock = createLock();
    GuiChannel channel;
    QelSimpleGUICommunicationForGUI gui(&channel);
    QelSimpleGUICommunicationForSynth synth(&channel);
    channel.synthEndpoint = &synth;
    registerGuiCommunicationInLua(&synth, L, lock);
    // The dispatcher appends each received message to the Lua table received.
    L.run("received = {}\n"
          "callbacks = {dispatchGUIMessage = function(m) received[#received + 1] = m end}");

    // send: exactly one argument whose text is not empty; numbers go as their text.
    RecordingListener fromSynth;
    gui.listener = &fromSynth;
    // The Lua escape yields a real zero byte; only the first two calls are expected to reach the
    // GUI, and the empty text, the two-argument call and the call with no argument send nothing.
    L.run("qelGUICommunicationInterface.send('hello\\0there')\n"
          "qelGUICommunicationInterface.send(42)\n"
          "qelGUICommunicationInterface.send('')\n"
          "qelGUICommunicationInterface.send('two', 'arguments')\n"
          "qelGUICommunicationInterface.send()\n");
    gui.processIncoming();
    EXPECT_EQ(fromSynth.messages, (std::vector<std::string>{std::string("hello\0there", 11), "42"}));

    gui.send("x\0y", 3);
    gui.send("second", 6);
    synth.processIncoming();
    EXPECT_EQ(L.eval("return #received"), "2");
    // Checks that the first delivered message kept its zero byte and that the second arrived in
    // order.
    EXPECT_EQ(L.eval("return received[1] == 'x\\0y' and received[2]"), "second");

    // A failing or missing dispatcher drops the message quietly.
    L.run("callbacks.dispatchGUIMessage = function() error('broken') end");
    gui.send("lost", 4);
    synth.processIncoming();
    L.run("callbacks = nil");
    gui.send("lost too", 8);
    synth.processIncoming();
    // Neither the raising dispatcher nor the missing callbacks table may leave values on the Lua
    // stack.
    EXPECT_EQ(lua_gettop(L), 0);

    unregisterGuiCommunicationFromLua(&synth, L);
    // After unregistering, a send from the script must add nothing to what the GUI has heard.
    EXPECT_EQ(synth.listener, nullptr);
    L.run("qelGUICommunicationInterface.send('after')");
    gui.processIncoming();
    EXPECT_EQ(fromSynth.messages.size(), 2u);
    destroyLock(lock);
}

} // namespace
} // namespace qel
