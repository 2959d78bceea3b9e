// The message channel between the GUI scripts and the synth scripts: two rings of byte strings,
// the synth's end of it, and its publication to the synth's Lua state.
#pragma once

#include "platform/threads.h"

#include <lua.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel {

class QelGUIMessageListener {
public:
    virtual ~QelGUIMessageListener() = default;
    virtual void receive(const char* bytes, std::size_t length) = 0;
};

class QelGUICommunicationInterface {
public:
    QelGUICommunicationInterface() = default;
    virtual ~QelGUICommunicationInterface() { listener = nullptr; }
    QelGUICommunicationInterface(const QelGUICommunicationInterface&) = delete;
    QelGUICommunicationInterface& operator=(const QelGUICommunicationInterface&) = delete;

    // Nothing for null bytes or length 0; a writer never waits for the reader.
    virtual void send(const char* bytes, std::size_t length) = 0;
    // Hands every waiting message to the listener, oldest first, outside the ring's lock.
    virtual void processIncoming() {}
    virtual bool hasIncoming() { return false; }

    QelGUIMessageListener* listener = nullptr; // not owned
};

// One direction of the channel. Counts only grow; the slot of message n is n mod kSize, so a
// reader can tell how far it fell behind.
struct GuiRing {
    static constexpr uint32_t kSize = 1024;

    GuiRing();
    ~GuiRing();
    GuiRing(const GuiRing&) = delete;
    GuiRing& operator=(const GuiRing&) = delete;

    void write(const char* bytes, std::size_t length);
    // Copies what was written since *readCount (at most the newest kSize) and moves *readCount
    // on; answers how many older messages were lost to writers that went round the ring.
    uint32_t take(uint32_t* readCount, std::vector<std::string>* messages);
    bool hasNewerThan(uint32_t readCount) const noexcept
    {
        return writeCount.load(std::memory_order_seq_cst) != readCount;
    }

    std::atomic<uint32_t> writeCount{0};
    std::string slots[kSize];
    Lock* lock;
};

class QelSimpleGUICommunicationForSynth;

struct GuiChannel {
    GuiRing synthToGui;
    GuiRing guiToSynth;
    // The synth's end, recorded by the plug-in object that owns it.
    QelSimpleGUICommunicationForSynth* synthEndpoint = nullptr;
};

// The synth's end: writes the synth-to-GUI ring, reads the GUI-to-synth ring. Messages sent
// before it existed are not delivered to it.
class QelSimpleGUICommunicationForSynth : public QelGUICommunicationInterface {
public:
    explicit QelSimpleGUICommunicationForSynth(GuiChannel* channel);

    void send(const char* bytes, std::size_t length) override;
    void processIncoming() override;
    bool hasIncoming() override;

private:
    GuiChannel* channel_;
    uint32_t readCount_;
};

// The GUI's end: writes the GUI-to-synth ring, reads the synth-to-GUI ring. Messages sent before
// it existed are not delivered to it.
class QelSimpleGUICommunicationForGUI : public QelGUICommunicationInterface {
public:
    explicit QelSimpleGUICommunicationForGUI(GuiChannel* channel);

    void send(const char* bytes, std::size_t length) override;
    void processIncoming() override;
    bool hasIncoming() override;

private:
    GuiChannel* channel_;
    uint32_t readCount_;
};

// Calls callbacks.dispatchGUIMessage(message) of a Lua state under its lock; errors are dropped.
class LuaGUIMessageListener final : public QelGUIMessageListener {
public:
    LuaGUIMessageListener(lua_State* L, Lock* lock) : L_(L), lock_(lock) {}
    void receive(const char* bytes, std::size_t length) override;

private:
    lua_State* L_;
    Lock* lock_;
};

// Publishes the endpoint in the state's registry, makes a LuaGUIMessageListener its listener and
// opens the library "qelGUICommunicationInterface" (send to the GUI).
void registerGuiCommunicationInLua(QelGUICommunicationInterface* endpoint, lua_State* L, Lock* lock);
// Detaches and frees that listener and clears both registry entries.
void unregisterGuiCommunicationFromLua(QelGUICommunicationInterface* endpoint, lua_State* L);

} // namespace qel
