// The GUI message channel's rings, the synth end and the synth state's Lua library.
#include "product_common/qel_gui_communication.h"

#include <cstdio>

namespace qel {

namespace {

// Registry keys under which the endpoint and the Lua listener are stored as light userdata.
const char* const kEndpointKey = "QelGUICommunicationInterface";
const char* const kListenerKey = "QelGUIMessageListener";

// Yields null when nothing is stored or the value is not light userdata; the stack is left as
// found.
QelGUICommunicationInterface* registeredEndpoint(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kEndpointKey);
    void* endpoint = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return static_cast<QelGUICommunicationInterface*>(endpoint);
}

// send(message): exactly one argument whose text is not empty (a number counts by its text).
int luaSend(lua_State* L)
{
    QelGUICommunicationInterface* endpoint = registeredEndpoint(L);
    // Wrong argument counts or non-string arguments are ignored, and send returns no results to
    // Lua.
    if (!endpoint || lua_gettop(L) != 1 || !lua_isstring(L, 1))
        return 0;
    std::size_t length = 0;
    const char* bytes = lua_tolstring(L, 1, &length);
    if (length)
        endpoint->send(bytes, length);
    return 0;
}

// Published as qelGUICommunicationInterface.send by registerGuiCommunicationInLua.
const luaL_Reg kLibrary[] = {{"send", luaSend}, {nullptr, nullptr}};

// Hands what the ring holds beyond *readCount to the listener, outside the ring's lock. Without a
// listener everything waiting is dropped. A reader that fell a full ring behind gets the newest
// messages and one line on how many older ones were lost.
// The listener is read again before each message: a callback may detach it.
void deliverIncoming(GuiRing& ring, uint32_t* readCount, QelGUIMessageListener* const& listener,
                     const char* direction)
{
    if (!ring.hasNewerThan(*readCount))
        return;
    if (!listener) {
        *readCount = ring.writeCount.load();
        return;
    }
    std::vector<std::string> messages;
    const uint32_t dropped = ring.take(readCount, &messages);
    if (dropped)
        std::fprintf(stderr, "%s: %u older messages were dropped (the ring was full).\n", direction, dropped);
    for (const std::string& message : messages)
        if (listener)
            listener->receive(message.data(), message.size());
}

} // namespace

// The ring owns its lock, which is created here and destroyed in the destructor.
GuiRing::GuiRing() : lock(createLock()) {}

GuiRing::~GuiRing()
{
    destroyLock(lock);
}

// Empty writes are ignored. Each message overwrites slot count % kSize, so once the ring is full
// the oldest is lost. The count is raised only after the slot is filled.
void GuiRing::write(const char* bytes, std::size_t length)
{
    if (!bytes || !length)
        return;
    enterLock(lock);
    LockGuard hold(lock);
    const uint32_t count = writeCount.load(std::memory_order_relaxed);
    slots[count % kSize].assign(bytes, length);
    writeCount.store(count + 1, std::memory_order_seq_cst);
}

uint32_t GuiRing::take(uint32_t* readCount, std::vector<std::string>* messages)
{
    enterLock(lock);
    LockGuard hold(lock);
    const uint32_t end = writeCount.load(std::memory_order_seq_cst);
    // Unsigned subtraction keeps the gap right when the 32-bit counter wraps. For example,
    // readCount 5 and end 5 + kSize + 3 give 3 dropped and the newest kSize copied.
    uint32_t waiting = end - *readCount;
    uint32_t dropped = 0;
    if (waiting > kSize) {
        dropped = waiting - kSize;
        waiting = kSize;
    }
    // Copies run from oldest to newest, so the listener sees the original order.
    for (uint32_t n = end - waiting; n != end; ++n)
        messages->push_back(slots[n % kSize]);
    *readCount = end;
    return dropped;
}

// The reader starts at the current write count, so messages written before construction are
// skipped.
QelSimpleGUICommunicationForSynth::QelSimpleGUICommunicationForSynth(GuiChannel* channel)
    : channel_(channel), readCount_(channel ? channel->guiToSynth.writeCount.load() : 0)
{
}

void QelSimpleGUICommunicationForSynth::send(const char* bytes, std::size_t length)
{
    if (channel_)
        channel_->synthToGui.write(bytes, length);
}

bool QelSimpleGUICommunicationForSynth::hasIncoming()
{
    return channel_ && channel_->guiToSynth.hasNewerThan(readCount_);
}

void QelSimpleGUICommunicationForSynth::processIncoming()
{
    if (channel_)
        deliverIncoming(channel_->guiToSynth, &readCount_, listener, "GUI messages to the synth");
}

QelSimpleGUICommunicationForGUI::QelSimpleGUICommunicationForGUI(GuiChannel* channel)
    : channel_(channel), readCount_(channel ? channel->synthToGui.writeCount.load() : 0)
{
}

void QelSimpleGUICommunicationForGUI::send(const char* bytes, std::size_t length)
{
    if (channel_)
        channel_->guiToSynth.write(bytes, length);
}

bool QelSimpleGUICommunicationForGUI::hasIncoming()
{
    return channel_ && channel_->synthToGui.hasNewerThan(readCount_);
}

void QelSimpleGUICommunicationForGUI::processIncoming()
{
    if (channel_)
        deliverIncoming(channel_->synthToGui, &readCount_, listener, "Synth messages to the GUI");
}

// Calls callbacks.dispatchGUIMessage(message) under the state's lock. A missing table or function
// is ignored, an error from pcall is discarded, and settop restores the stack in every case.
void LuaGUIMessageListener::receive(const char* bytes, std::size_t length)
{
    if (!bytes || !length)
        return;
    enterLock(lock_);
    LockGuard hold(lock_);
    const int base = lua_gettop(L_);
    lua_getglobal(L_, "callbacks");
    if (lua_istable(L_, -1)) {
        lua_getfield(L_, -1, "dispatchGUIMessage");
        if (lua_isfunction(L_, -1)) {
            lua_pushlstring(L_, bytes, length);
            lua_pcall(L_, 1, 0, 0);
        }
    }
    lua_settop(L_, base);
}

// The listener is created here and owned through its registry entry until
// unregisterGuiCommunicationFromLua deletes it. The pop removes the library table that
// luaL_register leaves on the stack.
void registerGuiCommunicationInLua(QelGUICommunicationInterface* endpoint, lua_State* L, Lock* lock)
{
    if (!endpoint || !L)
        return;
    lua_pushlightuserdata(L, endpoint);
    lua_setfield(L, LUA_REGISTRYINDEX, kEndpointKey);
    auto* listener = new LuaGUIMessageListener(L, lock);
    lua_pushlightuserdata(L, listener);
    lua_setfield(L, LUA_REGISTRYINDEX, kListenerKey);
    endpoint->listener = listener;
    luaL_register(L, "qelGUICommunicationInterface", kLibrary);
    lua_pop(L, 1);
}

// The stored listener is deleted even without an endpoint. The endpoint is detached only when the
// listener is still its own, and both registry keys are cleared afterwards.
void unregisterGuiCommunicationFromLua(QelGUICommunicationInterface* endpoint, lua_State* L)
{
    if (!L)
        return;
    lua_getfield(L, LUA_REGISTRYINDEX, kListenerKey);
    auto* listener = static_cast<LuaGUIMessageListener*>(
        lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr);
    lua_pop(L, 1);
    if (endpoint && endpoint->listener == listener)
        endpoint->listener = nullptr;
    delete listener;
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kListenerKey);
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kEndpointKey);
}

} // namespace qel
